#include "core/NamesReply.h"

#include <algorithm>
#include <cstring>

void SplitNames(const char* text, std::string_view symbols, std::vector<NamesEntry>* names) {
  if (!text || !names) return;
  const char* start = strchr(text, ':');
  if (start) {
    ++start;
  } else {
    // One name may come without the colon: "= #lobby ann", or "#lobby ann".
    start = text;
    size_t word = strcspn(start, " ");
    if (word == 1 && strchr("=*@", start[0])) {
      start += word;
      start += strspn(start, " ");
      word = strcspn(start, " ");
    }
    start += word;  // the channel
  }

  const char* p = start;
  while (*p != '\0') {
    p += strspn(p, " ");
    size_t length = strcspn(p, " ");
    if (length == 0) break;
    std::string_view name(p, length);
    p += length;
    size_t ranks = 0;
    while (ranks < name.size() && symbols.find(name[ranks]) != std::string_view::npos) ++ranks;
    NamesEntry entry;
    entry.ranks = name.substr(0, ranks);
    std::string_view rest = name.substr(ranks);
    // Two scans for one byte each: find_first_of looks each byte up in the set.
    size_t cut = std::min(rest.find('!'), rest.find('@'));
    entry.nick = rest.substr(0, cut);
    if (cut != std::string_view::npos && rest[cut] == '!') entry.userHost = rest.substr(cut + 1);
    if (!entry.nick.empty()) names->push_back(entry);
  }
}
