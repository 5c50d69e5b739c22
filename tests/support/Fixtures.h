// Fixtures every test program shares: a temp directory, an environment
// variable set for a scope, the one bounded poll, the one looper barrier and
// a scoped unlock. Every wait is bounded by kTestWait.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/app/BLooper.h"
#include "platform/app/BMessage.h"
#include "platform/app/BMessenger.h"
#include "platform/kernel/kernel.h"
#include "support/TestSocket.h"

namespace qvtest {

// kTestWait in the kernel's microseconds.
inline constexpr bigtime_t kBound = std::chrono::microseconds(kTestWait).count();

// What a barrier sends; loopers that dispatch by hand pass it over.
inline constexpr uint32 kBarrier = 'BARR';

// A fresh directory under /tmp, removed with all it holds at the end.
class TempDir {
 public:
  explicit TempDir(const char* prefix = "qelvo-test") {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (value non-null) or unsets an environment variable; the old state
// comes back at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Polls cond until it holds or the bound passes; for conditions no message
// announces. A passing test never waits for the bound.
inline bool WaitUntil(const std::function<bool()>& cond, Millis bound = kTestWait) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return cond();
    snooze(1000);
  }
}

// A synchronous ping: once answered, the looper has handled everything
// queued before it.
inline status_t Ping(const BMessenger& to, bigtime_t bound = kBound) {
  BMessage ping(kBarrier), reply;
  return to.SendMessage(&ping, &reply, bound, bound);
}

// Waits until the looper has handled everything queued before this call;
// false when it did not answer (it has gone, or the bound passed).
inline bool Barrier(const BMessenger& to, bigtime_t bound = kBound) { return Ping(to, bound) == B_OK; }
inline bool Barrier(BLooper* looper, bigtime_t bound = kBound) { return Barrier(BMessenger(looper), bound); }

// The same for a looper that may have quit meanwhile: true when it answered
// or is gone (which also means it handled the queue).
inline bool ReachedOrGone(const BMessenger& to, bigtime_t bound = kBound) {
  const status_t st = Ping(to, bound);
  return st == B_OK || st == B_BAD_PORT_ID;
}

// Waits (bounded) until the looper behind to has ended.
inline bool WaitUntilGone(const BMessenger& to, Millis bound = kTestWait) {
  return WaitUntil([&] { return !to.IsValid(); }, bound);
}

// Holds a looper's lock for a scope.
class Locked {
 public:
  explicit Locked(BLooper* looper) : looper_(looper) { looper_->Lock(); }
  ~Locked() { looper_->Unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  BLooper* looper_;
};

// Runs f with looper locked and returns what f returns.
template <class F>
auto WithLock(BLooper* looper, F&& f) -> decltype(f()) {
  Locked hold(looper);
  return f();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// UCS-2 big-endian bytes of text.
inline std::string Ucs2(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out += static_cast<char>(c >> 8);
    out += static_cast<char>(c & 0xFF);
  }
  return out;
}

}  // namespace qvtest
