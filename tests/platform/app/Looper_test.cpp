#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app/BApplication.h"
#include "platform/app/BLooper.h"
#include "platform/app/BMessenger.h"
#include "platform/app/FlowLimit.h"
#include "platform/app/LooperPort.h"
#include "support/Fixtures.h"

namespace {

constexpr uint32 kWork = 'WORK';
constexpr uint32 kBlock = 'BLCK';

// Records what it handles; can be told to hold its thread until released.
struct Recorder {
  std::mutex m;
  std::vector<std::pair<int32, int32>> seen;  // (sender, sequence)
  std::atomic<int> handled{0};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> release{false};
  std::atomic<bool> inBlock{false};
};

class TestLooper : public BLooper {
 public:
  explicit TestLooper(Recorder* r, int32 capacity = 0) : BLooper("test", B_NORMAL_PRIORITY, capacity), r_(r) {}
  ~TestLooper() override { r_->destroyed = true; }
  void MessageReceived(BMessage* m) override {
    if (m->what == kBlock) {
      r_->inBlock = true;
      qvtest::WaitUntil([&] { return r_->release.load(); });
      if (m->HasField("quit")) Quit();
    }
    int32 sender = -1, seq = -1;
    m->FindInt32("sender", &sender);
    m->FindInt32("seq", &seq);
    {
      std::lock_guard<std::mutex> g(r_->m);
      r_->seen.emplace_back(sender, seq);
    }
    ++r_->handled;
    if (m->what == kWork && m->IsSourceWaiting()) {
      BMessage reply('RPLY');
      reply.AddInt32("seq", seq * 2);
      m->SendReply(reply);
    }
  }
  Recorder* r_;
};

using qvtest::WaitUntil;

TEST(BMessage, FieldsAndReadingRule) {
  BMessage m('TEST');
  EXPECT_EQ(m.AddInt32("a", -5), B_OK);
  EXPECT_EQ(m.AddString("s", "text"), B_OK);
  EXPECT_EQ(m.AddString("n", nullptr), B_BAD_VALUE);
  int x = 0;
  EXPECT_EQ(m.AddPointer("p", &x), B_OK);
  EXPECT_EQ(m.AddUInt32("u", 4000000000u), B_OK);
  EXPECT_EQ(m.AddInt64("t", -1798761600123456), B_OK);

  int32 a = 15;
  const char* s = nullptr;
  void* p = nullptr;
  uint32 u = 0;
  EXPECT_EQ(m.FindInt32("a", &a), B_OK);
  EXPECT_EQ(a, -5);
  EXPECT_EQ(m.FindString("s", &s), B_OK);
  EXPECT_STREQ(s, "text");
  EXPECT_EQ(m.FindPointer("p", &p), B_OK);
  EXPECT_EQ(p, &x);
  EXPECT_EQ(m.FindUInt32("u", &u), B_OK);
  EXPECT_EQ(u, 4000000000u);
  int64 t = 0;
  EXPECT_EQ(m.FindInt64("t", &t), B_OK);
  EXPECT_EQ(t, -1798761600123456);
  EXPECT_EQ(m.FindInt64("u", &t), B_BAD_TYPE);

  // Missing or mistyped fields leave the preset output alone.
  int32 missing = 15;
  const char* none = nullptr;
  EXPECT_EQ(m.FindInt32("nope", &missing), B_NAME_NOT_FOUND);
  EXPECT_EQ(missing, 15);
  EXPECT_EQ(m.FindString("a", &none), B_BAD_TYPE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(m.FindString("s", 1, &none), B_BAD_INDEX);

  BMessage copy(m);
  m.MakeEmpty();
  EXPECT_EQ(copy.what, 'TEST');
  EXPECT_EQ(copy.FindString("s", &s), B_OK);
  EXPECT_STREQ(s, "text");
}

TEST(BLooper, OrderKeptPerSender) {
  Recorder r;
  auto* l = new TestLooper(&r);
  l->Run();
  constexpr int kSenders = 4, kEach = 500;
  std::vector<std::thread> ts;
  for (int s = 0; s < kSenders; ++s)
    ts.emplace_back([&, s] {
      BMessenger to(l);
      for (int i = 0; i < kEach; ++i) {
        BMessage m(kWork);
        m.AddInt32("sender", s);
        m.AddInt32("seq", i);
        ASSERT_EQ(to.SendMessage(&m), B_OK);
      }
    });
  for (auto& t : ts) t.join();
  ASSERT_TRUE(WaitUntil([&] { return r.handled == kSenders * kEach; }));
  std::vector<int> next(kSenders, 0);
  {
    std::lock_guard<std::mutex> g(r.m);
    for (auto [s, i] : r.seen) EXPECT_EQ(i, next[s]++) << "sender " << s;
  }
  l->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(WaitUntil([&] { return r.destroyed.load(); }));
}

TEST(BMessenger, SynchronousReplyWaitsForTheHandler) {
  Recorder r;
  auto* l = new TestLooper(&r);
  l->Run();
  BMessenger to(l);
  for (int i = 0; i < 50; ++i) {
    BMessage m(kWork), reply;
    m.AddInt32("seq", i);
    ASSERT_EQ(to.SendMessage(&m, &reply), B_OK);
    int32 got = -1;
    EXPECT_EQ(reply.FindInt32("seq", &got), B_OK);
    EXPECT_EQ(got, 2 * i);
    EXPECT_EQ(r.handled, i + 1);  // handled before the send returned
  }
  // An unanswered message still releases the sender, with B_NO_REPLY.
  BMessage other('OTHR'), reply;
  ASSERT_EQ(to.SendMessage(&other, &reply), B_OK);
  EXPECT_EQ(reply.what, B_NO_REPLY);
  l->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(WaitUntil([&] { return r.destroyed.load(); }));
}

TEST(BLooper, QuitHandlesQueuedMessagesThenDeletesItself) {
  Recorder r;
  auto* l = new TestLooper(&r);
  l->Run();
  BMessage block(kBlock);
  l->PostMessage(&block);
  for (int i = 0; i < 20; ++i) {
    BMessage m(kWork);
    m.AddInt32("seq", i);
    l->PostMessage(&m);
  }
  l->PostMessage(B_QUIT_REQUESTED);
  BMessenger to(l);
  r.release = true;
  ASSERT_TRUE(WaitUntil([&] { return r.destroyed.load(); }));
  EXPECT_EQ(r.handled, 21);
  EXPECT_FALSE(to.IsValid());
  BMessage late(kWork), reply;
  EXPECT_EQ(to.SendMessage(&late), B_BAD_PORT_ID);
  EXPECT_EQ(to.SendMessage(&late, &reply), B_BAD_PORT_ID);
}

// A test may drive a looper without its thread: what is queued and due is
// handled on the calling thread, and a Quit there ends it as its loop would.
TEST(BLooper, NeverRunLooperIsDrivenOnTheCallingThread) {
  Recorder r;
  r.release = true;
  auto* l = new TestLooper(&r);
  for (int i = 0; i < 3; ++i) {
    BMessage m(kWork);
    m.AddInt32("seq", i);
    l->PostMessage(&m);
  }
  BMessage later(kWork);
  l->PostDelayed(&later, 60'000'000);  // not due: stays queued
  EXPECT_TRUE(l->DispatchQueuedHere());
  EXPECT_EQ(r.handled, 3);
  EXPECT_EQ(r.seen, (std::vector<std::pair<int32, int32>>{{-1, 0}, {-1, 1}, {-1, 2}}));
  EXPECT_EQ(l->Thread(), -1);

  BMessage quit(kBlock);
  quit.AddBool("quit", true);
  l->PostMessage(&quit);
  l->PostMessage(kWork);
  BMessenger to(l);
  EXPECT_FALSE(l->DispatchQueuedHere());
  EXPECT_TRUE(r.destroyed);
  EXPECT_EQ(r.handled, 4);  // the one after the quit is dropped
  EXPECT_FALSE(to.IsValid());
}

// Notes, for each message, whether others wait behind it.
class WaitingLooper : public BLooper {
 public:
  void MessageReceived(BMessage* m) override {
    waiting.push_back(MessagesWaiting());
    // One post to itself while handling the last: then one waits again.
    if (m->HasField("again")) {
      PostMessage(kWork);
      waiting.push_back(MessagesWaiting());
    }
  }
  std::vector<bool> waiting;
};

TEST(BLooper, MessagesWaitingSaysWhetherMoreAreQueuedBehind) {
  auto* l = new WaitingLooper;
  l->PostMessage(kWork);
  l->PostMessage(kWork);
  BMessage later(kWork);
  l->PostDelayed(&later, 60'000'000);  // not due: does not count
  BMessage last(kWork);
  last.AddBool("again", true);
  l->PostMessage(&last);
  EXPECT_TRUE(l->DispatchQueuedHere());
  EXPECT_EQ(l->waiting, (std::vector<bool>{true, true, false, true}));
  l->Lock();
  l->Quit();  // never ran: deleted at once
}

TEST(BLooper, DelayedPostsComeInDeadlineOrderAfterWhatIsQueued) {
  Recorder r;
  auto* l = new TestLooper(&r);
  l->Run();
  // The far one is queued first among the delayed: the looper sleeps on it
  // and must wake for the nearer ones, which finish long before it is due.
  BMessage now(kWork);
  now.AddInt32("seq", 0);
  l->PostMessage(&now);
  const int32 order[] = {3, 1, 2};
  const bigtime_t delay[] = {60000000, 2000, 20000};
  for (int i = 0; i < 3; ++i) {
    BMessage m(kWork);
    m.AddInt32("seq", order[i]);
    ASSERT_EQ(l->PostDelayed(&m, delay[i]), B_OK);
  }
  ASSERT_TRUE(WaitUntil([&] { return r.handled.load() == 3; }));
  {
    std::lock_guard<std::mutex> g(r.m);
    ASSERT_EQ(r.seen.size(), 3u);
    for (int32 i = 0; i < 3; ++i) EXPECT_EQ(r.seen[i].second, i);
  }
  // Quitting drops the one not yet due, and nothing is posted afterwards.
  l->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(WaitUntil([&] { return r.destroyed.load(); }));
  EXPECT_EQ(r.handled.load(), 3);
}

TEST(BMessenger, SyncSendFailsAtOnceWhenTargetQuitsWithMessageQueued) {
  Recorder r;
  auto* l = new TestLooper(&r);
  l->Run();
  BMessage block(kBlock);
  block.AddBool("quit", true);
  l->PostMessage(&block);  // the looper is busy with this one, then quits
  ASSERT_TRUE(WaitUntil([&] { return r.inBlock.load(); }));
  BMessenger to(l);
  std::atomic<status_t> result{1};
  std::thread sender([&] {
    BMessage m(kWork), reply;
    result = to.SendMessage(&m, &reply);
  });
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(l->Port()->m);
    return l->Port()->queue.size() == 1;
  }));
  r.release = true;
  sender.join();
  EXPECT_EQ(result.load(), B_BAD_PORT_ID);
  ASSERT_TRUE(WaitUntil([&] { return r.destroyed.load(); }));
  EXPECT_EQ(r.handled, 1);
}

