// What a user tells the network's services (NickServ, ChanServ ...) may hold
// a password; the screen shows it masked, the wire carries it as typed.
#pragma once

#include <string>
#include <string_view>

// Whether target is a services nick: one ending in "Serv", any case.
bool IsServicesNick(std::string_view target);

// text as shown when sent to target: to a services nick, the words after
// IDENTIFY, REGISTER, GHOST, RECOVER, GROUP or SET PASSWORD (any case) become
// "****"; any other text, or text to anyone else, is shown as it is.
std::string MaskServicesSecret(std::string_view target, std::string_view text);
