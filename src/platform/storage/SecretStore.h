// A store for secrets kept outside plain files (a desktop keyring), by key.
// Reaching the store is bounded: a missing or stuck service is a false
// return after a short wait. A store that answers may ask the user first
// (a new or locked keyring): that call waits for the user's answer, so it
// belongs on a worker thread, never on a window's.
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
  // Whether a store runs and answers now (bounded).
  virtual bool Reachable() { return true; }
  // Ends the calls that wait for the user, with a failure (at quit).
  virtual void CancelWaits() {}
};

// What became of a secret handed to a store.
enum class SecretAnswer {
  kKept,       // in the store
  kRefused,    // a store runs but did not keep it (the user said no)
  kNoService,  // no store runs: the caller may keep it elsewhere
};

// Hands secret to store (may be null); an empty secret removes the key's
// instead, so that clearing a password never creates a keyring.
SecretAnswer KeepSecret(SecretStore* store, const char* key, const char* secret);

// The store settings use when they are given none: the program sets the
// desktop keyring at start; where nobody set one (tests, tools) there is none
// and the password stays in the 0600 settings file.
SecretStore* DefaultSecretStore();
void SetDefaultSecretStore(SecretStore* store);