// One wake-up takes both: the quit comes first, the waiting sender still fails.
TEST(BMessenger, SyncSendFailsWhenTargetQuitsBeforeTheMessageTakenWithIt) {
  Recorder r;
  r.release = true;
  auto* l = new TestLooper(&r);
  BMessage block(kBlock);
  block.AddBool("quit", true);
  l->PostMessage(&block);
  BMessenger to(l);
  std::atomic<status_t> result{1};
  std::thread sender([&] {
    BMessage m(kWork), reply;
    result = to.SendMessage(&m, &reply);
  });
  ASSERT_TRUE(WaitUntil([&] { return l->Port()->queued.load() == 2; }));
  l->Run();
  sender.join();
  EXPECT_EQ(result.load(), B_BAD_PORT_ID);
  ASSERT_TRUE(WaitUntil([&] { return r.destroyed.load(); }));
  EXPECT_EQ(r.handled, 1);
}

// A sender under a limit waits once it is all out, until half has come
// back; the share moves with its message to another looper; an interrupt
// ends the wait.
TEST(FlowLimit, SenderWaitsForHalfItsLimitAndInterruptEndsTheWait) {
  Recorder r, later;
  auto* first = new TestLooper(&r);
  auto* second = new TestLooper(&later);  // never runs until the end
  struct Forward : BHandler {
    BMessenger to;
    void MessageReceived(BMessage* m) override { to.SendMessage(BMessage(std::move(*m))); }
  } forward;
  forward.to = BMessenger(second);
  first->AddHandler(&forward);
  first->Run();
  BMessage block(kBlock);
  first->PostMessage(&block);
  ASSERT_TRUE(WaitUntil([&] { return r.inBlock.load(); }));

  auto flow = std::make_shared<FlowLimit>(4);
  const BMessenger toFirst(&forward, first);
  for (int32 i = 0; i < 4; ++i) {
    BMessage m(kWork);
    m.AddInt32("seq", i);
    ASSERT_EQ(toFirst.SendMessage(std::move(m), flow), B_OK);
  }
  EXPECT_EQ(flow->InFlight(), 4);
  std::atomic<status_t> fifth{1};
  std::thread sender([&] {
    BMessage m(kWork);
    m.AddInt32("seq", 4);
    fifth = toFirst.SendMessage(std::move(m), flow);
  });
  ASSERT_TRUE(WaitUntil([&] { return flow->IsWaiting(); }));
  r.release = true;
  // Forwarded, not handled: the shares stay out and the sender waits on.
  ASSERT_TRUE(WaitUntil([&] { return second->Port()->queued.load() == 4; }));
  EXPECT_EQ(flow->InFlight(), 4);
  EXPECT_EQ(fifth.load(), 1);
  second->Run();
  sender.join();
  EXPECT_EQ(fifth.load(), B_OK);
  ASSERT_TRUE(WaitUntil([&] { return later.handled.load() == 5; }));
  // A share comes back when its message dies, just after it was handled.
  ASSERT_TRUE(WaitUntil([&] { return flow->InFlight() == 0; }));
  {
    std::lock_guard<std::mutex> g(later.m);
    for (int32 i = 0; i < 5; ++i) EXPECT_EQ(later.seen[i].second, i);
  }

  // Out again, with no one taking: Interrupt ends the wait.
  r.release = false;
  r.inBlock = false;
  first->PostMessage(&block);
  ASSERT_TRUE(WaitUntil([&] { return r.inBlock.load(); }));
  for (int32 i = 0; i < 4; ++i) ASSERT_EQ(toFirst.SendMessage(BMessage(kWork), flow), B_OK);
  std::thread blocked([&] { fifth = toFirst.SendMessage(BMessage(kWork), flow); });
  ASSERT_TRUE(WaitUntil([&] { return flow->IsWaiting(); }));
  flow->Interrupt();
  blocked.join();
  EXPECT_EQ(fifth.load(), B_INTERRUPTED);
  EXPECT_EQ(toFirst.SendMessage(BMessage(kWork), flow), B_INTERRUPTED);
  r.release = true;
  first->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(WaitUntil([&] { return r.destroyed.load(); }));
  second->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(WaitUntil([&] { return later.destroyed.load(); }));
  // Whatever was still queued gave its share back as it went.
  EXPECT_TRUE(WaitUntil([&] { return flow->InFlight() == 0; }));
}

