#include "core/ParseServerLine.h"

namespace {

char* SkipToSpace(char* p) {
  while (*p != '\0' && *p != ' ') ++p;
  return p;
}

// ASCII-only on purpose: strcasecmp would follow the process locale.
bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

}  // namespace

BMessage ParseServerLine(char* line) {
  BMessage message(QeRC);
  message.AddString(QELVO_RAW, line);

  char* sender = nullptr;
  char* command = nullptr;
  char* receiver = nullptr;
  char* text = nullptr;
  char* p = line;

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

  int32 type = QV_OTHER;
  if (command) {
    for (int32 i = 0; i < QELVO_CMD_COUNT; ++i)
      if (EqualsIgnoringAsciiCase(command, QELVO_CMD_STRINGS[i])) type = i;
  }

  if (sender) {
    for (char* s = sender; *s != '\0'; ++s)
      if (*s == '!') {
        *s = '\0';
        break;
      }
  }

  if (type == QV_PRIVMSG && text && *text == '\x01') {
    type = QV_CTCP;
    message.what = QeAR;
  }
  if (type == QV_PING) message.what = QeAR;

  message.AddInt32(QELVO_TYPE, type);
  QvAddString(&message, QELVO_SENDER, sender);
  QvAddString(&message, QELVO_RECEIVER, receiver);
  QvAddString(&message, QELVO_MSG, text);
  return message;
}
