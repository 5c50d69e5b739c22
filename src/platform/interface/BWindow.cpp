/*
 * Keeps a window's state and view tree, and mirrors them to a display through a queue. Until a
 * queue exists, setters change only the members; ConnectDisplay then sends the whole state at
 * once, and later changes go out one by one through Emit. Input from the display comes back as
 * messages that HandleKitMessage turns into state changes, hook calls or calls on a view. A
 * process-wide set of windows, guarded by one lock, lets other threads find a window's id by
 * thread or tell all windows of a new display.
 */
#include "platform/interface/BWindow.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "platform/interface/BDisplay.h"
#include "platform/interface/BView.h"
#include "platform/interface/DisplayChange.h"
#include "platform/interface/DisplayQueue.h"
#include "platform/app/LooperPort.h"

namespace {
// Never destroyed: window threads may still end while the process exits.
std::mutex& g_windowsLock = *new std::mutex;
std::set<BWindow*>& g_windows = *new std::set<BWindow*>;
// Ids start at 1, which leaves -1 free to mean no window in DisplayIdForThread.
std::atomic<int32> g_nextWindowId{1};
}  // namespace

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags, uint32 workspace)
    : BLooper(title, B_DISPLAY_PRIORITY),
      id_(g_nextWindowId.fetch_add(1)),
      title_(title ? title : ""),
      type_(type),
      flags_(flags),
      workspace_(workspace),
      frame_(frame),
      top_(new BView(BRect(0, 0, frame.Width(), frame.Height()), "", B_FOLLOW_ALL_SIDES, 0)) {
  top_->AttachTo(this);
  std::lock_guard<std::mutex> g(g_windowsLock);
  // Registered last, because other threads may read id_, runThread_ and the port as soon as the
  // lock is free.
  g_windows.insert(this);
}

BWindow::~BWindow() {
  {
    std::lock_guard<std::mutex> g(g_windowsLock);
    // Leaves the set before anything is torn down, so a walk over g_windows under the lock can't
    // meet a half-destroyed window.
    g_windows.erase(this);
  }
  // From here Emit and ConnectDisplay do nothing, so views deleted below can't send changes or
  // reconnect. WindowGone therefore goes straight to the queue, as its last change from this
  // window.
  destroying_ = true;
  if (queue_) {
    queue_->Push(DisplayChange(DisplayChange::WindowGone));
    queue_.reset();
  }
  focus_ = nullptr;
  delete top_;
}

int32 BWindow::DisplayIdForThread(thread_id thread) {
  std::lock_guard<std::mutex> g(g_windowsLock);
  for (BWindow* w : g_windows)
    if (w->runThread_.load() == thread) return w->id_;
  return -1;
}

thread_id BWindow::Run() {
  thread_id thread = BLooper::Run();
  // On failure runThread_ keeps -1, and the caller gets the negative result.
  if (thread >= 0) runThread_.store(thread);
  return thread;
}

void BWindow::NotifyDisplayAttached() {
  std::vector<std::shared_ptr<LooperPort>> ports;
  {
    std::lock_guard<std::mutex> g(g_windowsLock);
    // The shared ports are gathered under the lock but used after it is released; each stays valid
    // even if its window is deleted in between.
    for (BWindow* w : g_windows) ports.push_back(w->Port());
  }
  // A window that never ran connects when first shown; one that runs picks
  // the notice up on its own thread.
  BMessage notice(B_DISPLAY_ATTACHED);
  for (auto& port : ports) port->Push(notice, nullptr, 0);
}

void BWindow::Emit(DisplayChange&& change) {
  // A change made without a queue is dropped without loss of state: the member already holds the
  // new value, and ConnectDisplay reads it later.
  if (queue_ && !destroying_) queue_->Push(std::move(change));
}

void BWindow::ConnectDisplay() {
  // Being connected already makes this a no-op, so a repeated B_DISPLAY_ATTACHED doesn't create
  // the window twice.
  if (queue_ || destroying_) return;
  std::shared_ptr<BDisplay> display = BDisplay::Current();
  // activateWhenShown_ stays set here, so the request survives until a display is there.
  if (!display) return;
  queue_ = std::make_shared<DisplayQueue>(id_, display);
  DisplayChange create(DisplayChange::WindowCreate);
  create.text = title_;
  create.rect = frame_;
  create.port = Port();
  // WindowCreate goes first, since everything after it refers to this window; the views precede
  // the focus, which names one of them by id.
  queue_->Push(std::move(create));
  DisplayChange limits(DisplayChange::WindowLimits);
  limits.rect = BRect(minWidth_, minHeight_, maxWidth_, maxHeight_);
  queue_->Push(std::move(limits));
  std::vector<DisplayChange> views;
  // top_ itself is never described: the display is told only of its children and what lies below
  // them.
  for (int32 i = 0; i < top_->CountChildren(); ++i) top_->ChildAt(i)->DescribeTree(&views);
  for (auto& c : views) queue_->Push(std::move(c));
  if (focus_) queue_->Push(DisplayChange(DisplayChange::ViewFocus, focus_->ViewId()));
  if (activity_ != B_NO_ACTIVITY) {
    // flag stays false, so connecting restores the mark without asking for the user's attention
    // again.
    DisplayChange mark(DisplayChange::WindowActivity);
    mark.index = activity_;
    queue_->Push(std::move(mark));
  }
  if (!hidden_) queue_->Push(DisplayChange(DisplayChange::WindowShow));
  if (!hidden_ && activateWhenShown_) queue_->Push(DisplayChange(DisplayChange::WindowActivate));
  activateWhenShown_ = false;
}

