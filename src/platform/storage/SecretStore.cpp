/*
 * Holds the process-wide default store as a pointer it does not own, and turns a store's yes or no
 * into a SecretAnswer.
 */
#include "platform/storage/SecretStore.h"

#include <atomic>

namespace {
std::atomic<SecretStore*> defaultStore{nullptr};
}

// Acquire pairs with the setter's release: a reader sees a fully built store.
SecretStore* DefaultSecretStore() { return defaultStore.load(std::memory_order_acquire); }

void SetDefaultSecretStore(SecretStore* store) { defaultStore.store(store, std::memory_order_release); }

SecretAnswer KeepSecret(SecretStore* store, const char* key, const char* secret) {
  if (store == nullptr || !store->Reachable()) return SecretAnswer::kNoService;
  if (secret == nullptr || *secret == '\0') return store->Clear(key) ? SecretAnswer::kKept : SecretAnswer::kRefused;
  return store->Store(key, secret) ? SecretAnswer::kKept : SecretAnswer::kRefused;
}
