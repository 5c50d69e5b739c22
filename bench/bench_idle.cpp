// The whole client idle and connected, its windows shown by the Qt display
// (offscreen unless QT_QPA_PLATFORM says otherwise): how often each of its
// threads wakes. A loopback server accepts the client, completes the
// registration, answers the JOIN the user types, and then stays silent
// (a PING from the client still gets its PONG). Once the channel and a
// query window show, the focused input line's caret has stopped blinking
// and a PING sent after that has been answered, the
// wake-ups of every thread (voluntary + involuntary context switches from
// /proc/self/task/*/status) are counted over 10 s.
//
//   bench_idle [seconds]
//
// Figures go to stderr as "idle: key value" lines: one per thread
// ("thread <name> <tid> <wakes/s>"), then the client's total per second.
// The benchmark's own threads (its server and its clock) are listed apart.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "BenchTyping.h"
#include "platform/app/BApplication.h"
#include "platform/display/DisplayTextView.h"
#include "platform/display/QelvoDisplay.h"
#include "platform/kernel/kernel.h"
#include "ui/MainWindow.h"
#include "ui/Qelvo_App.h"

namespace {

using namespace bench;

constexpr int kHardLimitSeconds = 90;
constexpr auto kStageLimit = std::chrono::seconds(20);
const char kChannel[] = "#idle";
const char kPal[] = "pal";

// What the threads tell each other; every wait on it is bounded.
struct Shared {
  std::mutex m;
  std::condition_variable cv;
  bool welcomed = false;   // 001 sent
  bool joined = false;     // the JOIN answered
  bool windowsUp = false;  // the GUI sees both windows with their lines
  bool settled = false;    // the PING after that answered
  bool measured = false;   // the count is over
  bool clientClosed = false;
  std::string error;
  int64_t linesWhileIdle = 0;  // what the client sent during the count
  std::set<pid_t> ownThreads;  // the benchmark's, not the client's

  void Set(bool Shared::*flag) {
    std::lock_guard<std::mutex> g(m);
    this->*flag = true;
    cv.notify_all();
  }
  bool Get(bool Shared::*flag) {
    std::lock_guard<std::mutex> g(m);
    return this->*flag;
  }
  bool WaitFor(bool Shared::*flag, std::chrono::steady_clock::duration limit) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, limit, [&] { return this->*flag || !error.empty(); }) && this->*flag;
  }
  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> g(m);
    if (error.empty()) error = what;
    cv.notify_all();
  }
  std::string Error() {
    std::lock_guard<std::mutex> g(m);
    return error;
  }
  void Own() {
    std::lock_guard<std::mutex> g(m);
    ownThreads.insert(static_cast<pid_t>(gettid()));
  }
};

// Reads until a line starting with want; answers the client's PINGs.
bool ReadUntil(int fd, LineReader* in, const std::string& want, Clock::time_point deadline) {
  std::string line;
  for (;;) {
    if (in->Next(&line, deadline) != 1) return false;
    if (line.rfind(want, 0) == 0) return true;
    if (line.rfind("PING ", 0) == 0 && !SendAll(fd, "PONG " + line.substr(5) + "\r\n")) return false;
  }
}

