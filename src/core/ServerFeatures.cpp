/*
 * Turns the tokens of a 005 line into ServerFeatures fields and back, and reads MODE changes by
 * those fields. A line is parsed into tokens, each token is cut into sign, name and value, and
 * Apply decodes the value and picks the reader for that name. The readers store nothing until a
 * value has passed their checks, so a refused one leaves its feature alone. No state is kept
 * between calls: it all lives in the ServerFeatures passed in.
 */
#include "core/ServerFeatures.h"

#include <algorithm>
#include <optional>

#include "core/IrcMessage.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A symbol for a rank, a channel type or a status target: printable ASCII
// that is no letter, digit, space, comma or colon (they would read as part
// of a name or a list).
bool IsSymbol(char c) {
  // Bytes from 0x80 up fail one of the two bounds whether char is signed or not, so no piece of a
  // UTF-8 character counts as a symbol.
  return c > ' ' && c < 0x7F && !IsLetter(c) && !(c >= '0' && c <= '9') && c != ',' && c != ':';
}

bool HasTwice(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (s.find(s[i], i + 1) != std::string_view::npos) return true;
  return false;
}

// Symbols in order, each once, at most QELVO_RANKS_MAX; nullopt when one is
// not a symbol.
std::optional<std::string> SymbolSet(std::string_view value) {
  // A bad character refuses the whole value, while a repeated symbol or one past the limit is just
  // dropped: "##&" gives "#&".
  std::string out;
  for (char c : value) {
    if (!IsSymbol(c)) return std::nullopt;
    if (out.find(c) == std::string::npos && out.size() < QELVO_RANKS_MAX) out += c;
  }
  return out;
}

