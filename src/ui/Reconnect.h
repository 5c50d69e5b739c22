// What a lost link is followed by: the wait before each new attempt, the
// JOIN lines that take the open channels back, and the ERROR texts that say
// coming back is pointless.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/kernel.h"

// The wait before reconnect attempt `attempt` (1 for the first): 2, 5, 15,
// 30, 60 s, then 120 s for every later one, times scale, and moved by up to
// 20 % either way as jitter says (a number in [0, 1); 0.5 keeps the wait).
bigtime_t ReconnectDelay(int32 attempt, double jitter, double scale = 1.0);

struct ChannelKey {
  std::string channel;
  std::string key;  // empty: none
};

// "JOIN #a,#b key1,key2" lines for channels, each at most `most` bytes
// without CR LF; keyed channels go first, as a key belongs to the channel
// in its place. A channel too long for any line is left out.
std::vector<std::string> JoinLines(const std::vector<ChannelKey>& channels, size_t most = 510);

// "#a,#b key1": channels and the keys of the first ones, as a JOIN takes
// them; blanks around are dropped.
std::vector<ChannelKey> ParseChannelList(std::string_view text);

// Whether an ERROR's text says this client is banned from the server
// (K-line, G-line, Z-line, "banned"): trying again would only be refused.
bool IsBanError(std::string_view text);