void Serve(int listener, Shared* s, int seconds) {
  pthread_setname_np(pthread_self(), "idleserver");
  s->Own();
  int fd = AcceptOne(listener, int(std::chrono::milliseconds(kStageLimit).count()));
  if (fd < 0) {
    s->Fail("no connection from the client");
    return;
  }
  LineReader in(fd);
  auto deadline = Clock::now() + kStageLimit;
  // Registration: CAP LS (unknown here, as on an old server), NICK, USER.
  bool registered = false;
  for (std::string line; !registered && in.Next(&line, deadline) == 1;) {
    if (line.rfind("CAP LS", 0) == 0 && !SendAll(fd, ":srv 421 * CAP :Unknown command\r\n")) break;
    registered = line.rfind("USER ", 0) == 0;
  }
  if (!registered || !SendAll(fd, ":srv 001 me :hi\r\n")) {
    s->Fail("registration did not arrive");
    ::close(fd);
    return;
  }
  s->Set(&Shared::welcomed);
  if (!ReadUntil(fd, &in, std::string("JOIN ") + kChannel, deadline) ||
      !SendAll(fd, std::string(":me!u@h JOIN :") + kChannel + "\r\n:srv 366 me " + kChannel +
                       " :End of /NAMES list.\r\n")) {
    s->Fail("no JOIN from the client");
    ::close(fd);
    return;
  }
  s->Set(&Shared::joined);
  if (!s->WaitFor(&Shared::windowsUp, kStageLimit) || !SendAll(fd, "PING :settled\r\n") ||
      !ReadUntil(fd, &in, "PONG settled", Clock::now() + kStageLimit)) {
    s->Fail("the windows did not settle");
    ::close(fd);
    return;
  }
  s->Set(&Shared::settled);
  // Silent now: count what the client says while it idles, answer PINGs.
  std::string line;
  auto idleEnd = Clock::now() + std::chrono::seconds(seconds) + kStageLimit;
  for (;;) {
    int r = in.Next(&line, idleEnd);
    if (r == 0) {
      s->Set(&Shared::clientClosed);
      break;
    }
    if (r < 0) break;
    if (!s->Get(&Shared::measured)) {
      std::lock_guard<std::mutex> g(s->m);
      ++s->linesWhileIdle;
    }
    if (line.rfind("PING ", 0) == 0) SendAll(fd, "PONG " + line.substr(5) + "\r\n");
  }
  ::close(fd);
}

// The GUI side: types the commands and sees the windows come up. Its timer
// runs only until then: during the count nothing of the benchmark's runs on
// the GUI thread.
class Driver : public QObject {
 public:
  Driver(Shared* shared, int port) : s_(shared), port_(port), start_(Clock::now()) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start();
  }

  std::string failure;

 private:
  enum class Stage { FindServer, WaitWelcome, WaitWindows, Done };

  void Fail(const std::string& what) {
    failure = what;
    stage_ = Stage::Done;
    timer_.stop();
    s_->Fail(what);
    be_app->PostMessage(B_QUIT_REQUESTED);
  }

  // The conversation window of a target, shown and holding a line.
  bool Shows(const QString& target) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w == serverWindow_ || w->isHidden()) continue;
      if (!w->windowTitle().startsWith(target)) continue;
      auto* text = w->findChild<DisplayTextView*>("MSGWIN:TEXT");
      if (text && (target == kPal || text->BlockCount() > 1)) return true;
    }
    return false;
  }

  void Tick() {
    std::string err = s_->Error();
    if (!err.empty()) return Fail("server: " + err);
    if (Clock::now() - start_ > kStageLimit * 2) return Fail("stalled before the count");
    switch (stage_) {
      case Stage::FindServer: {
        QWidget* window = nullptr;
        QLineEdit* edit = AimServerWindow(port_, &window);
        if (!edit) break;
        serverWindow_ = window;
        edit_ = edit;
        Type(edit, QStringLiteral("/query %1").arg(kPal));
        Type(edit, "/connect");
        stage_ = Stage::WaitWelcome;
        break;
      }
      case Stage::WaitWelcome:
        if (!s_->Get(&Shared::welcomed) || !edit_) break;
        Type(edit_, QStringLiteral("/join %1").arg(kChannel));
        stage_ = Stage::WaitWindows;
        break;
      case Stage::WaitWindows:
        if (!s_->Get(&Shared::joined) || !Shows(kChannel) || !Shows(kPal)) break;
        stage_ = Stage::Done;
        timer_.stop();
        // Settled once the caret has stopped blinking too.
        if (QGuiApplication::styleHints()->cursorFlashTime() > 0) {
          QObject::connect(QGuiApplication::styleHints(), &QStyleHints::cursorFlashTimeChanged, this,
                           [this](int ms) {
                             if (ms <= 0 && !s_->Get(&Shared::windowsUp)) s_->Set(&Shared::windowsUp);
                           });
          break;
        }
        s_->Set(&Shared::windowsUp);
        break;
      case Stage::Done:
        break;
    }
  }

  Shared* s_;
  int port_;
  QTimer timer_;
  Stage stage_ = Stage::FindServer;
  Clock::time_point start_;
  QPointer<QWidget> serverWindow_;
  QPointer<QLineEdit> edit_;
};

struct ThreadCount {
  std::string name;
  int64_t switches = 0;
};

