// SecretStore on the desktop's Secret Service (GNOME Keyring, KWallet) via
// libsecret. Items carry one attribute, "key". Reaching the service is
// bounded by the timeout, so a missing or stuck service costs at most that
// long; a call the service answers with a prompt waits for the user.
#pragma once

#include <mutex>
#include <string>
#include <vector>

typedef struct _GCancellable GCancellable;

#include "platform/storage/SecretStore.h"
#include "platform/kernel/kernel.h"

class LibsecretStore : public SecretStore {
 public:
  // schemaName like "org.example.Password"; label is what the keyring shows.
  LibsecretStore(const char* schemaName, const char* label, bigtime_t timeout = 5000000);

  bool Store(const char* key, const char* secret) override;
  bool Lookup(const char* key, char* out, size_t size) override;
  bool Clear(const char* key) override;
  bool Reachable() override;
  void CancelWaits() override;
  ~LibsecretStore() override;

 private:
  // A call's cancellable, cancelled by CancelWaits.
  class Wait {
   public:
    explicit Wait(LibsecretStore* store);
    ~Wait();
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    GCancellable* Cancellable() const { return cancellable_; }

   private:
    LibsecretStore* store_;
    GCancellable* cancellable_;
  };

  std::string schemaName_;
  std::string label_;
  bigtime_t timeout_;
  std::mutex waitsLock_;
  std::vector<GCancellable*> waits_;
  bool cancelled_ = false;
};
