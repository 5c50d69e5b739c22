#include "platform/secrets/LibsecretStore.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/kernel/Log.h"

namespace {

// Cancels a call that has not returned within the timeout. libsecret's
// synchronous calls honour the cancellable, so the caller gets its answer
// (an error) at once instead of waiting for D-Bus.
class CallDeadline {
 public:
  explicit CallDeadline(bigtime_t timeout) : cancellable_(g_cancellable_new()) {
    timer_ = std::thread([this, timeout] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::microseconds(timeout), [this] { return done_; }))
        g_cancellable_cancel(cancellable_);
    });
  }
  ~CallDeadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    timer_.join();
    g_object_unref(cancellable_);
  }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  GCancellable* Cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread timer_;
};

void Report(const char* what, GError* error) {
  if (error == nullptr) return;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    Log(LogLevel::kWarning, "secret store: %s: no answer in time", what);
  else
    Log(LogLevel::kWarning, "secret store: %s: %s", what, error->message);
  g_error_free(error);
}

void MakeSchema(const std::string& name, SecretSchema* schema) {
  std::memset(schema, 0, sizeof *schema);
  schema->name = name.c_str();
  schema->flags = SECRET_SCHEMA_NONE;
  schema->attributes[0].name = "key";
  schema->attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
}

}  // namespace

LibsecretStore::LibsecretStore(const char* schemaName, const char* label, bigtime_t timeout)
    : schemaName_(schemaName), label_(label), timeout_(timeout) {}

bool LibsecretStore::Store(const char* key, const char* secret) {
  SecretSchema schema;
  MakeSchema(schemaName_, &schema);
  GError* error = nullptr;
  gboolean stored;
  {
    CallDeadline deadline(timeout_);
    stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label_.c_str(), secret,
                                        deadline.Cancellable(), &error, "key", key, nullptr);
  }
  Report("store", error);
  return stored;
}

bool LibsecretStore::Lookup(const char* key, char* out, size_t size) {
  if (size == 0) return false;
  SecretSchema schema;
  MakeSchema(schemaName_, &schema);
  GError* error = nullptr;
  gchar* secret;
  {
    CallDeadline deadline(timeout_);
    secret = secret_password_lookup_sync(&schema, deadline.Cancellable(), &error, "key", key, nullptr);
  }
  Report("lookup", error);
  if (secret == nullptr) return false;
  size_t len = std::strlen(secret);
  if (len >= size) len = size - 1;
  std::memcpy(out, secret, len);
  out[len] = '\0';
  secret_password_free(secret);
  return true;
}

bool LibsecretStore::Clear(const char* key) {
  SecretSchema schema;
  MakeSchema(schemaName_, &schema);
  GError* error = nullptr;
  {
    CallDeadline deadline(timeout_);
    secret_password_clear_sync(&schema, deadline.Cancellable(), &error, "key", key, nullptr);
  }
  bool answered = error == nullptr;
  Report("clear", error);
  return answered;
}
