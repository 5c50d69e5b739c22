// The commands a user can type in one kind of window: a table of rows looked
// up by word, ASCII letters without regard to case (a locale must not change
// which command runs). The usage lines are what /help shows, and what
// readme.Qelvo.txt lists.
#pragma once

#include <span>

class Qelvo_MsgWin;
struct CommandRow;

using CommandTable = std::span<const CommandRow>;

struct CommandRow {
  const char* word;  // without the "/"; an alias is a row of its own
  // Runs on the window's thread. argument is null when none was typed, and
  // may be written to; own is the table of the window's own kind, which
  // /help lists before the base commands.
  void (*handler)(Qelvo_MsgWin& window, char* argument, CommandTable own);
  const char* usage;
};

inline bool SameCommandWord(const char* a, const char* b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (; *a && *b; ++a, ++b)
    if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// The row of word in table, or null.
inline const CommandRow* FindCommand(CommandTable table, const char* word) {
  if (!word) return nullptr;
  for (const CommandRow& row : table)
    if (SameCommandWord(row.word, word)) return &row;
  return nullptr;
}