void BWindow::ActivateNow() {
  if (!everShown_) {
    activateWhenShown_ = true;
    return;
  }
  Emit(DisplayChange(DisplayChange::WindowActivate));
}

void BWindow::Show() {
  if (!hidden_) return;
  hidden_ = false;
  if (!everShown_) {
    everShown_ = true;
    // Connecting comes before Run, so queue_ is set on the calling thread before the window's own
    // thread starts to use it.
    ConnectDisplay();
    Run();
    return;
  }
  Emit(DisplayChange(DisplayChange::WindowShow));
}

void BWindow::Hide() {
  if (hidden_) return;
  hidden_ = true;
  Emit(DisplayChange(DisplayChange::WindowHide));
}

void BWindow::SetTitle(const char* title) {
  title_ = title ? title : "";
  DisplayChange c(DisplayChange::WindowTitle);
  c.text = title_;
  Emit(std::move(c));
}

void BWindow::SetActivityMark(activity_mark mark, bool attention) {
  // A repeated mark is dropped unless attention is asked for, which must reach the display on each
  // call.
  if (mark == activity_ && !attention) return;
  activity_ = mark;
  DisplayChange c(DisplayChange::WindowActivity);
  c.index = mark;
  c.flag = attention;
  Emit(std::move(c));
}

void BWindow::WindowActivated(bool active) { (void)active; }

void BWindow::Notify(const char* text) {
  DisplayChange c(DisplayChange::WindowNotify);
  c.text = text ? text : "";
  Emit(std::move(c));
}

void BWindow::EmitFrame() {
  DisplayChange c(DisplayChange::WindowFrame);
  c.rect = frame_;
  Emit(std::move(c));
}

void BWindow::MoveTo(float x, float y) {
  frame_.OffsetTo(x, y);
  EmitFrame();
}

void BWindow::ResizeTo(float width, float height) {
  // std::clamp needs its lower bound not to exceed the upper one, hence the std::max. With limits
  // 300 and 200 both bounds become 300, so the minimum wins.
  width = std::clamp(width, minWidth_, std::max(minWidth_, maxWidth_));
  height = std::clamp(height, minHeight_, std::max(minHeight_, maxHeight_));
  if (width == frame_.Width() && height == frame_.Height()) return;
  ApplySize(width, height);
  EmitFrame();
  // Posted rather than called, so FrameResized runs later on the window's thread whichever thread
  // resized it. The notice carries no size: its handler reads the frame as it is by then.
  PostMessage(B_WINDOW_RESIZE_NOTICE);
}

// Sends nothing to the display, which lets ResizeTo add EmitFrame while a resize that came from
// the display isn't echoed back.
void BWindow::ApplySize(float width, float height) {
  frame_.right = frame_.left + width;
  frame_.bottom = frame_.top + height;
  top_->ResizeTo(width, height);
}

// The present frame isn't clamped anew; the limits take effect at the next resize.
void BWindow::SetSizeLimits(float minWidth, float maxWidth, float minHeight, float maxHeight) {
  minWidth_ = minWidth;
  maxWidth_ = maxWidth;
  minHeight_ = minHeight;
  maxHeight_ = maxHeight;
  DisplayChange c(DisplayChange::WindowLimits);
  c.rect = BRect(minWidth_, minHeight_, maxWidth_, maxHeight_);
  Emit(std::move(c));
}

void BWindow::GetSizeLimits(float* minWidth, float* maxWidth, float* minHeight,
                            float* maxHeight) const {
  if (minWidth) *minWidth = minWidth_;
  if (maxWidth) *maxWidth = maxWidth_;
  if (minHeight) *minHeight = minHeight_;
  if (maxHeight) *maxHeight = maxHeight_;
}

void BWindow::AddChild(BView* child) { top_->AddChild(child); }

