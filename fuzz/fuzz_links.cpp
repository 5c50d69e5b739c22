// Any bytes as a line of text: the links found are in order, inside it and
// apart; an address starts with one of its schemes or "www." (after no
// letter or digit), a channel name with a channel type at a word's start;
// none holds a blank or control byte or ends in sentence punctuation, and
// none is longer than its bound. The same bytes as markup, converted and
// decorated as a window does, keep their runs in order and in bounds, and
// the link runs cover exactly links the finder gives for the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/Links.h"
#include "ui/LineDecor.h"

namespace {

constexpr std::string_view kTypes = "#&";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsFolded(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(s[i]) != prefix[i]) return false;
  return true;
}

void Check(std::string_view text) {
  size_t end = 0;
  for (const LinkSpan& s : FindLinks(text, kTypes)) {
    if (s.offset < end || s.length == 0 || s.offset + s.length > text.size()) abort();
    end = s.offset + s.length;
    const std::string_view link = text.substr(s.offset, s.length);
    for (char c : link)
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) abort();
    if (std::strchr(".,;:!?'\"", link.back())) abort();
    if (s.kind == LinkKind::kUrl) {
      bool scheme = false;
      for (std::string_view p : {"http://", "https://", "irc://", "ircs://", "www."})
        scheme = scheme || (StartsFolded(link, p) && link.size() > p.size());
      if (!scheme || link.size() > QELVO_LINK_BYTES) abort();
      const char before = s.offset > 0 ? text[s.offset - 1] : ' ';
      if ((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') || (before >= '0' && before <= '9'))
        abort();
    } else if (s.kind == LinkKind::kChannel) {
      if (kTypes.find(link[0]) == std::string_view::npos || link.size() < 2 ||
          link.size() > QELVO_CHANNEL_LINK_BYTES || (s.offset > 0 && text[s.offset - 1] != ' ') ||
          link.find(',') != std::string_view::npos)
        abort();
    } else {
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text in a block of exactly its size, so a read past it is seen.
  auto bytes = std::make_unique<char[]>(size);
  if (size) std::memcpy(bytes.get(), data, size);
  Check(std::string_view(bytes.get(), size));

  auto line = std::make_unique<char[]>(size + 1);
  if (size) std::memcpy(line.get(), data, size);
  line[size] = '\0';
  static StyledText out;
  ConvertToRuns(line.get(), &out);
  DecorateLine(&out, kTypes, size > 0 && data[0] & 1);
  const text_run_array& runs = out.runs;
  if (runs.count < 1 || runs.count > QELVO_MAX_RUNS || runs.runs[0].offset != 0) abort();
  for (int32 i = 1; i < runs.count; ++i)
    if (runs.runs[i].offset <= runs.runs[i - 1].offset || runs.runs[i].offset > out.length) abort();
  // Each stretch of link runs is one link of the text, whole.
  const std::string_view text(out.text, static_cast<size_t>(out.length));
  const auto links = FindLinks(text, kTypes);
  size_t next = 0;
  for (int32 i = 0; i < runs.count; ++i) {
    if (runs.runs[i].link == 0 || (i > 0 && runs.runs[i - 1].link == runs.runs[i].link)) continue;
    int32 j = i + 1;
    while (j < runs.count && runs.runs[j].link == runs.runs[i].link) ++j;
    const size_t from = static_cast<size_t>(runs.runs[i].offset);
    const size_t to = j < runs.count ? static_cast<size_t>(runs.runs[j].offset) : text.size();
    while (next < links.size() && links[next].offset < from) ++next;
    if (next == links.size() || links[next].offset != from || links[next].offset + links[next].length != to ||
        static_cast<uint8_t>(links[next].kind) != runs.runs[i].link)
      abort();
  }
  return 0;
}
