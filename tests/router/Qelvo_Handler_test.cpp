#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/ParseServerLine.h"
#include "core/QelvoEvents.h"
#include "platform/app/BLooper.h"
#include "router/Qelvo_Handler.h"
#include "support/Fixtures.h"

namespace {

using qvtest::WaitUntil;

// A window that records the events it receives and closes as a routed
// window does: announced once, then only when the router lets it go.
class RecordingWindow : public QvRoutedWindow {
 public:
  RecordingWindow(BRect frame, const char* target, bool channel, BLooper* server,
                  std::atomic<int>* alive)
      : QvRoutedWindow(frame, target, B_TITLED_WINDOW, 0), channel_(channel), server_(server),
        alive_(alive) {
    snprintf(target_, sizeof target_, "%s", target);
    if (alive_) ++*alive_;
  }
  ~RecordingWindow() override {
    if (alive_) --*alive_;
  }
  char* GetTarget() override { return target_; }
  void MessageReceived(BMessage* m) override {
    if (m->what == QeRC) {
      std::lock_guard<std::mutex> g(m_);
      QvEventFields f(*m);
      got_.push_back(f.raw ? f.raw : "");
    } else {
      QvRoutedWindow::MessageReceived(m);
    }
  }
  bool QuitRequested() override {
    switch (NextCloseStep()) {
      case CloseStep::kBegin: {
        BMessage rw(QeRW);
        rw.AddPointer(QELVO_WINTARGET, static_cast<QvRoutedWindow*>(this));
        return MayQuitAfterNotice(server_->PostMessage(&rw) == B_OK);
      }
      case CloseStep::kQuitNow:
        return true;
      default:
        return false;
    }
  }
  std::vector<std::string> Got() {
    std::lock_guard<std::mutex> g(m_);
    return got_;
  }
  bool channel_;

 private:
  char target_[QV_TARGET_BYTES];
  BLooper* server_;
  std::atomic<int>* alive_;
  std::mutex m_;
  std::vector<std::string> got_;
};

// The server window stand-in: its looper runs the router, as the server
// window's does, and records what reaches it as QeMM.
class ServerStandIn : public RecordingWindow, public QvWindowFactory {
 public:
  explicit ServerStandIn(std::atomic<int>* alive)
      : RecordingWindow(BRect(0, 0, 100, 100), "Qelvo: not connected", false, this, nullptr),
        alive_(alive), router_(this, nullptr, this) {
    AddHandler(&router_);
  }
  void DispatchMessage(BMessage* m, BHandler* h) override {
    switch (m->what) {
      case QeRC:
      case QeNW:
      case QeRW:
      case QeQT:
        router_.MessageReceived(m);
        break;
      case QeMM: {
        m->what = QeRC;
        RecordingWindow::MessageReceived(m);
        break;
      }
      default:
        RecordingWindow::DispatchMessage(m, h);
    }
  }
  QvRoutedWindow* NewQueryWindow(BRect f, const char* t) override {
    return Made(new RecordingWindow(f, t, false, this, alive_), t);
  }
  QvRoutedWindow* NewChannelWindow(BRect f, const char* t) override {
    return Made(new RecordingWindow(f, t, true, this, alive_), t);
  }
  // The newest window opened for target (it may have closed since: only
  // the test knows).
  RecordingWindow* Opened(const char* target) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it)
      if (strcasecmp(it->first.c_str(), target) == 0) return it->second;
    return nullptr;
  }
  size_t OpenedCount() {
    std::lock_guard<std::mutex> g(lock_);
    return opened_.size();
  }
  // Runs fn on the server's thread and waits for it.
  void OnThread(std::function<void()> fn) {
    std::atomic<bool> done{false};
    fn_ = [&] {
      fn();
      done = true;
    };
    PostMessage('CALL');
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  }
  void MessageReceived(BMessage* m) override {
    if (m->what == 'CALL') {
      fn_();
      return;
    }
    RecordingWindow::MessageReceived(m);
  }
  Qelvo_Handler& Router() { return router_; }

 private:
  std::atomic<int>* alive_;
  Qelvo_Handler router_;
  std::mutex lock_;
  RecordingWindow* Made(RecordingWindow* w, const char* target) {
    std::lock_guard<std::mutex> g(lock_);
    opened_.emplace_back(target, w);
    return w;
  }
  std::vector<std::pair<std::string, RecordingWindow*>> opened_;
  std::function<void()> fn_;
};

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = new ServerStandIn(&alive_);
    server_->Show();
    // The welcome tells the router the user's nick.
    Feed(":srv 001 me :Welcome");
    Settle();
  }
  void TearDown() override {
    BMessage qt(QeQT);
    server_->OnThread([&] { server_->Router().MessageReceived(&qt); });
    server_->PostMessage(B_QUIT_REQUESTED);
    EXPECT_TRUE(WaitUntil([&] { return alive_ == 0; })) << "windows left open";
  }
  // Feeds one server line the way the reader does.
  void Feed(const char* line) {
    char buf[4096];
    snprintf(buf, sizeof buf, "%s", line);
    BMessage event = ParseServerLine(buf);
    if (event.what != QeRC) return;
    server_->PostMessage(&event);
  }
  void Settle() {
    server_->OnThread([] {});
  }
  std::atomic<int> alive_{0};
  ServerStandIn* server_ = nullptr;
};

