#include "core/NamesReply.h"

#include <cstring>

void SplitNames(const char* text, std::vector<std::string_view>* names) {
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
    const char* name = p;
    p += length;
    if (strchr(QELVO_MEMBER_PREFIXES, name[0])) {
      ++name;
      --length;
    }
    if (length > 0) names->emplace_back(name, length);
  }
}
