#include "platform/storage/SecretStore.h"

#include <atomic>

namespace {
std::atomic<SecretStore*> defaultStore{nullptr};
}

SecretStore* DefaultSecretStore() { return defaultStore.load(std::memory_order_acquire); }

void SetDefaultSecretStore(SecretStore* store) { defaultStore.store(store, std::memory_order_release); }
