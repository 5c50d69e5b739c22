// The whole client against a hostile server, windows shown offscreen: the
// real application object, server window, router and server link, driven as
// in bench_flood_display. A loopback server on its own thread accepts the
// client, welcomes it as "me", then:
//
//   bench_hostile strangers [nicks]   a burst of one PRIVMSG from each of
//       10 000 distinct nicks, then a PING: time to the PONG, windows open,
//       threads, peak RSS.
//   bench_hostile netsplit [quits]    500 query windows opened first (the
//       user types /query for each, and each nick writes once), one channel
//       with 2 000 members, then 20 000 QUITs (100 of nicks with a query
//       window, 1 000 of members, the rest of no one's), then a PING: time
//       to the PONG and the CPU time it took.
//
// Figures go to stderr as "hostile: key value" lines.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "BenchFigures.h"
#include "platform/app/BApplication.h"
#include "platform/display/DisplayTextView.h"
#include "platform/display/QelvoDisplay.h"
#include "platform/kernel/kernel.h"
#include "ui/MainWindow.h"
#include "ui/Qelvo_App.h"

namespace {

using namespace bench;

// Seconds given to alarm() in main, a bound on the whole run that also covers the waits without a
// deadline of their own, such as app.Run().
constexpr int kHardLimitSeconds = 120;
// Applies to each server wait separately, not to their sum. The message "over 50 s" in Serve
// spells the figure out, so change both together.
constexpr auto kStageLimit = std::chrono::seconds(50);
constexpr int kQueries = 500;
// The flood names q0 to q495 in steps of 5 and m0 to m1998 in steps of 2, so smaller values here
// or in kQueries would make some QUITs hit no one.
constexpr int kMembers = 2000;


// State shared by the server thread and the GUI thread. netsplit and count are plain fields
// because main sets them before the server thread starts; everything changed later is atomic or
// guarded by m.
struct Shared {
  bool netsplit = false;
  int count = 0;
  std::atomic<bool> welcomed{false};    // the PONG after the welcome came
  std::atomic<bool> queriesOpen{false}; // the GUI sees every query window
  // pong stays 0 until the final PONG arrives, and both Tick and main use that as the test for a
  // finished measurement.
  std::atomic<int64_t> start{0}, pong{0}, cpuStart{0}, cpuPong{0};
  std::atomic<bool> stop{false};
  std::mutex m;
  std::string error;
  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> g(m);
    // Keeps the first failure, since later ones are usually its consequences.
    if (error.empty()) error = what;
  }
  std::string Error() {
    std::lock_guard<std::mutex> g(m);
    return error;
  }
};

