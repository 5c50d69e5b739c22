// A thread with a message queue. Messages are dispatched one at a time, in
// the order queued, on the looper's own thread, with the looper locked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app/BHandler.h"
#include "platform/app/LooperPort.h"

constexpr int32 B_LOOPER_PORT_DEFAULT_CAPACITY = 0;  // unbounded

class BLooper : public BHandler {
 public:
  explicit BLooper(const char* name = nullptr, int32 priority = B_NORMAL_PRIORITY,
                   int32 capacity = B_LOOPER_PORT_DEFAULT_CAPACITY);
  // Only the looper itself deletes a looper that runs (see Quit).
  ~BLooper() override;

  // Starts the looper's thread.
  virtual thread_id Run();
  // Ends the looper without asking QuitRequested and deletes it. On the
  // looper's own thread it takes effect when the current message is done;
  // from another thread (which must hold the lock) the lock is given up and
  // the looper ends on its own thread; no later call may touch the object.
  // A looper that never ran is deleted at once.
  virtual void Quit();
  // Asked when a B_QUIT_REQUESTED arrives; true lets the looper quit.
  virtual bool QuitRequested();

  // Queue a copy for the preferred handler (the looper) or for a handler of
  // this looper. Waits for room when the queue is full; B_BAD_PORT_ID once
  // the looper has begun to quit.
  status_t PostMessage(uint32 what);
  status_t PostMessage(BMessage* message, BHandler* handler = nullptr);
  // Queues the message itself (with what it carries along, see BMessage.h).
  status_t PostMessage(BMessage&& message, BHandler* handler = nullptr);
  // Queues a copy that is handled once delay microseconds have passed (in
  // deadline order, after what is queued by then). Never waits for room;
  // dropped if the looper quits first. B_BAD_PORT_ID once quitting. A loop
  // run elsewhere (the application's) sees a due post at its next wake-up.
  status_t PostDelayed(BMessage* message, bigtime_t delay, BHandler* handler = nullptr);

  // Runs for every message before any handler; the default hands
  // B_QUIT_REQUESTED to QuitRequested and the rest to the handler's
  // MessageReceived.
  virtual void DispatchMessage(BMessage* message, BHandler* handler);

  // Recursive for the thread that holds it.
  bool Lock();
  void Unlock();
  bool IsLocked() const;  // by the calling thread

  void AddHandler(BHandler* handler);
  bool RemoveHandler(BHandler* handler);
  bool HasHandler(const BHandler* handler) const;

  // The message being dispatched, on the looper's thread (null between).
  BMessage* CurrentMessage() const { return current_; }
  // On the looper's thread: whether messages are queued behind the current
  // one (due ones; delayed posts not yet due do not count).
  bool MessagesWaiting() const { return !batch_.empty() || port_->queued.load() > 0; }

  thread_id Thread() const { return thread_; }
  int32 Priority() const { return priority_; }
  bool IsQuitting() const { return quitting_.load(); }

  // For a looper that never ran (a test may drive one so): handles what is
  // queued and due now on the calling thread, as its own loop would take it
  // at a wake-up. False once it has quit meanwhile: it is deleted then. Does
  // nothing to a looper that runs.
  bool DispatchQueuedHere();

  // Kit-internal.
  std::shared_ptr<LooperPort> Port() const { return port_; }
  // Asks every running looper but one to end without QuitRequested (used
  // when the application ends); returns how many were asked.
  static int32 EndAllLoopersExcept(const BLooper* keep);

 protected:
  // Takes every message queued (with wait, sleeping first until there is
  // one) and dispatches them in order; false once quitting. Every loop runs
  // on it: the looper's own thread, and loops that run elsewhere (such as
  // the application's on the main thread). Messages left when the looper
  // quits are dropped; their synchronous senders fail.
  bool DispatchQueued(bool wait = false);
  // Handles one entry; kit-internal.
  void DispatchEntry(BMessage* message, BHandler* handler);
  // Kit-internal: closes the queue, failing waiting senders.
  void ClosePort();
  // Sets the quit flag and wakes the loop; needs no lock.
  void RequestEnd();

 private:
  static int32 LoopEntry(void* data);
  void Loop();

  std::shared_ptr<LooperPort> port_;
  int32 priority_;
  thread_id thread_ = -1;
  std::atomic<bool> quitting_{false};
  std::vector<BHandler*> handlers_;
  BMessage* current_ = nullptr;
  std::deque<LooperPort::Entry> batch_;  // what one wake-up took; the loop's thread only

  mutable std::mutex lockMutex_;
  std::condition_variable lockFree_;
  thread_id lockOwner_ = -1;
  int32 lockCount_ = 0;
};
