// The event vocabulary shared by every thread and window: message codes,
// field names, event types and the command words behind them.
#pragma once

#include "platform/app/BMessage.h"

// A code's four bytes, most significant first, are the characters of its name.
constexpr uint32 QvFourCC(const char (&name)[5]) {
  return (static_cast<uint32>(static_cast<unsigned char>(name[0])) << 24) |
         (static_cast<uint32>(static_cast<unsigned char>(name[1])) << 16) |
         (static_cast<uint32>(static_cast<unsigned char>(name[2])) << 8) |
         static_cast<uint32>(static_cast<unsigned char>(name[3]));
}

inline constexpr uint32 QeRC = QvFourCC("QeRC");  // an IRC event
inline constexpr uint32 QeAR = QvFourCC("QeAR");  // an event needing an automatic answer
inline constexpr uint32 QeDC = QvFourCC("QeDC");  // the reader lost the connection
inline constexpr uint32 QeSM = QvFourCC("QeSM");  // one line to send to the server
inline constexpr uint32 QeCO = QvFourCC("QeCO");  // a connection attempt has ended
// The server window's answer to a typed QeSM, for the window that typed it:
// the line's echo once it is queued, or why it was not sent (QELVO_MSG).
inline constexpr uint32 QeEC = QvFourCC("QeEC");
inline constexpr uint32 QeMM = QvFourCC("QeMM");  // an event shown by the server window
inline constexpr uint32 QeNW = QvFourCC("QeNW");  // open a query window
inline constexpr uint32 QeRW = QvFourCC("QeRW");  // a conversation window is closing
inline constexpr uint32 QeQT = QvFourCC("QeQT");  // close every conversation window
inline constexpr uint32 QeLi = QvFourCC("QeLi");  // double click in a member list
// The server's features for a window (QELVO_MSG: its 005 tokens, complete).
inline constexpr uint32 QeFS = QvFourCC("QeFS");
// What makes a line a mention, for a window: QELVO_OWNNICK and the
// highlight words (QELVO_MSG, parted by blanks).
inline constexpr uint32 QeMW = QvFourCC("QeMW");
// The user clicked a channel name (QELVO_MSG) in a window (QELVO_WINTARGET,
// as in QeSM): its window is shown, else the channel is joined.
inline constexpr uint32 QeOC = QvFourCC("QeOC");
inline constexpr uint32 QELVO_INPUT_INVOKED = 123;  // Enter in a window's input line

inline constexpr const char* QELVO_TYPE = "QELVO:TYPE";
inline constexpr const char* QELVO_SENDER = "QELVO:SENDER";
inline constexpr const char* QELVO_RECEIVER = "QELVO:RECEIVER";
inline constexpr const char* QELVO_MSG = "QELVO:MSG";
inline constexpr const char* QELVO_RAW = "QELVO:RAW";
inline constexpr const char* QELVO_WINTARGET = "QELVO:WINTARGET";
inline constexpr const char* QELVO_OWNNICK = "QELVO:OWNNICK";
// A QeSM's markup to show once the line is queued.
inline constexpr const char* QELVO_ECHO = "QELVO:ECHO";
// When the line was sent (int64, microseconds since the epoch): the server's
// time from its "time" tag, else when it arrived.
inline constexpr const char* QELVO_TIME = "QELVO:TIME";
// The sender's account from the "account" tag (string), when it has one.
inline constexpr const char* QELVO_ACCOUNT = "QELVO:ACCOUNT";
// The reference of the batch the line belongs to ("batch" tag, string).
inline constexpr const char* QELVO_BATCH = "QELVO:BATCH";
// Set (bool) on a line whose server time is far from its arrival: a line of
// the past, such as a played-back history, shown with its time.
inline constexpr const char* QELVO_PAST = "QELVO:PAST";
// Set (bool) by the router on a line a channel window takes into its member
// list without showing it: a summary line stands for it.
inline constexpr const char* QELVO_QUIET = "QELVO:QUIET";
// Set (bool) by the router on a message the user sent, as the server echoed it,
// and on a line about the user: an INVITE to us, our JOIN, a KICK of us.
inline constexpr const char* QELVO_OWN = "QELVO:OWN";
// A message to some ranks of a channel: the target as sent ("@#chan"); the
// receiver is then the channel itself.
inline constexpr const char* QELVO_STATUSMSG = "QELVO:STATUSMSG";