// Every thread's context switches so far, by tid.
std::map<pid_t, ThreadCount> Switches() {
  std::map<pid_t, ThreadCount> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string dir = std::string("/proc/self/task/") + e->d_name;
    ThreadCount t;
    std::ifstream comm(dir + "/comm");
    std::getline(comm, t.name);
    std::ifstream status(dir + "/status");
    std::string word;
    while (status >> word) {
      if (word == "voluntary_ctxt_switches:" || word == "nonvoluntary_ctxt_switches:") {
        int64_t n = 0;
        status >> n;
        t.switches += n;
      }
    }
    out[static_cast<pid_t>(atoi(e->d_name))] = t;
  }
  closedir(d);
  return out;
}

// Waits for the settled client, counts, and ends the application.
void Measure(Shared* s, int seconds, bool* ok) {
  pthread_setname_np(pthread_self(), "idleclock");
  s->Own();
  *ok = false;
  if (!s->WaitFor(&Shared::settled, kStageLimit * 3)) {
    s->Fail("never settled");
    be_app->PostMessage(B_QUIT_REQUESTED);
    return;
  }
  // The last repaints and deferred deletes of the setup are done by now.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  {
    std::lock_guard<std::mutex> g(s->m);
    s->linesWhileIdle = 0;
  }
  auto before = Switches();
  int64_t t0 = NowNs();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto after = Switches();
  double span = double(NowNs() - t0) / 1e9;
  s->Set(&Shared::measured);

  std::set<pid_t> own;
  {
    std::lock_guard<std::mutex> g(s->m);
    own = s->ownThreads;
  }
  Figure("seconds", "%.2f", span);
  int64_t total = 0;
  std::vector<std::pair<double, std::string>> rows;
  for (const auto& [tid, t] : after) {
    auto b = before.find(tid);
    int64_t n = t.switches - (b == before.end() ? 0 : b->second.switches);
    bool mine = own.count(tid) != 0;
    char row[160];
    snprintf(row, sizeof row, "%-16s %7d %8.2f/s%s", t.name.c_str(), int(tid), double(n) / span,
             mine ? "  (the benchmark's own, not counted)" : tid == getpid() ? "  (GUI thread)" : "");
    rows.emplace_back(-double(n), row);
    if (!mine) total += n;
  }
  std::sort(rows.begin(), rows.end());
  for (const auto& [n, row] : rows) Figure("thread", "%s", row.c_str());
  Figure("threads", "%zu", after.size() - own.size());
  int64_t lines;
  {
    std::lock_guard<std::mutex> g(s->m);
    lines = s->linesWhileIdle;
  }
  Figure("client_lines", "%lld  (sent to the silent server during the count)", static_cast<long long>(lines));
  Figure("wakeups_per_s", "%.2f  (the client's threads and the GUI thread; aim: at most 1)",
         double(total) / span);
  *ok = true;
  be_app->PostMessage(B_QUIT_REQUESTED);
}

}  // namespace

int main(int argc, char** argv) {
  StartProgram("idle", kHardLimitSeconds);
  int seconds = argc > 1 ? std::clamp(atoi(argv[1]), 1, 60) : 10;
  const std::string home = PrivateEnvironment("idle");
  if (home.empty()) {
    fprintf(stderr, "idle: FAILED no temporary directory\n");
    return 1;
  }
  Shared shared;
  int port = 0;
  int listener = Listen(&port);
  if (listener < 0) {
    fprintf(stderr, "idle: FAILED cannot listen on 127.0.0.1\n");
    return 1;
  }
  bool measured = false, threadsEnded = false;
  std::string failure;
  {
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    Qelvo_App app;
    auto display = QelvoDisplay::Attach(&app, qtArgc, qtArgv);
    std::thread server(Serve, listener, &shared, seconds);
    std::thread clock(Measure, &shared, seconds, &measured);
    Driver d(&shared, port);
    app.Run();
    threadsEnded = wait_for_all_threads(5'000'000);
    clock.join();
    shared.Set(&Shared::measured);
    server.join();
    ::close(listener);
    failure = !d.failure.empty() ? d.failure : shared.Error();
  }
  Figure("threads_ended", "%s", threadsEnded ? "yes" : "NO");
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  bool ok = measured && threadsEnded && failure.empty();
  if (!failure.empty()) fprintf(stderr, "idle: FAILED %s\n", failure.c_str());
  fprintf(stderr, "idle: %s\n", ok ? "OK" : "FAILED");
  return ok ? 0 : 1;
}
