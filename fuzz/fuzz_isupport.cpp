// Any bytes as one 005 line (then, after the first line feed, a MODE text
// and names to fold): every value the features take comes from the line,
// ranks and symbols pair up with none twice, numbers stay in their bounds,
// the snapshot string gives the same features back, "-TOKEN" of every token
// gives the defaults back, and folding is idempotent, symmetric and keeps
// equal names hashing alike.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/IrcMessage.h"
#include "core/ServerFeatures.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Twice(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (s.find(s[i], i + 1) != std::string::npos) return true;
  return false;
}

// value is the default, or taken from the decoded line whole (in order) or,
// for sets, character by character.
void FromLine(const std::string& value, const std::string& fallback, const std::string& decoded, bool whole) {
  if (value == fallback) return;
  if (whole) {
    Check(decoded.find(value) != std::string::npos);
    return;
  }
  for (char c : value) Check(decoded.find(c) != std::string::npos);
}

void CheckFolding(std::string_view a, std::string_view b) {
  for (CaseMapping m : {CaseMapping::kAscii, CaseMapping::kRfc1459, CaseMapping::kStrictRfc1459}) {
    const std::string fa = FoldName(m, a), fb = FoldName(m, b);
    Check(FoldName(m, fa) == fa);
    Check(fa.size() == a.size());
    const bool equal = FoldEquals(m, a, b);
    Check(equal == FoldEquals(m, b, a));
    Check(equal == (fa == fb));
    if (equal) Check(FoldHash(m, a) == FoldHash(m, b));
    Check(FoldEquals(m, a, fa));
    // ascii folds least, rfc1459 most.
    if (FoldEquals(CaseMapping::kAscii, a, b)) Check(equal);
    if (equal) Check(FoldEquals(CaseMapping::kRfc1459, a, b));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t feed = input.find('\n');
  const std::string_view line = input.substr(0, feed);
  const std::string_view rest = feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1);

  const ServerFeatures defaults;
  ServerFeatures f;
  const bool read = ApplyIsupportLine(&f, line);
  if (!read) Check(f == defaults);
  const std::string decoded = DecodeIsupportValue(line);

  FromLine(f.prefixModes, defaults.prefixModes, decoded, true);
  FromLine(f.prefixSymbols, defaults.prefixSymbols, decoded, true);
  FromLine(f.chanTypes, defaults.chanTypes, decoded, false);
  FromLine(f.statusMsg, defaults.statusMsg, decoded, false);
  FromLine(f.network, defaults.network, decoded, true);
  FromLine(f.listModes, defaults.listModes, decoded, false);
  FromLine(f.alwaysModes, defaults.alwaysModes, decoded, false);
  FromLine(f.setModes, defaults.setModes, decoded, false);
  FromLine(f.flagModes, defaults.flagModes, decoded, false);

  Check(f.prefixModes.size() == f.prefixSymbols.size());
  Check(f.prefixModes.size() <= QELVO_RANKS_MAX);
  Check(!Twice(f.prefixModes) && !Twice(f.prefixSymbols) && !Twice(f.chanTypes) && !Twice(f.statusMsg));
  for (size_t i = 0; i < f.prefixModes.size(); ++i) {
    Check(f.RankOfMode(f.prefixModes[i]) == static_cast<int>(i));
    Check(f.RankOfSymbol(f.prefixSymbols[i]) == static_cast<int>(i));
  }
  for (size_t n : {f.nickLen, f.topicLen}) Check(n <= QELVO_FEATURE_LENGTH_MAX);
  Check(f.lineLen >= QELVO_LINELEN_MIN && f.lineLen <= QELVO_FEATURE_LENGTH_MAX);

  // The snapshot another thread rebuilds the features from.
  ServerFeatures copy;
  ApplyIsupportTokens(&copy, SplitTokens(IsupportTokens(f)));
  Check(copy == f);

  // Every token taken back restores the defaults.
  if (read) {
    std::optional<IrcMessage> parsed = ParseIrcMessage(line);
    Check(parsed.has_value());
    std::vector<std::string> back;
    for (size_t i = 1; i + 1 < parsed->params.size(); ++i) {
      std::string_view token = parsed->params[i];
      if (!token.empty() && token[0] == '-') token.remove_prefix(1);
      back.push_back("-" + std::string(token.substr(0, token.find('='))));
    }
    ApplyIsupportTokens(&f, back);
    Check(f == defaults);
    f = copy;
  }

  // The rest as a MODE text: each parameter taken is one of its words,
  // each at most once, in order.
  std::vector<ModeChange> changes = ReadModeChanges(rest, f);
  const char* after = rest.data();
  for (const ModeChange& c : changes) {
    if (c.argument.empty()) continue;
    Check(c.argument.data() >= after && c.argument.data() + c.argument.size() <= rest.data() + rest.size());
    Check(c.argument.find(' ') == std::string_view::npos);
    after = c.argument.data() + c.argument.size();
  }

  // And as two names to fold.
  const size_t half = rest.size() / 2;
  CheckFolding(rest.substr(0, half), rest.substr(half));
  CheckFolding(rest, rest);
  return 0;
}