std::optional<size_t> Number(std::string_view value) {
  // Nine digits at most keep n below 1000000000, so the sum cannot overflow even a 32-bit size_t.
  // Signs and blanks are refused as well.
  if (value.empty() || value.size() > 9) return std::nullopt;
  size_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

// "(qaohv)~&@%+", or empty for no ranks at all.
bool ReadPrefix(std::string_view value, std::string* modes, std::string* symbols) {
  if (value.empty()) {
    modes->clear();
    symbols->clear();
    return true;
  }
  // From here on the outputs are written only after the last check, so Apply can ignore the
  // result: on false the old ranks still stand.
  if (value[0] != '(') return false;
  size_t close = value.find(')');
  if (close == std::string_view::npos) return false;
  // For "(ov)@+" close is 3, so m is "ov" and s is "@+".
  std::string_view m = value.substr(1, close - 1), s = value.substr(close + 1);
  // Equal lengths let one index serve both strings, and without repeats each letter or symbol has
  // exactly one rank.
  if (m.size() != s.size() || m.size() > QELVO_RANKS_MAX || HasTwice(m) || HasTwice(s)) return false;
  for (char c : m)
    if (!IsLetter(c)) return false;
  for (char c : s)
    if (!IsSymbol(c)) return false;
  *modes = m;
  *symbols = s;
  return true;
}

// "beI,k,l,imnpst": letters in up to four groups; further groups are modes
// we cannot know the parameters of and are left out.
bool ReadChanModes(std::string_view value, ServerFeatures* f) {
  // Collected aside and copied to f only at the end, so a bad character halfway does not leave old
  // and new groups mixed.
  std::string groups[4];
  size_t group = 0;
  for (char c : value) {
    if (c == ',') {
      // The fourth comma ends the reading before groups[4] could be touched; what follows it is
      // not checked either. With fewer commas the groups not reached become empty.
      if (++group == 4) break;
      continue;
    }
    if (!IsLetter(c)) return false;
    if (groups[group].find(c) == std::string::npos) groups[group] += c;
  }
  f->listModes = groups[0];
  f->alwaysModes = groups[1];
  f->setModes = groups[2];
  f->flagModes = groups[3];
  return true;
}

void Apply(ServerFeatures* f, std::string_view name, std::string_view raw, bool negated) {
  // A fresh value carries the initial values of the struct, so a negated token restores them
  // without a second list of defaults here.
  const ServerFeatures defaults;
  const std::string value = DecodeIsupportValue(raw);
  if (name == "PREFIX") {
    if (negated) {
      f->prefixModes = defaults.prefixModes;
      f->prefixSymbols = defaults.prefixSymbols;
    } else {
      ReadPrefix(value, &f->prefixModes, &f->prefixSymbols);
    }
  } else if (name == "CHANTYPES") {
    if (negated) {
      f->chanTypes = defaults.chanTypes;
    } else if (std::optional<std::string> types = SymbolSet(value)) {
      f->chanTypes = *types;
    }
  } else if (name == "STATUSMSG") {
    if (negated) {
      f->statusMsg = defaults.statusMsg;
    } else if (std::optional<std::string> symbols = SymbolSet(value)) {
      f->statusMsg = *symbols;
    }
  } else if (name == "CASEMAPPING") {
    // A bare "-CASEMAPPING" has an empty value and so lands on rfc1459, which is the default too.
    if (value == "ascii")
      f->caseMapping = CaseMapping::kAscii;
    else if (value == "strict-rfc1459")
      f->caseMapping = CaseMapping::kStrictRfc1459;
    else
      f->caseMapping = CaseMapping::kRfc1459;
  } else if (name == "NICKLEN" || name == "TOPICLEN" || name == "LINELEN") {
    size_t* field = name == "NICKLEN" ? &f->nickLen : name == "TOPICLEN" ? &f->topicLen : &f->lineLen;
    const size_t fallback = name == "LINELEN" ? defaults.lineLen : 0;
    std::optional<size_t> n = Number(value);
    // An empty LINELEN is not taken here: Number refuses it, and the field stays as it was.
    if (negated || (value.empty() && name != "LINELEN")) {
      *field = fallback;  // "TOPICLEN=" announces no limit
    } else if (n) {
      // NICKLEN=100000 becomes 65535 and LINELEN=100 becomes 256. A 0 is kept for NICKLEN and
      // TOPICLEN, where it means none announced, but LINELEN=0 is raised to 256.
      size_t low = name == "LINELEN" ? QELVO_LINELEN_MIN : 1;
      *field = *n == 0 && name != "LINELEN" ? 0 : std::max(low, std::min(*n, QELVO_FEATURE_LENGTH_MAX));
    }
  } else if (name == "NETWORK") {
    f->network = negated ? defaults.network : value;
  } else if (name == "CHANMODES") {
    if (negated) {
      f->listModes = defaults.listModes;
      f->alwaysModes = defaults.alwaysModes;
      f->setModes = defaults.setModes;
      f->flagModes = defaults.flagModes;
    } else {
      ReadChanModes(value, f);
    }
  } else if (name == "UTF8ONLY") {
    // The presence of the token is what counts; a value after it is ignored.
    f->utf8Only = !negated;
  }
}

}  // namespace

int ServerFeatures::RankOfMode(char mode) const {
  // The position in the string is the rank, so a smaller number is a higher rank: with "ov", 'o'
  // gives 0 and 'v' gives 1.
  size_t at = prefixModes.find(mode);
  return mode && at != std::string::npos ? static_cast<int>(at) : -1;
}

int ServerFeatures::RankOfSymbol(char symbol) const {
  size_t at = prefixSymbols.find(symbol);
  return symbol && at != std::string::npos ? static_cast<int>(at) : -1;
}

