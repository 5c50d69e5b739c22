// Numeric replies as a person reads them: "ann is away: gone fishing",
// "No such nick: ann", never the raw parameters with their ':'.
#pragma once

#include <string>

#include "core/IrcMessage.h"
#include "platform/kernel/kernel.h"

// Whether command is a numeric reply's: three digits.
bool IsNumericCommand(const std::string& command);

// The text of a numeric reply, without the receiver (the first parameter):
// a phrase of its own for the replies a user asks for (WHOIS, topic, names,
// the errors naming a target), else the parameters in order, an error's
// reason first. Empty when message is no numeric or has nothing past the
// receiver.
std::string NumericText(const IrcMessage& message);

// Seconds since the epoch as a local date and time, "2026-12-25 14:03:09";
// the digits as they came when they are no time.
std::string LocalTimeText(const std::string& seconds);
std::string LocalTimeText(int64 seconds);
