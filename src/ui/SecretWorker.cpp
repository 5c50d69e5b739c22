/*
 * Runs one thread that takes jobs off a queue, gives each to KeepSecret and sends the result to
 * the window. The queue and stopping_ are shared under lock_, and ready_ wakes the thread when
 * either changes.
 */
#include "ui/SecretWorker.h"

#include <cstring>

#include "platform/app/BMessage.h"

namespace {

void Wipe(std::string* secret) {
  // Unlike memset, explicit_bzero is not dropped by the optimizer when the bytes are not read
  // again.
  if (!secret->empty()) explicit_bzero(secret->data(), secret->size());
  secret->clear();
}

}  // namespace

SecretWorker::SecretWorker(SecretStore* store, BMessenger window)
    : store_(store), window_(window), thread_([this] { Work(); }) {}

SecretWorker::~SecretWorker() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    for (Job& job : jobs_) Wipe(&job.secret);
    jobs_.clear();
  }
  ready_.notify_one();
  // The thread may be inside the store rather than waiting on ready_, so that wait has to end
  // before the join.
  if (store_) store_->CancelWaits();
  thread_.join();
}

void SecretWorker::Keep(const char* key, const char* secret) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.push_back({key ? key : "", secret ? secret : ""});
  }
  ready_.notify_one();
}

void SecretWorker::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> hold(lock_);
      ready_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Called without lock_, so Keep can go on queueing while the store takes its time.
    SecretAnswer answer = KeepSecret(store_, job.key.c_str(), job.secret.c_str());
    Wipe(&job.secret);
    BMessage reply(kAnswer);
    reply.AddString("key", job.key.c_str());
    reply.AddInt32("answer", static_cast<int32>(answer));
    // The window's queue may be full; it may also be waiting in our
    // destructor, which a send without end would never let finish.
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) return;
      }
      // Each try waits at most 100 ms, then stopping_ is looked at again; any result but a timeout
      // ends the tries.
      if (window_.SendMessage(&reply, static_cast<BHandler*>(nullptr), bigtime_t{100000}) != B_TIMED_OUT) break;
    }
  }
}