std::string DecodeIsupportValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // An escape needs three more characters after the backslash; one cut off at the end is copied
    // as written.
    if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x') {
      int high = HexDigit(value[i + 2]), low = HexDigit(value[i + 3]);
      int byte = high < 0 || low < 0 ? -1 : high * 16 + low;
      // -1 for a bad digit fails this test too. Control bytes, DEL and bytes from 0x80 up stay
      // escaped, so decoding never brings them into a value.
      if (byte >= 0x20 && byte < 0x7F) {
        out += static_cast<char>(byte);
        // Three here and one from the loop pass the four characters of the escape. The decoded
        // byte is not read again, so "\x5Cx20" gives the text "\x20", not a space.
        i += 3;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

void ApplyIsupportTokens(ServerFeatures* features, const std::vector<std::string>& tokens) {
  if (!features) return;
  for (const std::string& token : tokens) {
    std::string_view t = token;
    bool negated = !t.empty() && t[0] == '-';
    if (negated) t.remove_prefix(1);
    size_t equals = t.find('=');
    // Without '=' equals is npos, and substr then takes the whole token as the name.
    std::string_view name = t.substr(0, equals);
    std::string_view value = equals == std::string_view::npos ? std::string_view() : t.substr(equals + 1);
    if (name.empty()) continue;
    Apply(features, name, value, negated);
  }
}

bool ApplyIsupportLine(ServerFeatures* features, std::string_view line) {
  std::optional<IrcMessage> parsed = ParseIrcMessage(line);
  // Two parameters are the least that leave a valid, possibly empty, range between the nick and
  // the closing text.
  if (!parsed || parsed->command != "005" || parsed->params.size() < 2) return false;
  // The first parameter is our nick, the last the closing text.
  std::vector<std::string> tokens(parsed->params.begin() + 1, parsed->params.end() - 1);
  ApplyIsupportTokens(features, tokens);
  return true;
}

namespace {

// A space would split the token in SplitTokens, and a bare backslash could be read as the start of
// an escape. "My Net" is sent as "My\x20Net".
void AppendEncoded(std::string* out, std::string_view value) {
  for (char c : value) {
    if (c == ' ')
      *out += "\\x20";
    else if (c == '\\')
      *out += "\\x5C";
    else
      *out += c;
  }
}

}  // namespace

std::string IsupportTokens(const ServerFeatures& f) {
  std::string out = "PREFIX=";
  // With no ranks the bare "PREFIX=" is left, which ReadPrefix reads as none; leaving the token
  // out would bring the default ranks back.
  if (!f.prefixModes.empty()) out += "(" + f.prefixModes + ")" + f.prefixSymbols;
  out += " CHANTYPES=" + f.chanTypes;
  out += " STATUSMSG=" + f.statusMsg;
  out += std::string(" CASEMAPPING=") +
         (f.caseMapping == CaseMapping::kAscii            ? "ascii"
          : f.caseMapping == CaseMapping::kStrictRfc1459 ? "strict-rfc1459"
                                                          : "rfc1459");
  out += " NICKLEN=" + std::to_string(f.nickLen);
  out += " TOPICLEN=" + std::to_string(f.topicLen);
  out += " LINELEN=" + std::to_string(f.lineLen);
  out += " NETWORK=";
  AppendEncoded(&out, f.network);
  out += " CHANMODES=" + f.listModes + "," + f.alwaysModes + "," + f.setModes + "," + f.flagModes;
  // Left out when false, since the defaults it is applied to already say so.
  if (f.utf8Only) out += " UTF8ONLY";
  return out;
}

std::vector<std::string> SplitTokens(std::string_view text) {
  std::vector<std::string> tokens;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    // Blanks in a row or at either end give no empty tokens.
    if (end > at) tokens.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return tokens;
}

std::vector<ModeChange> ReadModeChanges(std::string_view text, const ServerFeatures& f) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    // The last parameter may come as a trailing one.
    if (!word.empty() && word[0] == ':') word.remove_prefix(1);
    if (!word.empty()) words.push_back(word);
    at = end + 1;
  }
  std::vector<ModeChange> changes;
  if (words.empty()) return changes;
  // words[0] holds the mode letters, so parameters start at 1 and are handed out in letter order.
  // In "+ov-k ann bob key", o gets ann, v gets bob and k gets key.
  size_t next = 1;
  bool plus = true;
  auto in = [](const std::string& group, char c) { return group.find(c) != std::string::npos; };
  for (char c : words[0]) {
    if (c == '+' || c == '-') {
      plus = c == '+';
      continue;
    }
    // Letters of setModes use up a parameter only when set: "+l 50" takes one, "-l" none. A wrong
    // answer here would shift the parameters of all letters after it.
    bool takes = in(f.prefixModes, c) || in(f.listModes, c) || in(f.alwaysModes, c) ||
                 (plus && in(f.setModes, c));
    std::string_view argument;
    // When the parameters run out the change is still reported, with an empty argument.
    if (takes && next < words.size()) argument = words[next++];
    changes.push_back(ModeChange{plus, c, argument});
  }
  return changes;
}