// Reads until a line equals want; false at the deadline or the end.
bool ReadUntil(int fd, std::string* buffer, const std::string& want, Clock::time_point deadline) {
  for (;;) {
    size_t lf;
    // Complete lines already buffered are used up before polling, because the wanted one may have
    // come with an earlier chunk. Other lines are dropped; bytes after the match stay in the
    // caller's buffer for the next call.
    while ((lf = buffer->find('\n')) != std::string::npos) {
      std::string line = buffer->substr(0, lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buffer->erase(0, lf + 1);
      if (line == want) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, at most 100 ms later.
    if (::poll(&p, 1, int(std::min<int64_t>(left, 100))) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return false;
    }
    buffer->append(chunk, size_t(n));
  }
}

bool WaitFor(const std::atomic<bool>& flag, Clock::duration limit) {
  auto deadline = Clock::now() + limit;
  while (!flag.load()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Serve(int listener, Shared* s) {
  pthread_setname_np(pthread_self(), "hostileserver");
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, 20000) != 1) return s->Fail("no connection from the client");
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return s->Fail("accept failed");
  // A send() blocked by a client that no longer reads gives up after 60 s instead of hanging the
  // thread.
  timeval stall{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
  std::string in;
  std::string hello = ":srv 001 me :hi\r\n";
  if (s->netsplit) {
    hello += ":me!u@h JOIN :#split\r\n";
    std::string names;
    for (int i = 0; i < kMembers; ++i) {
      names += " m" + std::to_string(i);
      // Sends 100 names per 353 line, so 2000 members take 20 lines; the second condition flushes
      // a shorter last group.
      if (i % 100 == 99 || i == kMembers - 1) {
        hello += ":srv 353 me = #split :" + names + "\r\n";
        names.clear();
      }
    }
    for (int i = 0; i < kQueries; ++i) hello += ":q" + std::to_string(i) + "!u@h PRIVMSG me :hello\r\n";
  }
  // Comes last in the stream, so the client reads it after all the lines above.
  hello += "PING :welcome\r\n";
  if (!SendAll(fd, hello) || !ReadUntil(fd, &in, "PONG welcome", Clock::now() + kStageLimit)) {
    s->Fail("no PONG after the welcome");
    ::close(fd);
    return;
  }
  s->welcomed.store(true);
  std::string flood;
  if (s->netsplit) {
    // The QUITs must not go out before the GUI shows the windows they are meant to affect; Tick
    // sets this flag.
    if (!WaitFor(s->queriesOpen, kStageLimit)) {
      s->Fail("the query windows never opened");
      ::close(fd);
      return;
    }
    for (int i = 0; i < s->count; ++i) {
      // i = 99 gives q495, i = 100 gives m0, i = 1099 gives m1998 and i = 1100 gives u1100. A
      // count below 1100 leaves out the later groups.
      std::string nick = i < 100 ? "q" + std::to_string(i * 5)
                         : i < 1100 ? "m" + std::to_string((i - 100) * 2)
                                    : "u" + std::to_string(i);
      flood += ":" + nick + "!u@h QUIT :a.example.net b.example.net\r\n";
    }
  } else {
    for (int i = 0; i < s->count; ++i)
      flood += ":n" + std::to_string(i) + "!u@h PRIVMSG me :hello from a stranger\r\n";
  }
  flood += "PING :done\r\n";
  // Read once the flood is built, so composing it is not measured; sending it is.
  s->cpuStart.store(CpuNs());
  s->start.store(NowNs());
  if (!SendAll(fd, flood)) {
    s->Fail("the client stopped reading");
  } else if (!ReadUntil(fd, &in, "PONG done", Clock::now() + kStageLimit)) {
    s->Fail("no PONG after the flood (over 50 s)");
  } else {
    // Tick may act on pong before cpuPong is stored. That does no harm, as main reads cpuPong only
    // after joining this thread.
    s->pong.store(NowNs());
    s->cpuPong.store(CpuNs());
  }
  // Holds the connection open until Finish sets stop, so the client does not see a disconnect
  // while the GUI side takes its figures.
  WaitFor(s->stop, kStageLimit);
  ::close(fd);
}

class Driver : public QObject {
 public:
  Driver(Shared* s, int port) : s_(s), port_(port) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start();
  }
  std::string failure;
  int windows = 0, threads = 0;
  long hwm = 0;

 private:
  // Counts visible conversation windows, recognised by their text view; the server window is left
  // out.
  int Windows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != server_ && !w->isHidden() && w->findChild<DisplayTextView*>("MSGWIN:TEXT")) ++n;
    return n;
  }
  void Type(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    // sendEvent delivers synchronously and does not take ownership, so the event can live on the
    // stack.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
  }
  // Releases the server thread from its last wait and makes app.Run() in main return.
  void Finish() {
    done_ = true;
    timer_.stop();
    s_->stop.store(true);
    be_app->PostMessage(B_QUIT_REQUESTED);
  }
  void Tick() {
    if (done_) return;
    if (!s_->Error().empty()) {
      failure = "server: " + s_->Error();
      return Finish();
    }
    // First stage: look on every tick for the visible, unconnected server window, then type the
    // setup into it. The query windows are requested before /connect, so they exist when their
    // nicks write.
    if (!server_) {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isHidden() || w->windowTitle() != QELVO_NOT_CONNECTED) continue;
        auto* edit = w->findChild<QLineEdit*>();
        if (!edit) continue;
        server_ = w;
        Type(edit, "/setnick me");
        Type(edit, "/setserver 127.0.0.1");
        Type(edit, QStringLiteral("/setport %1").arg(port_));
        if (s_->netsplit)
          for (int i = 0; i < kQueries; ++i) Type(edit, QStringLiteral("/query q%1").arg(i));
        Type(edit, "/connect");
        return;
      }
      return;
    }
    // 500 query windows plus the one for #split make 501.
    if (s_->netsplit && s_->welcomed.load() && !s_->queriesOpen.load() && Windows() >= kQueries + 1)
      s_->queriesOpen.store(true);
    if (s_->pong.load()) {
      // Taken before Finish, while the windows and threads still exist.
      windows = Windows();
      threads = Threads();
      hwm = StatusKiB("VmHWM:");
      Finish();
    }
  }
  Shared* s_;
  int port_;
  QTimer timer_;
  // Becomes null if the window is destroyed, so no stale pointer is compared.
  QPointer<QWidget> server_;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  FigurePrefix() = "hostile";
  // Writing to a closed socket then returns an error instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGALRM, OnHardLimit);
  alarm(kHardLimitSeconds);
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Shared shared;
  shared.netsplit = argc > 1 && strcmp(argv[1], "netsplit") == 0;
  // A count that is not a number, or is below 1, becomes 1.
  shared.count = argc > 2 ? std::max(1, atoi(argv[2])) : shared.netsplit ? 20000 : 10000;
  const std::string home = PrivateEnvironment("hostile");
  int port = 0;
  int listener = Listen(&port);
  if (home.empty() || listener < 0) {
    fprintf(stderr, "hostile: FAILED no directory or no listener\n");
    return 1;
  }
  std::thread server(Serve, listener, &shared);
  // Qt sees only the program name, not the benchmark's arguments.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  bool ok = false;
  {
    Qelvo_App app;
    auto display = QelvoDisplay::Attach(&app, qtArgc, qtArgv);
    Driver d(&shared, port);
    app.Run();
    wait_for_all_threads(10'000'000);
    // Repeated here in case the application ended without Finish; otherwise join could wait for
    // the whole stage limit.
    shared.stop.store(true);
    server.join();
    ::close(listener);
    cpu_set_t cpus;
    Figure("mode", "%s, %d %s", shared.netsplit ? "netsplit" : "strangers", shared.count,
           shared.netsplit ? "QUITs with 500 query windows open" : "distinct nicks");
    // -1 means the affinity mask could not be read.
    Figure("cores", "%d", sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : -1);
    const int64_t start = shared.start.load(), pong = shared.pong.load();
    if (pong) {
      Figure("pong_ms", "%.1f", Ms(pong - start));
      Figure("cpu_ms", "%.1f  (the whole process, flood sent to PONG)",
             Ms(shared.cpuPong.load() - shared.cpuStart.load()));
      Figure("windows", "%d", d.windows);
      Figure("threads", "%d", d.threads);
      Figure("peak_rss_kib", "%ld", d.hwm);
    }
    if (!d.failure.empty()) fprintf(stderr, "hostile: FAILED %s\n", d.failure.c_str());
    ok = pong && d.failure.empty();
  }
  // With an error code remove_all does not throw, and a failed cleanup leaves the result
  // unchanged.
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  fprintf(stderr, "hostile: %s\n", ok ? "OK" : "FAILED");
  return ok ? 0 : 1;
}