struct RouteCase {
  const char* line;
  const char* window;  // null: the server window
  bool channel;
};

TEST_F(RouterTest, EachEventLandsInItsWindow) {
  const RouteCase cases[] = {
      {":ann!a@h PRIVMSG #lobby :hello", nullptr, false},  // a channel not joined
      {":me!u@h JOIN :#lobby", "#lobby", true},
      {":ann!a@h PRIVMSG #lobby :hello", "#lobby", true},
      {":ann!a@h PRIVMSG me :psst", "ann", false},
      {":ANN PRIVMSG me :again", "ann", false},  // same window, any case
      {"PRIVMSG bob :no sender", nullptr, false},
      {"PRIVMSG me :no sender, to me", nullptr, false},
      {":#evil PRIVMSG me :a sender named like a channel", nullptr, false},
      {":me!u@h PRIVMSG ann :our own, echoed", "ann", false},
      {":me!u@h PRIVMSG zoe :our own, no window", nullptr, false},
      {":srv NOTICE me :server notice", nullptr, false},
      {"NOTICE AUTH :*** Looking up your hostname", nullptr, false},
      {":bob JOIN :#chat", nullptr, false},  // another's JOIN opens nothing
      {":ME JOIN :#chat", "#chat", true},
      {":bob JOIN :#chat", "#chat", true},
      {":me JOIN #other", "#other", true},  // channel without ':'
      {":bob PART #lobby :bye", "#lobby", true},
      {":bob PART #nowindow :bye", nullptr, false},  // PART opens nothing
      {":bob PART :#chat", "#chat", true},  // channel only in the text
      {":op KICK #kicked bob :flooding", nullptr, false},
      {":op KICK #other bob :flooding", "#other", true},
      {":ann MODE #moded +o bob", nullptr, false},
      {":ann MODE #lobby +o bob", "#lobby", true},
      {":ann MODE ann +i", nullptr, false},
      {":ann TOPIC #topical :never joined", nullptr, false},
      {":ann TOPIC #lobby :new topic", "#lobby", true},
      {":srv 332 me #lobby :All about it", "#lobby", true},
      {":srv 332 me #elsewhere :not joined", nullptr, false},
      {":srv 332 me nochannel", nullptr, false},
      {":srv 353 me = &local :@ann bob", nullptr, false},
      {":me JOIN &local", "&local", true},
      {":srv 353 me = &local :@ann bob", "&local", true},
      {":srv 353 me = #ended", nullptr, false},  // no blank after the name
      {":srv 366 me #lobby :End of /NAMES list.", nullptr, false},
      {":srv 001 me :Welcome", nullptr, false},
      {"ERROR :Closing Link", nullptr, false},
      {":ann!a@h PRIVMSG ::: :colons only", "ann", false},
      {":x PRIVMSG #::weird :t", nullptr, false},
      {":me JOIN #::weird", "#::weird", true},
      {":x PRIVMSG #::weird :t", "#::weird", true},
  };
  for (const auto& c : cases) {
    size_t before = c.window ? 0 : server_->Got().size();
    RecordingWindow* w = c.window ? server_->Opened(c.window) : nullptr;
    size_t had = w ? w->Got().size() : 0;
    Feed(c.line);
    Settle();
    if (!c.window) {
      ASSERT_TRUE(WaitUntil([&] { return server_->Got().size() == before + 1; })) << c.line;
      EXPECT_EQ(server_->Got().back(), c.line);
      continue;
    }
    w = server_->Opened(c.window);
    ASSERT_NE(w, nullptr) << c.line;
    EXPECT_EQ(w->channel_, c.channel) << c.line;
    ASSERT_TRUE(WaitUntil([&] { return w->Got().size() == had + 1; })) << c.line;
    EXPECT_EQ(w->Got().back(), c.line);
  }
  for (const char* never : {"#nowindow", "#topical", "#kicked", "#moded", "#elsewhere", "bob", "me",
                            "zoe", "#evil"})
    EXPECT_EQ(server_->Opened(never), nullptr) << never;
  EXPECT_EQ(server_->OpenedCount(), 6u);
}