TEST(BMessenger, SyncSendToOwnThreadDoesNotDeadlock) {
  struct Self : BLooper {
    std::atomic<status_t> result{1};
    std::atomic<bool> done{false};
    void MessageReceived(BMessage*) override {
      BMessenger me(this);
      BMessage m('SELF'), reply;
      result = me.SendMessage(&m, &reply);
      done = true;
    }
  };
  auto* l = new Self;
  l->Run();
  l->PostMessage('GO!!');
  ASSERT_TRUE(WaitUntil([&] { return l->done.load(); }));
  EXPECT_EQ(l->result.load(), B_WOULD_BLOCK);
  l->PostMessage(B_QUIT_REQUESTED);
}

TEST(BLooper, NestedLockingAndExclusion) {
  Recorder r;
  auto* l = new TestLooper(&r);
  ASSERT_TRUE(l->Lock());
  ASSERT_TRUE(l->Lock());  // again on the same thread
  EXPECT_TRUE(l->IsLocked());
  std::atomic<bool> gotIt{false};
  std::thread other([&] {
    l->Lock();
    gotIt = true;
    l->Unlock();
  });
  snooze(20000);
  EXPECT_FALSE(gotIt.load());
  l->Unlock();
  snooze(20000);
  EXPECT_FALSE(gotIt.load());  // still held once
  l->Unlock();
  other.join();
  EXPECT_TRUE(gotIt.load());
  l->Lock();
  l->Quit();  // never ran: deleted at once
  EXPECT_TRUE(r.destroyed.load());
}

