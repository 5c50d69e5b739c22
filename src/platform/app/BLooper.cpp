#include "platform/app/BLooper.h"

#include <algorithm>
#include <optional>
#include <set>

#include "platform/app/BMessenger.h"
#include "platform/app/ReplySlot.h"

namespace {
// Never destroyed: looper threads may still end while the process exits.
std::mutex& g_loopersLock = *new std::mutex;
std::set<BLooper*>& g_loopers = *new std::set<BLooper*>;
}  // namespace

BLooper::BLooper(const char* name, int32 priority, int32 capacity)
    : BHandler(name), port_(std::make_shared<LooperPort>(capacity)), priority_(priority) {
  port_->looper = this;
  AddHandler(this);
  std::lock_guard<std::mutex> g(g_loopersLock);
  g_loopers.insert(this);
}

BLooper::~BLooper() {
  {
    std::lock_guard<std::mutex> g(g_loopersLock);
    g_loopers.erase(this);
  }
  ClosePort();
  for (BHandler* h : handlers_) h->looper_ = nullptr;
}

thread_id BLooper::Run() {
  if (thread_ >= 0) return B_BAD_VALUE;
  thread_ = spawn_thread(LoopEntry, Name(), priority_, this);
  if (thread_ < 0) return thread_;
  port_->SetOwner(thread_);
  // The looper may quit and be gone as soon as its thread runs.
  const thread_id id = thread_;
  resume_thread(id);
  return id;
}

int32 BLooper::LoopEntry(void* data) {
  static_cast<BLooper*>(data)->Loop();
  return 0;
}

void BLooper::Loop() {
  // Routed lines wake their loopers once this one has nothing more queued
  // (or holds many): a run of lines costs each of them one wake-up.
  BWakeBatch wakes;
  while (!quitting_.load()) DispatchQueued(true);
  wakes.Flush();
  Lock();
  ClosePort();
  delete this;
}

void BLooper::DispatchEntry(BMessage* message, BHandler* handler) {
  Lock();
  if (handler && !HasHandler(handler)) handler = nullptr;  // detached meanwhile
  BMessage* outer = current_;
  current_ = message;
  DispatchMessage(message, handler ? handler : this);
  current_ = outer;
  // An unanswered synchronous send is released here, not when the message dies.
  if (auto slot = message->TakeReplySlot()) slot->Complete(B_OK, BMessage(B_NO_REPLY));
  Unlock();
}

bool BLooper::DispatchQueued(bool wait) {
  constexpr int32 kMostHeldWakes = 256;
  if (quitting_.load()) return false;
  // About to sleep: what this thread holds back goes first.
  if (wait && port_->queued.load() == 0) BWakeBatch::Flush();
  port_->TakeAll(&batch_, wait);
  {
    // A loop run elsewhere wakes what its run of messages posted after it.
    std::optional<BWakeBatch> own;
    if (!wait) own.emplace();
    while (!batch_.empty() && !quitting_.load()) {
      LooperPort::Entry entry = std::move(batch_.front());
      batch_.pop_front();
      port_->Handled();
      DispatchEntry(&entry.message, entry.handler);
      if (BWakeBatch::Held() >= kMostHeldWakes) BWakeBatch::Flush();
    }
  }
  if (!quitting_.load()) return true;
  for (auto& e : batch_)
    if (auto slot = e.message.TakeReplySlot()) slot->Complete(B_BAD_PORT_ID, BMessage());
  batch_.clear();
  return false;
}

bool BLooper::DispatchQueuedHere() {
  if (thread_ >= 0) return true;
  // Meanwhile the calling thread counts as the looper's own: a Quit ends it
  // after the message, and its posts to itself never wait for room.
  thread_ = find_thread(nullptr);
  port_->SetOwner(thread_);
  DispatchQueued();
  if (quitting_.load()) {
    Lock();
    ClosePort();
    delete this;
    return false;
  }
  port_->SetOwner(-1);
  thread_ = -1;
  return true;
}

void BLooper::ClosePort() { port_->Close(); }

