#include "core/ParseServerLine.h"

#include <cstring>
#include <string_view>

#include "core/IrcMessage.h"

namespace {

char* SkipToSpace(char* p) {
  while (*p != '\0' && *p != ' ') ++p;
  return p;
}

// ASCII-only on purpose: strcasecmp would follow the process locale.
bool EqualsIgnoringAsciiCase(std::string_view a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (y == '\0') return false;
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return false;
  }
  return b[i] == '\0';
}

int32 TypeOf(std::string_view command) {
  int32 type = QV_OTHER;
  for (int32 i = 0; i < QELVO_CMD_COUNT; ++i)
    if (EqualsIgnoringAsciiCase(command, QELVO_CMD_STRINGS[i])) type = i;
  if (type != QV_OTHER) return type;
  for (const QvModernWord& w : QELVO_MODERN_WORDS)
    if (EqualsIgnoringAsciiCase(command, w.word)) return w.type;
  return type;
}

void AddTypeAndCode(BMessage* message, int32 type, const char* text) {
  if (type == QV_PRIVMSG && text && *text == '\x01') {
    type = QV_CTCP;
    message->what = QeAR;
  }
  if (type == QV_PING) message->what = QeAR;
  message->AddInt32(QELVO_TYPE, type);
}

// The fields of a line the message parser rejects or that has stray spaces
// before its text (leading, doubled, or after the last word). Such lines keep
// the split on single spaces they always had, where an extra space makes an
// empty piece and shifts the later ones; a well-formed line gives the same
// fields either way.
void SplitOddLine(BMessage* message, char* p) {
  char* sender = nullptr;
  char* command = nullptr;
  char* receiver = nullptr;
  char* text = nullptr;

  // Each piece that reaches the end of the line leaves the later ones absent.
  do {
    if (*p == ':') {
      sender = p + 1;
      if (*sender == '\0') break;
      p = SkipToSpace(sender);
    }

    if (*p == '\0') break;
    if (*p == ' ') *p++ = '\0';  // ends the sender, or drops one leading space
    command = p;
    if (*p == '\0') break;
    p = SkipToSpace(p);
    if (*p == '\0') break;
    *p++ = '\0';

    if (*p == ':') {
      text = p;
      break;
    }
    receiver = p;
    if (*p == '\0') break;
    p = SkipToSpace(p);
    if (*p == '\0') break;
    *p++ = '\0';
    text = p;
  } while (false);

  if (text && *text == ':') ++text;

  if (sender) {
    for (char* s = sender; *s != '\0'; ++s)
      if (*s == '!') {
        *s = '\0';
        break;
      }
  }

  AddTypeAndCode(message, command ? TypeOf(command) : QV_OTHER, text);
  QvAddString(message, QELVO_SENDER, sender);
  QvAddString(message, QELVO_RECEIVER, receiver);
  QvAddString(message, QELVO_MSG, text);
}

}  // namespace

BMessage ParseServerLine(char* line) {
  BMessage message(QeRC);
  message.AddString(QELVO_RAW, line);

  const std::string_view whole(line);
  char* untagged = line;
  if (*line == '@') {
    untagged = SkipToSpace(line);
    while (*untagged == ' ') ++untagged;
  }

  std::optional<IrcMessage> parsed = ParseIrcMessage(whole);
  if (!parsed) {
    SplitOddLine(&message, untagged);
    return message;
  }
  const std::vector<std::string>& params = parsed->params;

  // Whether the last parameter came after " :": its text then ends the line
  // right after those two. A middle one has a space before it, not ':'; if
  // spaces follow it, the length check below fails anyway (after just one,
  // the pair checked would end in its first character, never a ':').
  bool lastHasColon = false;
  if (!params.empty()) {
    size_t last = params.back().size();
    lastHasColon = whole.size() >= last + 2 && whole.substr(whole.size() - last - 2, 2) == " :";
  }

  // The length of the line written with single spaces; any other length
  // means stray spaces somewhere before the text.
  size_t singleSpaced = parsed->command.size() + lastHasColon;
  if (*line == '@') singleSpaced += static_cast<size_t>(SkipToSpace(line) - line) + 1;
  if (!parsed->source.empty()) singleSpaced += parsed->source.size() + 2;
  for (const std::string& param : params) singleSpaced += param.size() + 1;
  if (singleSpaced != whole.size()) {
    SplitOddLine(&message, untagged);
    return message;
  }

  // The receiver is the first parameter unless it is the only one and
  // trailing; the text is the rest of the line after it, as written.
  size_t first = (params.size() == 1 && lastHasColon) ? 0 : 1;
  const char* text = nullptr;
  if (params.size() > first) {
    size_t length = lastHasColon + (params.size() - first - 1);
    for (size_t i = first; i < params.size(); ++i) length += params[i].size();
    text = line + whole.size() - length;
    if (*text == ':') ++text;
  }

  AddTypeAndCode(&message, TypeOf(parsed->command), text);
  if (!parsed->source.empty()) {
    const std::string& source = parsed->source;
    message.AddString(QELVO_SENDER, source.substr(0, source.find('!')));
  }
  if (first == 1 && !params.empty()) message.AddString(QELVO_RECEIVER, params[0]);
  QvAddString(&message, QELVO_MSG, text);
  return message;
}
