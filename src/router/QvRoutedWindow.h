// What the router needs of a conversation window, without knowing the
// window classes: its target, looked up from the server window's thread, and
// the closing handshake that keeps a registered window alive until the
// router has let go of it.
#pragma once

#include <strings.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "core/CaseMapping.h"
#include "core/QelvoEvents.h"
#include "platform/app/BMessage.h"
#include "platform/app/BMessenger.h"
#include "platform/interface/BWindow.h"
#include "platform/text/Utf8.h"

// A target (a channel or a nick) holds at most 127 bytes and its NUL.
inline constexpr size_t QV_TARGET_BYTES = 128;

class QvRoutedWindow : public BWindow {
 public:
  using BWindow::BWindow;

  // The target buffer itself (QV_TARGET_BYTES long); only the window's own
  // thread may read it directly, since a query window renames itself.
  virtual char* GetTarget() = 0;

  // Any thread: compares with the target as it is, old name or new, never
  // half renamed, folded as the server folds names.
  bool TargetEquals(const char* name, CaseMapping mapping = CaseMapping::kRfc1459) {
    if (!name) return false;
    std::lock_guard<std::mutex> g(targetLock_);
    return FoldEquals(mapping, GetTarget(), name);
  }
  // Any thread: a copy of the target, cut to size.
  void CopyTarget(char* out, size_t size) {
    if (!out || size == 0) return;
    std::lock_guard<std::mutex> g(targetLock_);
    CopyCut(out, size, GetTarget());
  }

  // The registry holds a plain pointer, so a registered window must not be
  // destroyed behind the router's back. The router marks a window registered
  // when it adds it (before Show) and calls Released() once it has dropped it.
  void SetRegistered(bool registered) {
    if (registered)
      state_.fetch_or(kRegistered);
    else
      state_.fetch_and(~kRegistered);
  }
  bool IsRegistered() const {
    int32 s = state_.load();
    return (s & kRegistered) && !(s & kReleased);
  }

  // The closing flag: the router closes the window itself (at shutdown).
  void SetClosing(bool closing) {
    if (closing)
      state_.fetch_or(kRouterCloses);
    else
      state_.fetch_and(~kRouterCloses);
  }
  // Sets the closing flag unless the user's close has begun. True: the
  // router owns the close and may Lock() and Quit() the window (it will not
  // quit by itself). False: the window is closing on its own and waits for
  // Released(); the router must not Lock or Quit it.
  bool ClaimClosing() {
    int32 s = state_.load();
    while (!(s & kUserCloses))
      if (state_.compare_exchange_weak(s, s | kRouterCloses)) return true;
    return false;
  }
  // True once either side has begun to close the window: route nothing
  // more to it, and look it up no more.
  bool IsClosing() const { return (state_.load() & (kRouterCloses | kUserCloses)) != 0; }
  bool HasBegunClosing() const { return (state_.load() & kUserCloses) != 0; }

  // Any thread: the lines and mentions the user has not seen yet.
  virtual int32 UnreadLines() const { return 0; }
  virtual int32 UnreadMentions() const { return 0; }

  // An event the router, on its own thread, found to be the server window's
  // (this one): by default posted here as QeMM; a server window whose thread
  // runs the router shows it in place instead.
  virtual void ShowRouted(BMessage* event) {
    BMessage shown(*event);
    shown.what = QeMM;
    PostMessage(std::move(shown));
  }

  // The router has dropped the window from its registry (on QeRW, or at
  // shutdown when ClaimClosing failed); at most once. A window that waits
  // for this closes now. The one atomic write below is the release point:
  // from then on the window may quit and be gone at any moment, so the
  // follow-up close goes through a messenger, which fails cleanly then.
  void Released() {
    BMessenger self = self_;
    int32 s = state_.fetch_or(kReleased);
    if ((s & kUserCloses) && !(s & kReleased)) self.SendMessage(B_QUIT_REQUESTED);
  }

 protected:
  // What a QuitRequested should do.
  enum class CloseStep {
    kBegin,     // first close by the user: announce it (PART, QeRW), then ask again
    kWait,      // already announced; the router still holds the window
    kQuitNow,   // answer true
    kRouterQuits,  // the router closes it: announce nothing, answer false
  };
  // Called by QuitRequested on the window's thread.
  CloseStep NextCloseStep() {
    int32 s = state_.load();
    for (;;) {
      if (s & kRouterCloses) return CloseStep::kRouterQuits;
      if (s & kUserCloses)
        return (s & kReleased) || !(s & kRegistered) ? CloseStep::kQuitNow : CloseStep::kWait;
      if (state_.compare_exchange_weak(s, s | kUserCloses)) return CloseStep::kBegin;
    }
  }
  // After kBegin has posted its QeRW: true lets the window go at once (no
  // router holds it, or the notice could not be posted).
  bool MayQuitAfterNotice(bool noticePosted) {
    int32 s = noticePosted ? state_.load() : state_.fetch_and(~kRegistered) & ~kRegistered;
    return !(s & kRegistered) || (s & kReleased);
  }

  // Renames the target under the lock TargetEquals takes.
  void StoreTarget(const char* name) {
    std::lock_guard<std::mutex> g(targetLock_);
    CopyCut(GetTarget(), QV_TARGET_BYTES, name ? name : "");
  }

 private:
  static void CopyCut(char* out, size_t size, const char* text) {
    size_t n = Utf8CutLength(text, strnlen(text, size), size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
  }


  enum : int32 { kRouterCloses = 1, kUserCloses = 2, kReleased = 4, kRegistered = 8 };
  std::mutex targetLock_;
  std::atomic<int32> state_{0};
  // Made while the window surely exists; Released() posts through a copy.
  const BMessenger self_{this};
};