TEST(BLooper, FullQueueWaitsForRoomOrTimesOut) {
  Recorder r;
  auto* l = new TestLooper(&r, 2);
  l->Run();
  BMessage block(kBlock), m(kWork);
  l->PostMessage(&block);
  ASSERT_TRUE(WaitUntil([&] { return r.inBlock.load(); }));
  BMessenger to(l);
  EXPECT_EQ(to.SendMessage(&m, static_cast<BHandler*>(nullptr), 0), B_OK);
  EXPECT_EQ(to.SendMessage(&m, static_cast<BHandler*>(nullptr), 0), B_OK);
  EXPECT_EQ(to.SendMessage(&m, static_cast<BHandler*>(nullptr), 0), B_WOULD_BLOCK);
  EXPECT_EQ(to.SendMessage(&m, static_cast<BHandler*>(nullptr), 10000), B_TIMED_OUT);
  r.release = true;
  EXPECT_EQ(to.SendMessage(&m, static_cast<BHandler*>(nullptr), 5000000), B_OK);
  l->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(WaitUntil([&] { return r.destroyed.load(); }));
  EXPECT_EQ(r.handled, 4);
}

TEST(Kernel, SemaphoreAndThreads) {
  sem_id s = create_sem(1, "TEST:LOCK");
  ASSERT_GE(s, 0);
  EXPECT_EQ(acquire_sem(s), B_OK);
  EXPECT_EQ(acquire_sem_etc(s, 1000), B_TIMED_OUT);
  static std::atomic<int> ran;
  ran = 0;
  thread_id t = spawn_thread([](void* d) -> int32 {
    acquire_sem(*static_cast<sem_id*>(d));
    ran = 1;
    release_sem(*static_cast<sem_id*>(d));
    return 7;
  }, "worker", B_NORMAL_PRIORITY, &s);
  snooze(10000);
  EXPECT_EQ(ran.load(), 0);  // created suspended
  resume_thread(t);
  snooze(10000);
  EXPECT_EQ(ran.load(), 0);  // waits for the semaphore
  release_sem(s);
  status_t rc = 0;
  EXPECT_EQ(wait_for_thread(t, &rc), B_OK);
  EXPECT_EQ(rc, 7);
  EXPECT_EQ(ran.load(), 1);
  // Deleting a semaphore wakes its waiters with an error.
  acquire_sem(s);
  std::atomic<status_t> waited{1};
  std::thread w([&] { waited = acquire_sem(s); });
  snooze(10000);
  EXPECT_EQ(delete_sem(s), B_OK);
  w.join();
  EXPECT_EQ(waited.load(), B_BAD_SEM_ID);
}

TEST(BApplication, RunsOnCallingThreadUntilQuitAndEndsOpenLoopers) {
  Recorder r;
  BApplication app("application/x-vnd.test");
  auto* l = new TestLooper(&r);
  l->Run();
  std::thread poster([] {
    snooze(10000);
    be_app->PostMessage(B_QUIT_REQUESTED);
  });
  app.Run();
  poster.join();
  EXPECT_TRUE(r.destroyed.load());  // the open looper was ended too
}

}  // namespace
