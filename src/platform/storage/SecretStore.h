// A store for secrets kept outside plain files (a desktop keyring), by key.
// Every call may fail (no store running, locked, timed out); a failure is a
// false return, never a wait without end.
#pragma once

#include <cstddef>

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Saves the secret under the key, replacing an older one.
  virtual bool Store(const char* key, const char* secret) = 0;
  // Copies the secret into out (cut to size - 1 bytes and terminated). False,
  // out untouched, when none is stored or the store does not answer.
  virtual bool Lookup(const char* key, char* out, size_t size) = 0;
  // Removes the key's secret; true when the store answered, stored or not.
  virtual bool Clear(const char* key) = 0;
};

// The store settings use when they are given none: the program sets the
// desktop keyring at start; where nobody set one (tests, tools) there is none
// and the password stays in the 0600 settings file.
SecretStore* DefaultSecretStore();
void SetDefaultSecretStore(SecretStore* store);
