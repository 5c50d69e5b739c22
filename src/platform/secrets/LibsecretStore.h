// SecretStore on the desktop's Secret Service (GNOME Keyring, KWallet) via
// libsecret. Items carry one attribute, "key". Each call is bounded: it is
// cancelled after the timeout, so a missing or stuck service costs at most
// that long.
#pragma once

#include <string>

#include "platform/storage/SecretStore.h"
#include "platform/kernel/kernel.h"

class LibsecretStore : public SecretStore {
 public:
  // schemaName like "org.example.Password"; label is what the keyring shows.
  LibsecretStore(const char* schemaName, const char* label, bigtime_t timeout = 5000000);

  bool Store(const char* key, const char* secret) override;
  bool Lookup(const char* key, char* out, size_t size) override;
  bool Clear(const char* key) override;

 private:
  std::string schemaName_;
  std::string label_;
  bigtime_t timeout_;
};
