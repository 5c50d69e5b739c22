// What a server tells about itself in its 005 lines, as a plain value: the
// member ranks and their symbols, the channel name types, how names compare,
// the lengths it keeps, and which channel modes take a parameter. Until a
// 005 says otherwise every field holds the classic default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/CaseMapping.h"

// Bounds a number from a 005 is kept within; NICKLEN and TOPICLEN of 0
// mean none announced.
inline constexpr size_t QELVO_FEATURE_LENGTH_MAX = 65535;
inline constexpr size_t QELVO_LINELEN_DEFAULT = 512;
inline constexpr size_t QELVO_LINELEN_MIN = 256;
// At most this many ranks (PREFIX) and channel types are kept.
inline constexpr size_t QELVO_RANKS_MAX = 16;

struct ServerFeatures {
  // PREFIX: rank i (0 the highest) is mode prefixModes[i], shown as
  // prefixSymbols[i]; both the same length, no letter or symbol twice.
  std::string prefixModes = "ov";
  std::string prefixSymbols = "@+";
  std::string chanTypes = "#&";
  CaseMapping caseMapping = CaseMapping::kRfc1459;
  std::string statusMsg;  // symbols a message target may start with ("@#chan")
  size_t nickLen = 0;
  size_t topicLen = 0;
  size_t lineLen = QELVO_LINELEN_DEFAULT;
  std::string network;
  // CHANMODES groups: lists (always a parameter), always one, one when set,
  // never one.
  std::string listModes = "beI";
  std::string alwaysModes = "k";
  std::string setModes = "l";
  std::string flagModes = "imnpst";
  bool utf8Only = false;

  bool operator==(const ServerFeatures&) const = default;

  // Whether name starts with a channel type.
  bool IsChannel(std::string_view name) const {
    return !name.empty() && chanTypes.find(name[0]) != std::string::npos;
  }
  // The rank of a prefix mode letter or symbol; -1 when it is none.
  int RankOfMode(char mode) const;
  int RankOfSymbol(char symbol) const;
};

// Applies the tokens of one 005 line (the parameters between our nick and
// the closing text: "PREFIX=(ov)@+", "-NETWORK", "UTF8ONLY") in order; an
// unknown token is passed over, "-TOKEN" restores the default. In values,
// \xHH of a printable ASCII byte is decoded; any other escape stays as
// written. A value that cannot be read leaves the feature as it was (a
// CASEMAPPING of another name counts as rfc1459).
void ApplyIsupportTokens(ServerFeatures* features, const std::vector<std::string>& tokens);
// The same for a whole line ":srv 005 me TOKEN ... :are supported"; false
// (nothing changed) when it is no 005 line.
bool ApplyIsupportLine(ServerFeatures* features, std::string_view line);
// A value with its escapes decoded as ApplyIsupportTokens decodes them.
std::string DecodeIsupportValue(std::string_view value);
// Tokens that give features when applied to the defaults, for handing a
// snapshot to another thread in one string ("PREFIX=(ov)@+ CHANTYPES=#& ...").
std::string IsupportTokens(const ServerFeatures& features);
// Splits such a string into its tokens.
std::vector<std::string> SplitTokens(std::string_view text);

// One change of a channel MODE line: "+o ann" is {true, 'o', "ann"}.
struct ModeChange {
  bool plus;
  char mode;
  std::string_view argument;  // empty when the mode takes none (or none came)
};
// Reads "+ov-k ann bob key": which modes change and the parameter each
// takes, as PREFIX and CHANMODES say (a mode of no known group takes none).
// The views point into text.
std::vector<ModeChange> ReadModeChanges(std::string_view text, const ServerFeatures& features);
