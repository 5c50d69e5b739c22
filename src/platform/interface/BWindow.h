// A window: a looper whose views and their state live on its own thread and
// change only there, or on another thread that holds its lock. Shown on a
// display, it hands every change to it in order and never waits for it; what
// the user does there arrives as messages on the window's thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/BLooper.h"
#include "platform/interface/BRect.h"
#include "platform/interface/InterfaceDefs.h"

class BView;
class DisplayQueue;
struct DisplayChange;

class BWindow : public BLooper {
 public:
  // frame is the content area in screen coordinates.
  BWindow(BRect frame, const char* title, window_type type, uint32 flags,
          uint32 workspace = B_CURRENT_WORKSPACE);
  // Runs on the window's thread once the looper has quit; deletes the views.
  ~BWindow() override;

  thread_id Run() override;
  // The first Show starts the looper; later ones only show it again.
  virtual void Show();
  virtual void Hide();
  bool IsHidden() const { return hidden_; }

  void SetTitle(const char* title);
  const char* Title() const { return title_.c_str(); }
  // Asks the desktop to show text in a notification headed by the title;
  // a click on it brings the window up. Nothing happens without a display
  // or a notification service.
  void Notify(const char* text);
  window_type Type() const { return type_; }
  uint32 Flags() const { return flags_; }
  uint32 Workspaces() const { return workspace_; }

  // Whether the user works in this window now (the display says so).
  bool IsActive() const { return active_; }
  // Called on the window's thread when the display activates or leaves it.
  virtual void WindowActivated(bool active);
  // Brings the window before the user (in one main window: its page). Any
  // thread may ask: the window does it on its own. Before the first Show,
  // it comes before the user when shown.
  void Activate() { PostMessage(B_WINDOW_ACTIVATE_NOTICE); }
  // Marks the window's icon with what it has had while not active; attention
  // asks the desktop to draw the user's eye to it (once per call).
  void SetActivityMark(activity_mark mark, bool attention = false);
  activity_mark ActivityMark() const { return activity_; }

  BRect Frame() const { return frame_; }
  BRect Bounds() const { return BRect(0, 0, frame_.Width(), frame_.Height()); }
  void MoveTo(float x, float y);
  void MoveTo(BPoint where) { MoveTo(where.x, where.y); }
  // Kept inside the size limits; the views follow by their resizing modes and
  // FrameResized is called later on the window's thread.
  void ResizeTo(float width, float height);
  void SetSizeLimits(float minWidth, float maxWidth, float minHeight, float maxHeight);
  void GetSizeLimits(float* minWidth, float* maxWidth, float* minHeight, float* maxHeight) const;

  // The window takes the view; its frame is in window coordinates.
  void AddChild(BView* child);
  bool RemoveChild(BView* child);
  int32 CountChildren() const;
  BView* ChildAt(int32 index) const;
  BView* FindView(const char* name) const;
  BView* CurrentFocus() const { return focus_; }

  // Called on the window's thread after its size changed (the user resized it,
  // or ResizeTo); the views have already followed their resizing modes.
  virtual void FrameResized(float width, float height);
  virtual void FrameMoved(BPoint origin);
  // The close box posts B_QUIT_REQUESTED: the window quits only if this agrees.
  bool QuitRequested() override;
  void Quit() override;
  // Handles the display's messages (see InterfaceDefs.h), then as a looper.
  void DispatchMessage(BMessage* message, BHandler* handler) override;
  void MessageReceived(BMessage* message) override;

  // Kit-internal: the id the display knows this window by (unique, > 0).
  int32 DisplayId() const { return id_; }
  // Kit-internal: the id of the window whose thread this is, -1 when none.
  static int32 DisplayIdForThread(thread_id thread);
  // Kit-internal: asks every window to send itself to a newly installed display.
  static void NotifyDisplayAttached();

 private:
  // Activate, on the window's own thread.
  void ActivateNow();
  friend class BView;
  bool HandleKitMessage(BMessage* message);
  void Emit(DisplayChange&& change);
  bool IsOnDisplay() const { return queue_ != nullptr; }
  void ConnectDisplay();
  void EmitFrame();
  void ApplySize(float width, float height);
  BView* ViewById(int32 id) const;
  void SetFocus(BView* view, bool focus);
  void ForgetView(const BView* view);

  int32 id_;
  std::string title_;
  window_type type_;
  uint32 flags_;
  uint32 workspace_;
  BRect frame_;
  float minWidth_ = 0, maxWidth_ = 1e9f, minHeight_ = 0, maxHeight_ = 1e9f;
  bool hidden_ = true;
  bool active_ = false;
  bool activateWhenShown_ = false;
  activity_mark activity_ = B_NO_ACTIVITY;
  bool everShown_ = false;
  bool destroying_ = false;
  BView* top_;  // holds the window's children; covers the window
  BView* focus_ = nullptr;
  std::shared_ptr<DisplayQueue> queue_;  // set while shown on a display
  std::atomic<thread_id> runThread_{-1};  // readable from other threads
};