bool BWindow::RemoveChild(BView* child) { return top_->RemoveChild(child); }

int32 BWindow::CountChildren() const { return top_->CountChildren(); }

BView* BWindow::ChildAt(int32 index) const { return top_->ChildAt(index); }

BView* BWindow::FindView(const char* name) const {
  // Starts at the children, so top_, which the window made for itself, is not tried by name.
  for (int32 i = 0; i < top_->CountChildren(); ++i)
    if (BView* v = top_->ChildAt(i)->FindView(name)) return v;
  return nullptr;
}

BView* BWindow::ViewById(int32 id) const { return const_cast<BView*>(top_->FindById(id)); }

// view must not be null when focus is true. Giving up the focus counts only for the view that
// holds it, and is not sent to the display.
void BWindow::SetFocus(BView* view, bool focus) {
  if (focus) {
    if (focus_ == view) return;
    focus_ = view;
    Emit(DisplayChange(DisplayChange::ViewFocus, view->ViewId()));
  } else if (focus_ == view) {
    focus_ = nullptr;
  }
}

void BWindow::ForgetView(const BView* view) {
  // Walks from the focused view up through its parents, because a view that goes takes its subtree
  // along: forgetting a container also clears a focus two levels inside it.
  for (const BView* v = focus_; v; v = v->Parent())
    if (v == view) {
      focus_ = nullptr;
      return;
    }
}

void BWindow::FrameResized(float width, float height) {
  (void)width;
  (void)height;
}

void BWindow::FrameMoved(BPoint origin) { (void)origin; }

bool BWindow::QuitRequested() { return true; }

void BWindow::Quit() {
  // The display drops the window at once; the looper ends on its own thread.
  if (!hidden_) Emit(DisplayChange(DisplayChange::WindowHide));
  BLooper::Quit();
}

// True means the message is used up, even when a field is missing or nothing changed, so the
// looper never sees it.
bool BWindow::HandleKitMessage(BMessage* message) {
  switch (message->what) {
    case B_WINDOW_RESIZED: {
      int32 w = 0, h = 0;
      if (message->FindInt32("width", &w) != B_OK || message->FindInt32("height", &h) != B_OK)
        return true;
      float width = std::clamp<float>(w, minWidth_, std::max(minWidth_, maxWidth_));
      float height = std::clamp<float>(h, minHeight_, std::max(minHeight_, maxHeight_));
      if (width == frame_.Width() && height == frame_.Height()) return true;
      // The display already has this size: only the views follow.
      ApplySize(width, height);
      FrameResized(width, height);
      return true;
    }
    case B_WINDOW_MOVED: {
      int32 x = 0, y = 0;
      if (message->FindInt32("x", &x) != B_OK || message->FindInt32("y", &y) != B_OK) return true;
      // No EmitFrame here: the display reported this position itself.
      frame_.OffsetTo(static_cast<float>(x), static_cast<float>(y));
      FrameMoved(frame_.LeftTop());
      return true;
    }
    case B_WINDOW_RESIZE_NOTICE:
      FrameResized(frame_.Width(), frame_.Height());
      return true;
    case B_WINDOW_ACTIVATE_NOTICE:
      ActivateNow();
      return true;
    case B_CONTROL_INVOKED:
    case B_CONTROL_TAB:
    case B_LIST_SELECTED:
    case B_LIST_INVOKED:
    case B_LIST_TOOLTIP:
    case B_TABLE_SORT:
    case B_TABLE_INVOKED: {
      int32 id = -1;
      if (message->FindInt32("view", &id) != B_OK) return true;
      // Views are named by id, not by pointer, as one may be gone by the time its message is
      // handled; an unknown id is ignored.
      if (BView* view = ViewById(id)) view->HandleDisplayMessage(message);
      return true;
    }
    case B_WINDOW_ACTIVATED: {
      bool active = false;
      // Reports that repeat the present state are swallowed, so WindowActivated runs only on a
      // real change.
      if (message->FindBool("active", &active) != B_OK || active == active_) return true;
      active_ = active;
      WindowActivated(active);
      return true;
    }
    case B_DISPLAY_ATTACHED:
      // A window not yet shown stays unconnected; its first Show connects it.
      if (everShown_) ConnectDisplay();
      return true;
    default:
      return false;
  }
}

void BWindow::DispatchMessage(BMessage* message, BHandler* handler) {
  if (HandleKitMessage(message)) return;
  BLooper::DispatchMessage(message, handler);
}

void BWindow::MessageReceived(BMessage* message) {
  // Reached when a subclass's DispatchMessage passed the message on elsewhere.
  if (HandleKitMessage(message)) return;
  BLooper::MessageReceived(message);
}
