// A settings file, as bytes on disk in a settings directory of the run's
// own, through the real loader. Every field must hold the first good line of
// its key, or its default when that line is missing, bad or of another type;
// every text field ends in a NUL and is cut only between UTF-8 characters.
// A value written reads back the same, and no password is ever printed.
// The secret store is left out (the store then keeps the password in the
// file), and the session bus points nowhere, so no keyring is asked.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzFiles.h"
#include "settings/LoadQelvoSettings.h"
#include "settings/QvSettings.h"

using namespace fuzzfiles;

namespace {

constexpr const char* kFileName = "Qelvo.prefs";

struct Env {
  std::string config, file, capture;
  Env() {
    const std::string& dir = RunDirectory();
    config = dir + "/config";
    file = config + "/" + kFileName;
    capture = dir + "/printed";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/no-bus-here").c_str(), 1);
    mkdir(config.c_str(), 0700);
  }
};

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// field holds text cut to fit size bytes with its NUL: a prefix of it, as
// long as it can be without ending inside a character.
void RequireCut(const char* field, size_t size, const std::string& text) {
  const void* nul = std::memchr(field, '\0', size);
  Require(nul != nullptr);
  const size_t len = static_cast<size_t>(static_cast<const char*>(nul) - field);
  Require(len <= text.size() && std::memcmp(field, text.data(), len) == 0);
  if (len == text.size()) return;
  Require(len == 0 || !IsContinuation(text[len]));
  // Cut no shorter than it must be: only a character's tail was left out.
  for (size_t n = len + 1; n < size && n < text.size(); ++n) Require(IsContinuation(text[n]));
}

// What a field must hold after the load: the first good line of the key
// when it has the wanted kind, otherwise the default.
void RequireText(const std::vector<FileLine>& lines, const char* key, const char* field,
                 const char* fallback, TypedKind kind = TypedKind::String) {
  TypedValue v;
  if (FirstGoodValue(lines, key, &v) && v.kind == kind)
    RequireCut(field, 128, v.text);
  else
    Require(std::strcmp(field, fallback) == 0);
}

// A text from the input for the write round trip: NUL-free, up to 300
// bytes, so that the cut at 127 is reached too.
std::string TextFrom(const uint8_t* bytes, size_t size, size_t at, size_t len) {
  std::string text;
  for (size_t i = 0; i < len && size > 0; ++i) {
    char c = static_cast<char>(bytes[(at + i) % size]);
    text.push_back(c == '\0' ? 'x' : c);
  }
  return text;
}

// A password that shows up in the output if anything prints it.
bool Distinctive(const std::string& password) {
  return password.size() >= 4 && password.find('#') != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static Env env;
  const std::string original(reinterpret_cast<const char*>(bytes), size);
  WriteWholeFile(env.file, bytes, size);
  const std::vector<FileLine> lines = SplitFile(original);

  TheCapture().Start(env.capture);
  Qelvo_Settings s;
  std::memset(&s, 0xA5, sizeof s);  // no field may keep this
  std::string written;
  {
    QvSettings store(kFileName, nullptr);
    LoadQelvoSettings(&store, &s);

    RequireText(lines, "NICK", s.nick, QELVO_DEFAULT_NICK);
    RequireText(lines, "IRCSERVER", s.ircserver, QELVO_DEFAULT_IRCSERVER);
    RequireText(lines, "NAME", s.name, QELVO_DEFAULT_NAME);
    RequireText(lines, "USER", s.user, QELVO_DEFAULT_USER);
    RequireText(lines, "HOST", s.host, QELVO_DEFAULT_HOST);
    RequireText(lines, "SERVER", s.server, QELVO_DEFAULT_SERVER);
    RequireText(lines, "CONTACT", s.contact, QELVO_DEFAULT_CONTACT);
    // Without a secret store only a password in the clear is used.
    RequireText(lines, "PASSWORD", s.password, QELVO_DEFAULT_PASSWORD);
    RequireText(lines, "SASLPASS", s.saslPass, QELVO_DEFAULT_SASLPASS);
    RequireText(lines, "SASLUSER", s.saslUser, QELVO_DEFAULT_SASLUSER);
    TypedValue v;
    const bool port = FirstGoodValue(lines, "PORT", &v) && v.kind == TypedKind::Int32;
    Require(s.port == (port ? v.int32Value : QELVO_DEFAULT_PORT));
    const bool charset = FirstGoodValue(lines, "CHARSET", &v) && v.kind == TypedKind::UInt32;
    Require(s.charset == (charset ? v.uint32Value : QELVO_DEFAULT_CHARSET));

    // A write, then a read, over whatever the file held.
    const size_t len = size ? bytes[0] % 300 + 1 : 1;
    const std::string text = TextFrom(bytes, size, 1, len);
    const char* key = (size && (bytes[0] & 1)) ? "NICK" : "CONTACT";
    Require(store.SetString(key, text.c_str()));
    char back[128];
    std::memset(back, 0xA5, sizeof back);
    Require(store.GetString(key, back));
    RequireCut(back, sizeof back, text);

    written = "#pw#" + TextFrom(bytes, size, 7, len / 2);
    Require(store.SetPassword(written.c_str()));
    std::memset(back, 0xA5, sizeof back);
    Require(store.GetPassword(back, sizeof back));
    RequireCut(back, sizeof back, written);
    Require(store.UsedPlainFallback());

    const int32 newPort = static_cast<int32>(len * 2654435761u);
    int32 portBack = 0;
    Require(store.SetInt("PORT", newPort) && store.GetInt("PORT", &portBack) && portBack == newPort);
    const uint32 newCharset = 0u - static_cast<uint32>(len);
    uint32 charsetBack = 1;
    Require(store.SetUInt32("CHARSET", newCharset) && store.GetUInt32("CHARSET", &charsetBack) &&
            charsetBack == newCharset);
  }
  const std::string printed = TheCapture().Stop();

  // Neither the password of the file nor the one written is ever printed.
  for (const char* key : {"PASSWORD", "SASLPASS"}) {
    TypedValue filePassword;
    if (FirstGoodValue(lines, key, &filePassword) && Distinctive(filePassword.text))
      Require(printed.find(filePassword.text) == std::string::npos);
  }
  // Nothing else printed holds "#pw#": not even part of the written one.
  Require(printed.find("#pw#") == std::string::npos);
  return 0;
}
