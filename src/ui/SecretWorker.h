// Hands secrets to the keyring on a thread of its own: a keyring may ask the
// user (a new or locked one), and the window that took the password must go
// on taking lines meanwhile. Each answer comes back to the window as a
// kAnswer message, in the order the secrets were given.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/app/BMessenger.h"
#include "platform/storage/SecretStore.h"

class SecretWorker {
 public:
  // The message: "key" (string) and "answer" (int32, a SecretAnswer).
  static constexpr uint32 kAnswer = 'QeSK';

  SecretWorker(SecretStore* store, BMessenger window);
  // Ends a wait for the user (the store's answer is then a refusal, which
  // is not sent: the window is going) and joins the thread.
  ~SecretWorker();
  SecretWorker(const SecretWorker&) = delete;
  SecretWorker& operator=(const SecretWorker&) = delete;

  // Queues the secret (copied, wiped once handed over); null or empty
  // removes the key's.
  void Keep(const char* key, const char* secret);

 private:
  struct Job {
    std::string key;
    std::string secret;
  };
  void Work();

  SecretStore* store_;
  BMessenger window_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};
