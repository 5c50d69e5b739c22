// The router's view of a window: the target seen from another thread while
// the window renames itself, and the closing handshake when the user and the
// router close the same window at once.
#include "router/QvRoutedWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "router/Qelvo_Handler.h"
#include "router/QvWindowFactory.h"
#include "ui/Qelvo_ChanWin.h"
#include "ui/Qelvo_MsgWin.h"
#include "ui/UiTestSupport.h"

using namespace qvtest;

namespace {

const BRect kFrame(50, 50, 550, 400);

TEST(RoutedWindow, RenameIsSeenWholeFromAnotherThread) {
  RunningStandIn server;
  const std::string shortName = "b";
  const std::string longName(120, 'L');
  auto* win = new Qelvo_MsgWin(kFrame, shortName.c_str(), server.looper, nullptr);
  win->Show();

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> looks{0};
  std::thread router([&] {
    while (!done.load()) {
      char copy[QV_TARGET_BYTES];
      win->CopyTarget(copy, sizeof copy);
      if (copy != shortName && copy != longName) ++torn;
      // Two look-ups may straddle a rename; each alone compares a whole name.
      if (win->TargetEquals(shortName.c_str())) ++looks;
      if (win->TargetEquals(longName.c_str())) ++looks;
    }
  });

  constexpr int kRenames = 2000;
  std::string from = shortName, to = longName;
  for (int i = 0; i < kRenames; ++i) {
    std::string line = ":" + from + " NICK :" + to;
    BMessage nick = FromServer(line.c_str());
    win->PostMessage(&nick);
    std::swap(from, to);
  }
  ASSERT_TRUE(Barrier(win));
  done = true;
  router.join();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(looks.load(), 0);
  // An even number of renames ends at the first name.
  EXPECT_TRUE(win->TargetEquals("B"));
  win->Lock();
  EXPECT_STREQ(win->Title(), "b");
  EXPECT_EQ(win->TextView()->CountLines(), kRenames);
  win->Unlock();
  EndWindow(win);
}

// A channel window that reports its end, and whether it ended while the
// router still held it.
class CountedChanWin : public Qelvo_ChanWin {
 public:
  CountedChanWin(BLooper* server, std::atomic<int>* ended, const char* target = "#lobby",
                 std::atomic<int>* endedRegistered = nullptr)
      : Qelvo_ChanWin(kFrame, target, server, nullptr), ended_(ended),
        endedRegistered_(endedRegistered) {}
  ~CountedChanWin() override {
    // A window the router claims it quits itself, right after dropping it.
    if (endedRegistered_ && IsRegistered() && HasBegunClosing()) endedRegistered_->fetch_add(1);
    ended_->fetch_add(1);
  }

 private:
  std::atomic<int>* ended_;
  std::atomic<int>* endedRegistered_;
};

// What the router does with the handshake, on the stand-in's thread for a
// QeRW and on any thread for the shutdown.
struct MiniRegistry {
  std::mutex m;
  std::set<QvRoutedWindow*> windows;