// Event types: the index of a line's command word in QELVO_CMD_STRINGS.
enum : int32 {
  QV_PRIVMSG = 0,
  QV_NOTICE = 1,
  QV_JOIN = 2,
  QV_PART = 3,
  QV_QUIT = 4,
  QV_NICK = 5,
  QV_KICK = 6,
  QV_MODE = 7,
  QV_TOPIC = 8,
  QV_RPL_TOPIC = 9,
  QV_PING = 10,
  QV_CTCP = 11,
  QV_ACTION = 12,
  QV_RPL_NAMREPLY = 13,
  QV_RPL_ENDOFNAMES = 14,
  QV_OTHER = 15,  // none of the words
};

// Words of today's protocol, numbered after QV_OTHER so the older types keep
// theirs; a handler that knows none of them treats them as QV_OTHER.
enum : int32 {
  QV_AWAY = 16,          // away-notify: text absent when the sender is back
  QV_ACCOUNT = 17,       // account-notify: the receiver is the account, "*" for none
  QV_CHGHOST = 18,       // chghost: receiver the new user, text the new host
  QV_SETNAME = 19,       // setname: text the new real name
  QV_CAP = 20,           // capability negotiation
  QV_AUTHENTICATE = 21,  // SASL
  QV_BATCH = 22,         // a batch begins ("+ref type ...") or ends ("-ref")
  QV_INVITE = 23,
  QV_FAIL = 24,          // standard replies
  QV_WARN = 25,
  QV_NOTE = 26,
};

struct QvModernWord {
  const char* word;
  int32 type;
};
inline constexpr QvModernWord QELVO_MODERN_WORDS[] = {
    {"AWAY", QV_AWAY},     {"ACCOUNT", QV_ACCOUNT},         {"CHGHOST", QV_CHGHOST},
    {"SETNAME", QV_SETNAME}, {"CAP", QV_CAP},               {"AUTHENTICATE", QV_AUTHENTICATE},
    {"BATCH", QV_BATCH},   {"INVITE", QV_INVITE},           {"FAIL", QV_FAIL},
    {"WARN", QV_WARN},     {"NOTE", QV_NOTE},
};

inline constexpr int32 QELVO_CMD_COUNT = 15;
inline constexpr const char* QELVO_CMD_STRINGS[QELVO_CMD_COUNT] = {
    "PRIVMSG", "NOTICE", "JOIN", "PART", "QUIT",   "NICK", "KICK", "MODE",
    "TOPIC",   "332",    "PING", "CTCP", "ACTION", "353",  "366",
};

// The fields of an IRC event, read so that a missing field keeps its preset
// (type QV_OTHER, strings null). The strings live as long as the message.
struct QvEventFields {
  int32 type = QV_OTHER;
  const char* sender = nullptr;
  const char* receiver = nullptr;
  const char* msg = nullptr;
  const char* raw = nullptr;

  QvEventFields() = default;
  explicit QvEventFields(const BMessage& message) {
    message.FindInt32(QELVO_TYPE, &type);
    message.FindString(QELVO_SENDER, &sender);
    message.FindString(QELVO_RECEIVER, &receiver);
    message.FindString(QELVO_MSG, &msg);
    message.FindString(QELVO_RAW, &raw);
  }
};

// Adds a string field only when it has a value.
inline void QvAddString(BMessage* message, const char* name, const char* value) {
  if (value) message->AddString(name, value);
}