TEST_F(RouterTest, QuitAndNickReachOnlyTheWindowsOfTheNick) {
  Feed(":me JOIN #a");
  Feed(":ann PRIVMSG me :hi");
  Feed(":me JOIN #b");
  Feed(":bob JOIN #a");
  Feed(":srv 353 me = #b :@carl +BOB eve");
  Settle();
  ASSERT_EQ(server_->OpenedCount(), 3u);
  RecordingWindow* a = server_->Opened("#a");
  RecordingWindow* ann = server_->Opened("ann");
  RecordingWindow* b = server_->Opened("#b");
  ASSERT_TRUE(WaitUntil([&] { return a->Got().size() == 2 && ann->Got().size() == 1 && b->Got().size() == 2; }));
  size_t serverHad = server_->Got().size();
  const char* lines[] = {
      ":bob QUIT :gone",     // #a and #b
      ":ann NICK anna",      // the query only
      ":carl NICK :karl",    // #b
      ":KARL QUIT :later",   // #b, under its new name, any case
      ":eve!e@h KICK #b me", // we are out of #b
      ":op KICK #b eve :x",  // #b
      ":eve QUIT :kicked",   // nowhere now
      ":dave QUIT :never seen",
      ":me NICK :myself",    // #a: we are still there
  };
  for (const char* l : lines) Feed(l);
  Settle();
  const std::vector<std::string> inA = {":me JOIN #a", ":bob JOIN #a", ":bob QUIT :gone", ":me NICK :myself"};
  const std::vector<std::string> inAnn = {":ann PRIVMSG me :hi", ":ann NICK anna"};
  const std::vector<std::string> inB = {":me JOIN #b",          ":srv 353 me = #b :@carl +BOB eve",
                                        ":bob QUIT :gone",      ":carl NICK :karl",
                                        ":KARL QUIT :later",    ":eve!e@h KICK #b me",
                                        ":op KICK #b eve :x"};
  ASSERT_TRUE(WaitUntil([&] {
    return a->Got().size() >= inA.size() && ann->Got().size() >= inAnn.size() && b->Got().size() >= inB.size();
  }));
  EXPECT_EQ(a->Got(), inA);
  EXPECT_EQ(ann->Got(), inAnn);
  EXPECT_EQ(b->Got(), inB);
  // Every one of them reaches the server window as well.
  ASSERT_TRUE(WaitUntil([&] { return server_->Got().size() == serverHad + 7; }));
  // The router follows its own nick: a JOIN of the new one opens a window.
  Feed(":myself JOIN #c");
  Settle();
  EXPECT_NE(server_->Opened("#c"), nullptr);
}

TEST_F(RouterTest, QueryWindowsOfStrangersAreBounded) {
  server_->OnThread([&] { server_->Router().SetUnaskedBounds(3, QELVO_UNASKED_PERIOD, 1000); });
  size_t serverHad = server_->Got().size();
  for (int i = 0; i < 12; ++i) Feed((":n" + std::to_string(i) + " PRIVMSG me :hello " + std::to_string(i)).c_str());
  Settle();
  EXPECT_EQ(server_->OpenedCount(), 3u);
  // Nothing is lost: the rest show in the server window, then one summary.
  ASSERT_TRUE(WaitUntil([&] { return server_->Got().size() == serverHad + 10; }));
  std::vector<std::string> got = server_->Got();
  for (int i = 3; i < 12; ++i)
    EXPECT_EQ(got[serverHad + i - 3], ":n" + std::to_string(i) + " PRIVMSG me :hello " + std::to_string(i));
  EXPECT_EQ(got.back(),
            "9 private messages from new senders: n3, n4, n5, n6, n7, n8, n9, n10, \xE2\x80\xA6; "
            "type /query <nick> to open");
  // Whom the user wrote to or asked for is never refused.
  server_->OnThread([&] { server_->Router().NoteSentLine("PRIVMSG chan,#x,n20 :hi"); });
  Feed(":n20 PRIVMSG me :answer");
  BMessage nw(QeNW);
  nw.AddString(QELVO_WINTARGET, "n21");
  server_->PostMessage(&nw);
  Feed(":N21 PRIVMSG me :there you are");
  Feed(":chan PRIVMSG me :me too");
  Settle();
  EXPECT_EQ(server_->OpenedCount(), 6u);
  for (const char* t : {"n20", "n21", "chan"}) EXPECT_NE(server_->Opened(t), nullptr) << t;
  // A second burst has a summary of its own.
  Feed(":late PRIVMSG me :x");
  ASSERT_TRUE(WaitUntil([&] {
    return server_->Got().back() == "1 private message from new senders: late; type /query <nick> to open";
  }));
}