  void Add(QvRoutedWindow* w) {
    std::lock_guard<std::mutex> g(m);
    w->SetRegistered(true);
    windows.insert(w);
  }
  void Forget(void* pointer) {
    std::lock_guard<std::mutex> g(m);
    auto it = windows.find(static_cast<QvRoutedWindow*>(pointer));
    if (it == windows.end()) return;
    QvRoutedWindow* w = *it;
    windows.erase(it);
    w->Released();
  }
  void CloseAll() {
    std::lock_guard<std::mutex> g(m);
    for (QvRoutedWindow* w : windows) {
      if (w->ClaimClosing()) {
        w->Lock();
        w->Quit();
      } else {
        w->Released();
      }
    }
    windows.clear();
  }
};

bool WaitFor(const std::atomic<int>& value, int expected) {
  return WaitUntil([&] { return value.load() == expected; });
}

TEST(RoutedWindow, UserCloseOfARegisteredWindowWaitsForTheRouter) {
  RunningStandIn server;
  MiniRegistry registry;
  std::atomic<int> ended{0};
  std::atomic<bool> forget{false};
  server.looper->onMessage = [&](BMessage* m) {
    void* w = nullptr;
    if (forget.load() && m->what == QeRW && m->FindPointer(QELVO_WINTARGET, &w) == B_OK)
      registry.Forget(w);
  };
  auto* win = new CountedChanWin(server.looper, &ended);
  registry.Add(win);
  win->Show();

  win->PostMessage(B_QUIT_REQUESTED);
  win->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(Barrier(win));
  // Still there: the registry holds it.
  EXPECT_EQ(ended.load(), 0);
  EXPECT_TRUE(win->IsClosing());
  EXPECT_TRUE(win->TargetEquals("#lobby"));
  std::vector<Posted> posts = server.Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].raw, "PART #lobby");
  EXPECT_EQ(posts[1].what, QeRW);

  // The router drops it; the window then closes by itself.
  registry.Forget(const_cast<void*>(posts[1].window));
  ASSERT_TRUE(WaitFor(ended, 1));
  EXPECT_EQ(server.Posts().size(), 2u);
}

TEST(RoutedWindow, UserAndRouterCloseAtOnce) {
  RunningStandIn server;
  MiniRegistry registry;
  server.looper->onMessage = [&](BMessage* m) {
    void* w = nullptr;
    if (m->what == QeRW && m->FindPointer(QELVO_WINTARGET, &w) == B_OK) registry.Forget(w);
  };

  constexpr int kRounds = 100;
  std::atomic<int> ended{0};
  for (int round = 0; round < kRounds; ++round) {
    auto* win = new CountedChanWin(server.looper, &ended);
    registry.Add(win);
    win->Show();
    BMessage join = FromServer(":me JOIN #lobby");
    win->PostMessage(&join);
    // The user's close box and the router's shutdown race. The close box
    // posts through a messenger, which outlives the window safely.
    BMessenger closeBox(win);
    std::thread user([closeBox, round] {
      if (round % 2) snooze(round % 7 * 10);
      closeBox.SendMessage(B_QUIT_REQUESTED);
    });
    if (round % 3 == 0) snooze(round % 5 * 10);
    registry.CloseAll();
    user.join();
    ASSERT_TRUE(WaitFor(ended, round + 1)) << "round " << round;
  }

  // Each window announced its close at most once, and either wholly (PART
  // then QeRW) or not at all.
  std::vector<Posted> posts = server.Posts();
  size_t parts = 0, notices = 0;
  for (const Posted& p : posts) {
    if (p.what == QeSM) ++parts;
    if (p.what == QeRW) ++notices;
  }
  EXPECT_EQ(parts, notices);
  EXPECT_LE(notices, static_cast<size_t>(kRounds));
  EXPECT_EQ(ended.load(), kRounds);
}

// The server window's side of the handshake: the real router on a window
// of its own, opening counted channel windows and counting their PARTs.
class RouterHost : public QvRoutedWindow, public QvWindowFactory {
 public:
  RouterHost(std::atomic<int>* ended, std::atomic<int>* endedRegistered)
      : QvRoutedWindow(kFrame, "server", B_TITLED_WINDOW, 0),
        router_(this, nullptr, this),
        ended_(ended),
        endedRegistered_(endedRegistered) {}

  char* GetTarget() override { return target_; }
  void MessageReceived(BMessage* m) override {
    const char* raw = nullptr;
    switch (m->what) {
      case QeRC:
      case QeRW:
      case QeQT:
        router_.MessageReceived(m);
        break;
      case QeSM:
        if (m->FindString(QELVO_RAW, &raw) == B_OK) {
          std::lock_guard<std::mutex> g(partsLock_);
          ++parts_[raw];
        }
        break;
      case QeMM:
      case kBarrier:
        break;
      default:
        QvRoutedWindow::MessageReceived(m);
    }
  }
  QvRoutedWindow* NewChannelWindow(BRect, const char* target) override {
    return new CountedChanWin(this, ended_, target, endedRegistered_);
  }
  QvRoutedWindow* NewQueryWindow(BRect, const char*) override { return nullptr; }

