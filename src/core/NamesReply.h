// The member names of a names reply (353), read one way by the channel
// window's member list and by the router's index of who is where.
#pragma once

#include <string_view>
#include <vector>

// One name: "@+ann!a@host" is ranks "@+", nick "ann", userHost "a@host".
struct NamesEntry {
  std::string_view ranks;     // the rank symbols before the nick, as sent
  std::string_view nick;
  std::string_view userHost;  // with userhost-in-names; else empty
};

// Appends each name of text, the reply after its receiver ("= #lobby :@ann
// +bob"; one name may come without the colon), in order. Every leading
// character among symbols (the server's PREFIX symbols) is a rank; names
// with no nick left are left out. The views point into text.
void SplitNames(const char* text, std::string_view symbols, std::vector<NamesEntry>* names);
