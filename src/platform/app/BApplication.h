// The application: a looper whose loop runs on the thread that calls Run
// (the main thread). A display may take over that loop (its own event loop),
// as long as it dispatches the application's messages when woken.
#pragma once

#include "platform/app/BLooper.h"
#include "platform/app/BMessenger.h"

class BApplication;

// What a display provides to run the application's loop.
class BEventLoop {
 public:
  virtual ~BEventLoop() = default;
  // Runs on the calling thread; calls app->DispatchPending() after every
  // Wake and returns once that answers false (the application quits).
  virtual void Run(BApplication* app) = 0;
  // Thread-safe: messages wait in the application's queue.
  virtual void Wake() = 0;
};

class BApplication : public BLooper {
 public:
  explicit BApplication(const char* signature);
  ~BApplication() override;

  // Runs the loop on the calling thread until the application quits; then
  // ends every window that is still open and waits for their threads.
  thread_id Run() override;
  void Quit() override;
  bool QuitRequested() override;

  const char* Signature() const { return signature_.c_str(); }

  // Before Run: hand the loop to a display.
  void SetEventLoop(BEventLoop* loop);
  BEventLoop* EventLoop() const { return loop_; }
  // Dispatches what is queued; false once the application quits.
  bool DispatchPending();

 private:
  std::string signature_;
  BEventLoop* loop_ = nullptr;
  thread_id runThread_ = -1;
};

extern BApplication* be_app;
extern BMessenger be_app_messenger;