void BLooper::Quit() {
  bool ownThread = thread_ >= 0 && find_thread(nullptr) == thread_;
  if (thread_ < 0) {
    // Never ran: nobody else can be inside it.
    ClosePort();
    while (IsLocked()) Unlock();
    delete this;
    return;
  }
  if (ownThread) {
    quitting_.store(true);  // the loop ends after the current message
    return;
  }
  // Another thread: stop taking messages and wake the loop while we still
  // hold the lock (the loop takes it before it deletes the looper), then let
  // go of every level of it. Giving up the lock is the last touch: the
  // looper may be gone right after.
  RequestEnd();
  std::unique_lock<std::mutex> g(lockMutex_);
  if (lockOwner_ == find_thread(nullptr)) {
    lockOwner_ = -1;
    lockCount_ = 0;
    lockFree_.notify_all();
  }
}

void BLooper::RequestEnd() {
  std::shared_ptr<LooperPort> port = port_;
  quitting_.store(true);
  port->Wake();
}

int32 BLooper::EndAllLoopersExcept(const BLooper* keep) {
  std::lock_guard<std::mutex> g(g_loopersLock);
  int32 n = 0;
  for (BLooper* l : g_loopers)
    if (l != keep && l->thread_ >= 0) {
      l->RequestEnd();
      ++n;
    }
  return n;
}

bool BLooper::QuitRequested() { return true; }

status_t BLooper::PostMessage(uint32 what) {
  BMessage m(what);
  return PostMessage(&m);
}

status_t BLooper::PostMessage(BMessage* message, BHandler* handler) {
  if (!message) return B_BAD_VALUE;
  if (quitting_.load()) return B_BAD_PORT_ID;
  // Hold the queue: the looper may end and go as soon as the message is in.
  std::shared_ptr<LooperPort> port = port_;
  return port->Push(*message, handler, B_INFINITE_TIMEOUT);
}

status_t BLooper::PostMessage(BMessage&& message, BHandler* handler) {
  if (quitting_.load()) return B_BAD_PORT_ID;
  std::shared_ptr<LooperPort> port = port_;
  return port->Push(std::move(message), handler, B_INFINITE_TIMEOUT);
}

status_t BLooper::PostDelayed(BMessage* message, bigtime_t delay, BHandler* handler) {
  if (!message) return B_BAD_VALUE;
  if (quitting_.load()) return B_BAD_PORT_ID;
  std::shared_ptr<LooperPort> port = port_;
  return port->PushAt(*message, handler, system_time() + (delay > 0 ? delay : 0));
}

void BLooper::DispatchMessage(BMessage* message, BHandler* handler) {
  if (message->what == B_QUIT_REQUESTED && (handler == this || handler == nullptr)) {
    if (QuitRequested()) Quit();
    return;
  }
  (handler ? handler : this)->MessageReceived(message);
}

bool BLooper::Lock() {
  thread_id self = find_thread(nullptr);
  std::unique_lock<std::mutex> g(lockMutex_);
  if (lockOwner_ == self) {
    ++lockCount_;
    return true;
  }
  lockFree_.wait(g, [&] { return lockOwner_ < 0; });
  lockOwner_ = self;
  lockCount_ = 1;
  return true;
}

void BLooper::Unlock() {
  std::unique_lock<std::mutex> g(lockMutex_);
  if (lockOwner_ != find_thread(nullptr) || lockCount_ <= 0) return;
  if (--lockCount_ == 0) {
    lockOwner_ = -1;
    lockFree_.notify_one();  // under the mutex: the looper may go once it is free
  }
}

bool BLooper::IsLocked() const {
  std::lock_guard<std::mutex> g(lockMutex_);
  return lockOwner_ == find_thread(nullptr);
}

void BLooper::AddHandler(BHandler* handler) {
  if (!handler || HasHandler(handler)) return;
  handlers_.push_back(handler);
  handler->looper_ = this;
}

bool BLooper::RemoveHandler(BHandler* handler) {
  auto it = std::find(handlers_.begin(), handlers_.end(), handler);
  if (it == handlers_.end() || handler == this) return false;
  handlers_.erase(it);
  handler->looper_ = nullptr;
  return true;
}

bool BLooper::HasHandler(const BHandler* handler) const {
  return std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end();
}
