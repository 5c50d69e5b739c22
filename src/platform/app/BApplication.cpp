#include "platform/app/BApplication.h"

#include "platform/app/LooperPort.h"

BApplication* be_app = nullptr;
BMessenger be_app_messenger;

BApplication::BApplication(const char* signature)
    : BLooper("application", B_NORMAL_PRIORITY), signature_(signature ? signature : "") {
  be_app = this;
  be_app_messenger = BMessenger(this);
}

BApplication::~BApplication() {
  ClosePort();
  if (be_app == this) {
    be_app = nullptr;
    be_app_messenger = BMessenger();
  }
}

void BApplication::SetEventLoop(BEventLoop* loop) { loop_ = loop; }

thread_id BApplication::Run() {
  runThread_ = find_thread(nullptr);
  auto port = Port();
  if (loop_)
    port->SetOwner(runThread_, [loop = loop_] { loop->Wake(); });
  else
    port->SetOwner(runThread_);
  if (loop_) {
    loop_->Wake();  // messages posted before Run
    loop_->Run(this);
  } else {
    while (DispatchQueued(true)) {
    }
  }
  ClosePort();
  // Windows still open end now, without asking; then nothing of ours runs.
  EndAllLoopersExcept(this);
  wait_for_all_threads(10 * 1000 * 1000);
  return runThread_;
}

bool BApplication::DispatchPending() { return DispatchQueued(); }

void BApplication::Quit() {
  // The loop that Run drives notices the flag; the object lives on until
  // its owner destroys it.
  RequestEnd();
  if (loop_) loop_->Wake();
}

bool BApplication::QuitRequested() { return true; }