TEST_F(RouterTest, StrangersOpenAtMostSoManyAtOnce) {
  server_->OnThread([&] { server_->Router().SetUnaskedBounds(100, QELVO_UNASKED_PERIOD, 2); });
  Feed(":ann PRIVMSG me :1");
  Feed(":bob PRIVMSG me :2");
  Feed(":cyd PRIVMSG me :3");
  Settle();
  ASSERT_EQ(server_->OpenedCount(), 2u);
  // Closing one makes room for the next.
  RecordingWindow* ann = server_->Opened("ann");
  ann->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(WaitUntil([&] { return alive_ == 1; }));
  Feed(":cyd PRIVMSG me :4");
  Settle();
  EXPECT_EQ(server_->OpenedCount(), 3u);
  EXPECT_NE(server_->Opened("cyd"), nullptr);
}

TEST_F(RouterTest, QueryOnRequestOnlyOnce) {
  BMessage nw(QeNW);
  nw.AddString(QELVO_WINTARGET, "carl");
  server_->PostMessage(&nw);
  server_->PostMessage(&nw);
  BMessage none(QeNW);  // without the field: nothing
  server_->PostMessage(&none);
  Settle();
  EXPECT_EQ(server_->OpenedCount(), 1u);
  ASSERT_NE(server_->Opened("carl"), nullptr);
  int32 n = 0;
  server_->OnThread([&] { n = server_->Router().CountWindows(); });
  EXPECT_EQ(n, 1);
}

TEST_F(RouterTest, AClosedWindowIsForgottenAndReopenedFresh) {
  Feed(":ann PRIVMSG me :one");
  Settle();
  RecordingWindow* w = server_->Opened("ann");
  ASSERT_NE(w, nullptr);
  w->PostMessage(B_QUIT_REQUESTED);  // the user's close box
  ASSERT_TRUE(WaitUntil([&] { return alive_ == 0; }));
  int32 n = -1;
  server_->OnThread([&] { n = server_->Router().CountWindows(); });
  EXPECT_EQ(n, 0);
  // A QeRW for a window that is not registered changes nothing.
  BMessage stale(QeRW);
  stale.AddPointer(QELVO_WINTARGET, w);
  server_->PostMessage(&stale);
  Feed(":ann PRIVMSG me :two");
  Settle();
  ASSERT_TRUE(WaitUntil([&] { return alive_ == 1; }));
  EXPECT_EQ(server_->OpenedCount(), 2u);
}

TEST_F(RouterTest, ShutdownClosesNewestFirstAndPrintsIt) {
  Feed(":me JOIN #a");
  Feed(":ann PRIVMSG me :hi");
  Feed(":me JOIN #b");
  Feed(":me JOIN #\x1b]0;owned\x07\x08\xe2\x80\xae");
  Settle();
  ASSERT_TRUE(WaitUntil([&] { return alive_ == 4; }));
  testing::internal::CaptureStdout();
  BMessage qt(QeQT);
  server_->OnThread([&] { server_->Router().MessageReceived(&qt); });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "IRC-HANDLER POWERING DOWN\n"
            "Removing win #0 (#\\x1B]0;owned\\x07\\x08\\xE2\\x80\\xAE) OK\n"
            "Removing win #1 (#b) OK\n"
            "Removing win #2 (ann) OK\n"
            "Removing win #3 (#a) OK\n"
            "Closed all windows.\n");
  ASSERT_TRUE(WaitUntil([&] { return alive_ == 0; }));
}

TEST_F(RouterTest, UserCloseDuringShutdownIsSafe) {
  // Many windows closing by themselves while the router closes them all.
  for (int i = 0; i < 40; ++i) {
    char line[64];
    snprintf(line, sizeof line, ":me JOIN #c%d", i);
    Feed(line);
  }
  Settle();
  ASSERT_TRUE(WaitUntil([&] { return alive_ == 40; }));
  std::vector<RecordingWindow*> half;
  for (int i = 0; i < 40; i += 2) {
    char t[16];
    snprintf(t, sizeof t, "#c%d", i);
    half.push_back(server_->Opened(t));
  }
  for (auto* w : half) w->PostMessage(B_QUIT_REQUESTED);
  BMessage qt(QeQT);
  testing::internal::CaptureStdout();
  server_->OnThread([&] { server_->Router().MessageReceived(&qt); });
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(WaitUntil([&] { return alive_ == 0; }));
}

TEST_F(RouterTest, LongTargetsNeverOverflow) {
  std::string longNick(600, 'n');
  std::string line = ":" + longNick + " PRIVMSG me :hi";
  Feed(line.c_str());
  std::string chan = ":x JOIN #" + std::string(200, 'c');
  Feed(chan.c_str());
  std::string exact = ":" + std::string(127, 'e') + " PRIVMSG me :fits";
  Feed(exact.c_str());
  Settle();
  // Too long for a window's target: shown in the server window instead.
  EXPECT_EQ(server_->OpenedCount(), 1u);
  EXPECT_NE(server_->Opened(std::string(127, 'e').c_str()), nullptr);
}

}  // namespace
