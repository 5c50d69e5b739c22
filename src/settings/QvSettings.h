// The settings store: typed values under upper-case keys in one file of the
// user's settings directory ($XDG_CONFIG_HOME or ~/.config), one key a line,
// e.g. "NICK string ann", "PORT int32 7000". Each get or set opens the file
// anew. A get that returns false leaves the caller's variable as it was, so
// the caller applies its default; a value of the wrong type reads as not set.
//
// The connection password ("PASSWORD") and the SASL password ("SASLPASS")
// are kept in the desktop's secret store; the file only says that they are
// there ("PASSWORD secret secret-service").
// When no secret store answers, a password goes into the file itself
// (mode 0600) instead, so a connection never fails for want of a keyring,
// and the store remembers that it did. How the server window uses this:
//
//   QvSettings store("Qelvo.prefs");
//   LoadQelvoSettings(&store, &settings);       // defaults for what is not set
//   store.SetString("NICK", settings.nick);     // after a command changes it
//   store.SetPassword(settings.password);       // or SetString("PASSWORD", ...)
//   if (store.TakePlainFallbackNotice())        // true once: say it in the window
//     ... "password kept in the settings file: no keyring answered" ...
//
// All calls run on one thread (the server window's); nothing is locked. The
// window hands the keyring's part of SetSecret to a worker (KeepSecret), as
// the keyring may ask the user, then records its answer here.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/storage/SecretStore.h"
#include "platform/storage/TypedKeyFile.h"
#include "platform/kernel/kernel.h"

class QvSettings {
 public:
  // Prints "Settings file: <path>" and creates the file empty if absent;
  // reports each line of it that will be skipped. The password goes to
  // DefaultSecretStore() (the desktop keyring in the program).
  explicit QvSettings(const char* name);
  // The same with another secret store (not owned); nullptr keeps the
  // password in the file.
  QvSettings(const char* name, SecretStore* secrets);
  ~QvSettings();
  QvSettings(const QvSettings&) = delete;
  QvSettings& operator=(const QvSettings&) = delete;

  // The file, if it is still there; otherwise prints "settings: cannot open
  // the settings file <name>" and returns false with node reset.
  bool OpenNode(std::unique_ptr<TypedKeyFile>* node);

  // The text is cut to at most size - 1 bytes, never inside a UTF-8
  // character, and always terminated.
  bool GetString(const char* key, char* value, size_t size);
  template <size_t N>
  bool GetString(const char* key, char (&value)[N]) {
    return GetString(key, value, N);
  }
  bool SetString(const char* key, const char* value);
  bool GetInt(const char* key, int32* value);
  bool SetInt(const char* key, int32 value);
  bool GetUInt32(const char* key, uint32* value);
  bool SetUInt32(const char* key, uint32 value);

  // The same as GetString / SetString with the key "PASSWORD". A failed
  // lookup returns false, so the caller keeps its default. The password
  // never appears in a diagnostic.
  bool GetPassword(char* value, size_t size);
  bool SetPassword(const char* value);
  // The same for any secret key ("PASSWORD", "SASLPASS"); GetString and
  // SetString come here for those keys too.
  bool GetSecret(const char* key, char* value, size_t size);
  bool SetSecret(const char* key, const char* value);
  // The file's part of SetSecret once the store answered (KeepSecret, on a
  // worker): the store's mark, the value itself when no store runs, nothing
  // when the store refused it (false then).
  bool RecordSecret(const char* key, const char* value, SecretAnswer answer);
  SecretStore* Secrets() const { return secrets_; }

  // True when the password this store read or wrote lives in the file in
  // the clear, because no secret store answered.
  bool UsedPlainFallback() const { return plainFallback_; }
  // True the first time it is asked after that happened, then never again:
  // the server window says so once.
  bool TakePlainFallbackNotice();

 private:
  void Init(const char* name);
  void MarkPlainFallback();

  char fileName_[512];
  SecretStore* secrets_;
  bool plainFallback_ = false;
  bool noticeDue_ = false;
  bool noticeGiven_ = false;
};
