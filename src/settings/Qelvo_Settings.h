// The client's settings as the server window holds them. Each string holds
// at most 127 bytes and its NUL, a path 511.
#pragma once

#include "platform/kernel/kernel.h"
#include "platform/storage/TypedKeyLine.h"
#include "platform/text/TextEncoding.h"

struct Qelvo_Settings {
  char nick[128];       // "NICK"
  char ircserver[128];  // "IRCSERVER"
  char name[128];       // "NAME": full name, last parameter of USER
  char host[128];       // "HOST": local host word of USER
  char user[128];       // "USER": user word of USER
  char server[128];     // "SERVER": local server word of USER
  int32 port;           // "PORT"
  uint32 charset;       // "CHARSET": character-set identifier
  char password[128];   // "PASSWORD": connection password (kept in the secret store)
  char contact[128];    // "CONTACT": contact address of the version reply
  uint32 tls;           // "TLS": 1 to connect over TLS, 0 in the clear
  char tlsCert[512];    // "TLSCERT": client certificate and key (PEM) for TLS, "" none
  // The pinned certificate of a server lives under TlsPinKey(server).
  char saslUser[128];   // "SASLUSER": the account SASL logs in to; empty: no login
  char saslPass[128];   // "SASLPASS": its password (kept in the secret store)
  uint32 autoconnect;   // "AUTOCONNECT": 1 to connect at start
  uint32 logging;       // "LOGGING": 1 to keep each conversation's log
  uint32 notify;        // "NOTIFY": 1 for desktop notifications of mentions
  char autojoin[512];   // "AUTOJOIN": channels joined after the welcome, "#a,#b key1"
  uint32 sendBurst;     // "SENDBURST": lines sent at once before the pace holds them
  uint32 sendInterval;  // "SENDINTERVAL": milliseconds between paced lines, 0 unpaced
  uint32 scrollback;    // "SCROLLBACK": lines each window keeps, the oldest leave first
  // "IGNORE": the masks of senders not heard, separated by blanks, as the
  // file holds them: as long as its longest line, so it is never cut.
  char ignore[kTypedKeyMaxLine];
  // "HIGHLIGHTS": words that mark a line said by another as calling the user,
  // parted by blanks; room for 32 words of 64 bytes (core/Mentions.h).
  char highlights[2080];
  uint32 layout;        // "LAYOUT": "windows" (QELVO_LAYOUT_WINDOWS) or "tabs", read at start
  uint32 timestamps;    // "TIMESTAMPS": "off", "on" or "seconds" (QELVO_STAMPS_*)
};

// Defaults for keys that are not set.
inline constexpr const char* QELVO_DEFAULT_NICK = "Qelvoer";
inline constexpr const char* QELVO_DEFAULT_IRCSERVER = "irc.libera.chat";
inline constexpr const char* QELVO_DEFAULT_NAME = "Qelvo user";
inline constexpr const char* QELVO_DEFAULT_HOST = "host";
inline constexpr const char* QELVO_DEFAULT_USER = "user";
inline constexpr const char* QELVO_DEFAULT_SERVER = "server";
inline constexpr int32 QELVO_DEFAULT_PORT = 6667;
inline constexpr uint32 QELVO_DEFAULT_CHARSET = B_UTF8_CONVERSION;
inline constexpr const char* QELVO_DEFAULT_PASSWORD = "";
inline constexpr const char* QELVO_DEFAULT_CONTACT = "qelvo-dev@lists.example.org";
inline constexpr uint32 QELVO_DEFAULT_TLS = 0;
// The usual ports of IRC in the clear and over TLS.
inline constexpr int32 QELVO_PLAIN_PORT = 6667;
inline constexpr int32 QELVO_TLS_PORT = 6697;
inline constexpr const char* QELVO_DEFAULT_SASLUSER = "";
inline constexpr const char* QELVO_DEFAULT_SASLPASS = "";
// What most servers take without "Excess Flood", and the bounds kept to.
inline constexpr uint32 QELVO_DEFAULT_SENDBURST = 5;
inline constexpr uint32 QELVO_DEFAULT_SENDINTERVAL = 2000;
inline constexpr uint32 QELVO_SENDBURST_MIN = 1;
inline constexpr uint32 QELVO_SENDBURST_MAX = 100;
inline constexpr uint32 QELVO_SENDINTERVAL_MAX = 60000;
// How the conversations show: each in a window of its own, or all in one
// main window with a tree of them.
inline constexpr uint32 QELVO_LAYOUT_WINDOWS = 0;
inline constexpr uint32 QELVO_LAYOUT_TABS = 1;
// A time stamp before every line: none, "[HH:MM]" or "[HH:MM:SS]".
inline constexpr uint32 QELVO_STAMPS_OFF = 0;
inline constexpr uint32 QELVO_STAMPS_ON = 1;
inline constexpr uint32 QELVO_STAMPS_SECONDS = 2;
inline constexpr uint32 QELVO_DEFAULT_SCROLLBACK = 10000;
inline constexpr uint32 QELVO_SCROLLBACK_MIN = 100;
inline constexpr uint32 QELVO_SCROLLBACK_MAX = 1000000;
