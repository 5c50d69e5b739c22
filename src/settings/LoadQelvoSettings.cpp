#include "settings/LoadQelvoSettings.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

namespace {

template <size_t N>
void SetText(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

}  // namespace

void SetDefaultQelvoSettings(Qelvo_Settings* s) {
  SetText(s->nick, QELVO_DEFAULT_NICK);
  SetText(s->ircserver, QELVO_DEFAULT_IRCSERVER);
  SetText(s->name, QELVO_DEFAULT_NAME);
  SetText(s->host, QELVO_DEFAULT_HOST);
  SetText(s->user, QELVO_DEFAULT_USER);
  SetText(s->server, QELVO_DEFAULT_SERVER);
  s->port = QELVO_DEFAULT_PORT;
  s->charset = QELVO_DEFAULT_CHARSET;
  SetText(s->password, QELVO_DEFAULT_PASSWORD);
  SetText(s->contact, QELVO_DEFAULT_CONTACT);
  s->tls = QELVO_DEFAULT_TLS;
  s->tlsCert[0] = '\0';
  SetText(s->saslUser, QELVO_DEFAULT_SASLUSER);
  SetText(s->saslPass, QELVO_DEFAULT_SASLPASS);
  s->autoconnect = 0;
  s->logging = 0;
  s->notify = 1;
  s->autojoin[0] = '\0';
  s->sendBurst = QELVO_DEFAULT_SENDBURST;
  s->sendInterval = QELVO_DEFAULT_SENDINTERVAL;
  s->scrollback = QELVO_DEFAULT_SCROLLBACK;
  s->ignore[0] = '\0';
  s->highlights[0] = '\0';
  s->layout = QELVO_LAYOUT_WINDOWS;
  s->timestamps = QELVO_STAMPS_ON;
}

std::optional<uint32> StampsFromWord(const char* word) {
  if (word && strcasecmp(word, "off") == 0) return QELVO_STAMPS_OFF;
  if (word && strcasecmp(word, "on") == 0) return QELVO_STAMPS_ON;
  if (word && strcasecmp(word, "seconds") == 0) return QELVO_STAMPS_SECONDS;
  return std::nullopt;
}

const char* StampsWord(uint32 stamps) {
  return stamps == QELVO_STAMPS_OFF ? "off" : stamps == QELVO_STAMPS_SECONDS ? "seconds" : "on";
}

std::optional<uint32> LayoutFromWord(const char* word) {
  if (word && strcasecmp(word, "windows") == 0) return QELVO_LAYOUT_WINDOWS;
  if (word && strcasecmp(word, "tabs") == 0) return QELVO_LAYOUT_TABS;
  return std::nullopt;
}

const char* LayoutWord(uint32 layout) { return layout == QELVO_LAYOUT_TABS ? "tabs" : "windows"; }

uint32 LoadLayout(QvSettings* store) {
  // Another word in the file: the separate windows, as by default.
  char word[16] = "";
  store->GetString("LAYOUT", word);
  return LayoutFromWord(word).value_or(QELVO_LAYOUT_WINDOWS);
}

void LoadQelvoSettings(QvSettings* store, Qelvo_Settings* s) {
  // A get that fails leaves the field alone, so the default stays.
  SetDefaultQelvoSettings(s);
  store->GetString("NICK", s->nick);
  store->GetString("IRCSERVER", s->ircserver);
  store->GetString("NAME", s->name);
  store->GetString("USER", s->user);
  store->GetString("HOST", s->host);
  store->GetString("SERVER", s->server);
  store->GetInt("PORT", &s->port);
  store->GetUInt32("CHARSET", &s->charset);
  store->GetPassword(s->password, sizeof s->password);
  store->GetString("CONTACT", s->contact);
  store->GetUInt32("TLS", &s->tls);
  // Any other number is taken as on: off by mistake would send in the clear.
  s->tls = s->tls != 0 ? 1 : 0;
  store->GetString("TLSCERT", s->tlsCert);
  store->GetString("SASLUSER", s->saslUser);
  store->GetSecret("SASLPASS", s->saslPass, sizeof s->saslPass);
  store->GetUInt32("AUTOCONNECT", &s->autoconnect);
  s->autoconnect = s->autoconnect != 0 ? 1 : 0;
  store->GetUInt32("LOGGING", &s->logging);
  s->logging = s->logging != 0 ? 1 : 0;
  store->GetUInt32("NOTIFY", &s->notify);
  s->notify = s->notify != 0 ? 1 : 0;
  store->GetString("AUTOJOIN", s->autojoin);
  store->GetUInt32("SENDBURST", &s->sendBurst);
  store->GetUInt32("SENDINTERVAL", &s->sendInterval);
  // Out of bounds in the file: the nearest bound, never a flood.
  s->sendBurst = std::clamp(s->sendBurst, QELVO_SENDBURST_MIN, QELVO_SENDBURST_MAX);
  s->sendInterval = std::min(s->sendInterval, QELVO_SENDINTERVAL_MAX);
  store->GetUInt32("SCROLLBACK", &s->scrollback);
  s->scrollback = std::clamp(s->scrollback, QELVO_SCROLLBACK_MIN, QELVO_SCROLLBACK_MAX);
  store->GetString("IGNORE", s->ignore);
  store->GetString("HIGHLIGHTS", s->highlights);
  s->layout = LoadLayout(store);
  // Another word in the file: on, as by default.
  char stamps[16] = "";
  store->GetString("TIMESTAMPS", stamps);
  s->timestamps = StampsFromWord(stamps).value_or(QELVO_STAMPS_ON);
}

std::string TlsPinKey(const char* server) {
  static const char kHex[] = "0123456789abcdef";
  std::string key = "TLSPIN.";
  for (const char* p = server ? server : ""; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
      key += static_cast<char>(c);
    } else {
      key += '_';
      key += kHex[c >> 4];
      key += kHex[c & 15];
    }
  }
  return key;
}