  // Under the host's lock the registry holds still and its windows live.
  std::vector<BMessenger> Registered() {
    Lock();
    std::vector<BMessenger> all;
    for (int32 i = 0; QvRoutedWindow* w = router_.WindowAt(i); ++i) all.emplace_back(w);
    Unlock();
    return all;
  }
  int32 CountRegistered() {
    Lock();
    int32 n = router_.CountWindows();
    Unlock();
    return n;
  }
  std::map<std::string, int> Parts() {
    std::lock_guard<std::mutex> g(partsLock_);
    return parts_;
  }

 private:
  char target_[QV_TARGET_BYTES] = "server";
  Qelvo_Handler router_;
  std::atomic<int>* ended_;
  std::atomic<int>* endedRegistered_;
  std::mutex partsLock_;
  std::map<std::string, int> parts_;
};

// Close boxes clicked again and again from several threads, at random
// points of the router's release, some rounds with the shutdown's CloseAll
// in the middle: every window leaves the registry before it ends, PARTs at
// most once (exactly once when only the user closed it), and ends once.
TEST(RoutedWindow, ManyCloseRequestsRaceTheReleaseAndCloseAll) {
  std::atomic<int> ended{0}, endedRegistered{0};
  auto* host = new RouterHost(&ended, &endedRegistered);
  host->Show();
  BMessenger toHost(host);
  // Channel windows open only for our own JOINs: the server names us first.
  BMessage welcome = FromServer(":srv 001 me :hi");
  ASSERT_EQ(toHost.SendMessage(&welcome), B_OK);

  constexpr int kRounds = 40, kWindows = 6, kThreads = 4, kClicks = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool shutdown = round % 2 == 1;
    std::vector<std::string> names;
    for (int i = 0; i < kWindows; ++i) {
      names.push_back("#r" + std::to_string(round) + "c" + std::to_string(i));
      BMessage join = FromServer((":me!u@h JOIN :" + names.back()).c_str());
      ASSERT_EQ(toHost.SendMessage(&join), B_OK);
    }
    ASSERT_TRUE(Barrier(host));
    std::vector<BMessenger> windows = host->Registered();
    ASSERT_EQ(windows.size(), static_cast<size_t>(kWindows));

    std::vector<std::thread> users;
    for (int t = 0; t < kThreads; ++t)
      users.emplace_back([&, t] {
        std::mt19937 random(round * kThreads + t);
        std::vector<int> order;
        for (int c = 0; c < kClicks; ++c)
          for (int i = 0; i < kWindows; ++i) order.push_back(i);
        std::shuffle(order.begin(), order.end(), random);
        for (size_t k = 0; k < order.size(); ++k) {
          for (int spin = random() % 200; spin > 0; --spin) std::this_thread::yield();
          if (shutdown && t == 0 && k == order.size() / 2) toHost.SendMessage(QeQT);
          // Gone windows refuse cleanly; nothing else may fail.
          status_t st = windows[order[k]].SendMessage(B_QUIT_REQUESTED);
          if (st != B_OK && st != B_BAD_PORT_ID) ADD_FAILURE() << "send: " << st;
        }
      });
    for (std::thread& u : users) u.join();
    ASSERT_TRUE(WaitFor(ended, (round + 1) * kWindows));
    for (const BMessenger& w : windows) EXPECT_FALSE(w.IsValid());
    EXPECT_EQ(host->CountRegistered(), 0);

    std::map<std::string, int> parts = host->Parts();
    for (const std::string& name : names) {
      const int n = parts["PART " + name];
      if (shutdown)
        EXPECT_LE(n, 1) << name;
      else
        EXPECT_EQ(n, 1) << name;
    }
  }
  EXPECT_EQ(endedRegistered.load(), 0);
  EXPECT_EQ(ended.load(), kRounds * kWindows);
  host->Lock();
  host->Quit();
  wait_for_all_threads(kBound);
}

}  // namespace
