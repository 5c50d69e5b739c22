#include "core/Links.h"

#include <algorithm>

namespace {

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool StartsWithFolded(std::string_view text, size_t at, std::string_view prefix) {
  if (at + prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[at + i]) != prefix[i]) return false;
  return true;
}

// Where a link stops whatever comes after.
constexpr bool Ends(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F || c == '<' || c == '>';
}

// The length of what a link starting at text[at] may cover, before trimming.
size_t Run(std::string_view text, size_t at, bool channel) {
  size_t end = at;
  while (end < text.size() && !Ends(text[end]) && !(channel && text[end] == ',')) ++end;
  return end - at;
}

// Drops what ends a sentence around a link rather than the link itself.
size_t Trim(std::string_view link) {
  size_t n = link.size();
  while (n > 0) {
    const char c = link[n - 1];
    if (c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '\'' || c == '"') {
      --n;
      continue;
    }
    if (c == ')' || c == ']') {
      const char open = c == ')' ? '(' : '[';
      const std::string_view kept = link.substr(0, n);
      if (std::count(kept.begin(), kept.end(), c) > std::count(kept.begin(), kept.end(), open)) {
        --n;
        continue;
      }
    }
    break;
  }
  return n;
}

// The scheme's length, "://" included, of an address at text[at]; 0 for none.
size_t SchemeAt(std::string_view text, size_t at) {
  for (std::string_view scheme : {"https://", "http://", "ircs://", "irc://", "www."})
    if (StartsWithFolded(text, at, scheme)) return scheme.size();
  return 0;
}

}  // namespace

std::vector<LinkSpan> FindLinks(std::string_view text, std::string_view chantypes) {
  std::vector<LinkSpan> links;
  size_t at = 0;
  while (at < text.size()) {
    const bool wordStart = at == 0 || text[at - 1] == ' ';
    if (wordStart && chantypes.find(text[at]) != std::string_view::npos) {
      const size_t n = Trim(text.substr(at, Run(text, at, true)));
      // A channel type alone is no name.
      if (n > 1 && n <= QELVO_CHANNEL_LINK_BYTES) {
        links.push_back({at, n, LinkKind::kChannel});
        at += n;
        continue;
      }
    }
    if (const size_t scheme = (at == 0 || !IsAlnum(text[at - 1])) ? SchemeAt(text, at) : 0) {
      const size_t run = Run(text, at, false);
      const size_t n = Trim(text.substr(at, run));
      // Something must follow the scheme; too long a run is left alone whole.
      if (run > QELVO_LINK_BYTES) {
        at += run;
        continue;
      }
      if (n > scheme) {
        links.push_back({at, n, LinkKind::kUrl});
        at += n;
        continue;
      }
    }
    ++at;
  }
  return links;
}
