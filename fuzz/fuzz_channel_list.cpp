// A channel list as AUTOJOIN holds it ("#a,#b key1") and the JOIN lines made
// of it: every line fits the length asked for, keyed channels come first,
// and each line reads back as the channels and keys it was made of, none
// lost but those too long for any line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Reconnect.h"

namespace {
void Require(bool ok) {
  if (!ok) abort();
}
bool Same(const ChannelKey& a, const ChannelKey& b) { return a.channel == b.channel && a.key == b.key; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t most = 8 + data[0] * 2;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<ChannelKey> channels = ParseChannelList(text);
  for (const ChannelKey& c : channels) {
    Require(!c.channel.empty());
    Require(c.channel.find_first_of(", ") == std::string::npos && c.key.find_first_of(", ") == std::string::npos);
  }
  // What the lines must hold, in order: keyed first, each alone fitting.
  std::vector<ChannelKey> expected;
  for (int keyed = 1; keyed >= 0; --keyed)
    for (const ChannelKey& c : channels)
      if (c.key.empty() != static_cast<bool>(keyed) &&
          5 + c.channel.size() + (c.key.empty() ? 0 : 1 + c.key.size()) <= most)
        expected.push_back(c);
  std::vector<ChannelKey> got;
  for (const std::string& line : JoinLines(channels, most)) {
    Require(line.size() <= most && line.compare(0, 5, "JOIN ") == 0);
    bool unkeyedSeen = false;
    for (const ChannelKey& c : ParseChannelList(line.substr(5))) {
      if (c.key.empty()) unkeyedSeen = true;
      Require(c.key.empty() || !unkeyedSeen);
      got.push_back(c);
    }
  }
  Require(got.size() == expected.size());
  for (size_t i = 0; i < got.size(); ++i) Require(Same(got[i], expected[i]));
  IsBanError(text);
  return 0;
}
