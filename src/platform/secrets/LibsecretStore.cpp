/*
 * Stores, looks up and clears secrets through libsecret's blocking calls. Each operation first has
 * Reachable ping the service within a time limit, then makes the real call without one, since that
 * call may be waiting for the user at a prompt. Such a call runs under a Wait, which registers its
 * cancellable so that CancelWaits can end it from another thread. Failures are logged through
 * Report and come back to the caller as false.
 */
#include "platform/secrets/LibsecretStore.h"

#include <libsecret/secret.h>

#include <algorithm>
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
      // The predicate covers a call that returns before this thread starts waiting: done_ is
      // already true and nothing is cancelled.
      if (!cv_.wait_for(lock, std::chrono::microseconds(timeout), [this] { return done_; }))
        g_cancellable_cancel(cancellable_);
    });
  }
  // The join must come before the unref, because the timer thread may be cancelling the object at
  // this moment.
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

// Takes ownership of error and frees it, so callers must not read it afterwards. Null means no
// failure and logs nothing.
void Report(const char* what, GError* error) {
  if (error == nullptr) return;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    Log(LogLevel::kWarning, "secret store: %s: no answer in time", what);
  else
    Log(LogLevel::kWarning, "secret store: %s: %s", what, error->message);
  g_error_free(error);
}

void MakeSchema(const std::string& name, SecretSchema* schema) {
  // The zeroed attribute after "key" has a null name, which ends the list for libsecret.
  std::memset(schema, 0, sizeof *schema);
  // Borrowed, not copied: name must outlive the schema. Callers pass the member schemaName_ and
  // keep the schema on their stack.
  schema->name = name.c_str();
  schema->flags = SECRET_SCHEMA_NONE;
  schema->attributes[0].name = "key";
  schema->attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
}

}  // namespace

LibsecretStore::LibsecretStore(const char* schemaName, const char* label, bigtime_t timeout)
    : schemaName_(schemaName), label_(label), timeout_(timeout) {}

LibsecretStore::~LibsecretStore() = default;

// The service's name answers a ping, bounded: on a desktop the bus starts
// the keyring for it. No prompt can come of this.
bool LibsecretStore::Reachable() {
  GError* error = nullptr;
  GDBusConnection* bus;
  {
    CallDeadline deadline(timeout_);
    // Getting the bus takes no timeout argument, so a CallDeadline bounds it; the ping below has
    // its own.
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.Cancellable(), &error);
  }
  if (bus == nullptr) {
    Report("reach", error);
    return false;
  }
  // Microseconds to milliseconds: 5000000 gives 5000, while 500 would give 0 and is raised to 1.
  int timeoutMs = static_cast<int>(std::max<bigtime_t>(1, timeout_ / 1000));
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      g_error_free(error);
      // Recast as a cancellation so that Report logs both kinds of timeout as no answer in time.
      error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "timed out");
    }
    Report("reach", error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

LibsecretStore::Wait::Wait(LibsecretStore* store) : store_(store), cancellable_(g_cancellable_new()) {
  std::lock_guard<std::mutex> lock(store_->waitsLock_);
  // cancelled_ is not reset, so a Wait made after CancelWaits starts out cancelled and its call
  // ends without waiting for the user.
  if (store_->cancelled_) g_cancellable_cancel(cancellable_);
  store_->waits_.push_back(cancellable_);
}

LibsecretStore::Wait::~Wait() {
  {
    std::lock_guard<std::mutex> lock(store_->waitsLock_);
    auto& w = store_->waits_;
    // Off the list before the unref below, so CancelWaits, which holds the same lock, cannot reach
    // a released object.
    w.erase(std::remove(w.begin(), w.end(), cancellable_), w.end());
  }
  g_object_unref(cancellable_);
}

void LibsecretStore::CancelWaits() {
  std::lock_guard<std::mutex> lock(waitsLock_);
  cancelled_ = true;
  for (GCancellable* c : waits_) g_cancellable_cancel(c);
}

bool LibsecretStore::Store(const char* key, const char* secret) {
  SecretSchema schema;
  MakeSchema(schemaName_, &schema);
  GError* error = nullptr;
  gboolean stored;
  if (!Reachable()) return false;
  {
    // It may show a prompt (a new or locked keyring): the user's answer is
    // waited for, however long it takes.
    Wait wait(this);
    stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label_.c_str(), secret,
                                        wait.Cancellable(), &error, "key", key, nullptr);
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
  if (!Reachable()) return false;
  {
    Wait wait(this);
    secret = secret_password_lookup_sync(&schema, wait.Cancellable(), &error, "key", key, nullptr);
  }
  Report("lookup", error);
  // Null without an error means no such item: false is returned and nothing is logged.
  if (secret == nullptr) return false;
  size_t len = std::strlen(secret);
  // A secret that does not fit is cut and still returns true: with size 8, ten bytes become seven
  // and the null.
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
  if (!Reachable()) return false;
  {
    Wait wait(this);
    secret_password_clear_sync(&schema, wait.Cancellable(), &error, "key", key, nullptr);
  }
  // Success is judged by the error, not by the call's result, which is also false when there was
  // no item to remove. It must be read before Report frees the error.
  bool answered = error == nullptr;
  Report("clear", error);
  return answered;
}
