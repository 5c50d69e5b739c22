// The whole client under a flood, with its windows shown by the Qt display
// (offscreen unless QT_QPA_PLATFORM says otherwise). The real application
// object, server window, router, server link and conversation windows run as
// main() runs them; the user's commands are typed into the server window's
// Qt input line. A loopback server on a thread of its own accepts the
// client, sends the welcome and the JOINs, then a flood of PRIVMSG lines and
// a PING, and times the PONG. The GUI thread ticks every 10 ms: it records
// the longest gap between ticks during the flood and notes when every flood
// line has been applied to the Qt text of its window (the display is handed
// only what a window's text view took in, so that line is in the model too).
//
//   bench_flood_display [one|spread|tabs|million] [lines]
//
// one: every line to #flood. spread: 50 channels, and every 10th line a
// private message from one of 20 nicks (query windows open on the way).
// tabs: as spread, with every window a page of one main window.
// million: as one, 1 000 000 lines by default, with the RSS after the first
// 10 000 lines and at the end (the window keeps only its scrollback).
// The server makes the lines as it sends them, so that the flood's own
// bytes are not in the client's figures.
// Figures go to stderr as "flood: key value" lines; the client's own
// diagnostics stay on stdout. QELVO_BENCH_LOGGING=1 turns the conversation
// logs on (in the run's own temporary folder). QELVO_BENCH_SMAPS=<path>
// copies /proc/self/smaps to <path>.before at the baseline and to <path>
// when every line is shown, with malloc_info (every arena) on stderr then:
// where the memory went, region by region.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "BenchTyping.h"
#include "platform/app/BApplication.h"
#include "platform/display/DisplayTextView.h"
#include "platform/display/DisplayWindow.h"
#include "platform/display/QelvoDisplay.h"
#include "platform/kernel/kernel.h"
#include "ui/MainWindow.h"
#include "ui/Qelvo_App.h"

namespace {

using namespace bench;

constexpr int kHardLimitSeconds = 240;   // the whole program, whatever happens
constexpr auto kStageLimit = std::chrono::seconds(20);
constexpr auto kFloodLimit = std::chrono::seconds(150);
constexpr int kChannels = 50;
constexpr int kPals = 20;
constexpr int64_t kFirstLines = 10000;
const char* const kNicks[] = {"ann", "bob", "cyd", "dee", "eve", "fay", "gus", "hal"};


// What the server sends and what each window must show afterwards.
struct Plan {
  std::vector<std::string> channels;
  bool spread = false;
  int64_t lines = 0;
  std::map<std::string, int64_t> expected;    // window target -> flood lines
  std::map<std::string, std::string> last;    // window target -> last line shown

  // Line i of the flood, CR LF ended, appended to out; its window and shown
  // text when asked for.
  void Line(int64_t i, std::string* out, std::string* target = nullptr, std::string* shownText = nullptr) const;
};

void Plan::Line(int64_t i, std::string* out, std::string* targetOut, std::string* shownOut) const {
  char line[256], shown[256], pal[16];
  const char* nick = kNicks[i % 8];
  std::string target;
  int n;
  if (spread && i % 10 == 9) {
    snprintf(pal, sizeof pal, "pal%02d", int((i / 10) % kPals));
    nick = pal;
    target = pal;
    n = snprintf(line, sizeof line, ":%s!u@h PRIVMSG me :private line %lld, are you there?\r\n",
                 nick, static_cast<long long>(i));
    if (shownOut)
      snprintf(shown, sizeof shown, "<%s>\tprivate line %lld, are you there?", nick,
               static_cast<long long>(i));
  } else {
    // The channel lines go round the channels in turn.
    const int64_t channelLine = spread ? i - (i + 1) / 10 : i;
    target = channels[size_t(channelLine % int64_t(channels.size()))];
    n = snprintf(line, sizeof line,
                 ":%s!%s@host.example PRIVMSG %s :line %lld of the flood, the quick brown fox "
                 "jumps over the lazy dog\r\n",
                 nick, nick, target.c_str(), static_cast<long long>(i));
    if (shownOut)
      snprintf(shown, sizeof shown, "<%s>\tline %lld of the flood, the quick brown fox jumps over the lazy dog",
               nick, static_cast<long long>(i));
  }
  out->append(line, size_t(n));
  if (targetOut) *targetOut = target;
  if (shownOut) *shownOut = shown;
}

Plan MakePlan(bool spread, int64_t lines) {
  Plan p;
  p.spread = spread;
  if (spread) {
    char name[32];
    for (int c = 0; c < kChannels; ++c) {
      snprintf(name, sizeof name, "#flood%02d", c);
      p.channels.push_back(name);
    }
  } else {
    p.channels.push_back("#flood");
  }
  p.lines = lines;
  std::string wire, target, shown;
  for (int64_t i = 0; i < lines; ++i) {
    wire.clear();
    p.Line(i, &wire, &target, i + 20 * kChannels >= lines ? &shown : nullptr);
    ++p.expected[target];
    if (i + 20 * kChannels >= lines) p.last[target] = shown;
  }
  return p;
}

// What the server thread and the GUI thread tell each other.
struct Shared {
  std::atomic<bool> joined{false};     // the router has handled every JOIN
  std::atomic<bool> ready{false};      // the GUI took its baseline
  std::atomic<int64_t> floodStart{0};  // ns, before the first PRIVMSG is sent
  std::atomic<int64_t> floodSent{0};   // ns, the PING sent after the last line
  std::atomic<int64_t> pong{0};        // ns, "PONG done" read
  std::atomic<bool> stop{false};       // the measurement is over
  std::atomic<bool> clientClosed{false};
  std::mutex m;
  std::string error;                   // the server's failure, if any
  std::vector<std::string> registration;

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> g(m);
    if (error.empty()) error = what;
  }
  std::string Error() {
    std::lock_guard<std::mutex> g(m);
    return error;
  }
};

bool WaitFor(const std::atomic<bool>& flag, Clock::duration limit) {
  auto deadline = Clock::now() + limit;
  while (!flag.load()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Reads lines until one equals want; false at the deadline or the end.
bool ReadUntil(LineReader* in, const std::string& want, Clock::time_point deadline) {
  std::string line;
  for (;;) {
    if (in->Next(&line, deadline) != 1) return false;
    if (line == want) return true;
  }
}

void Serve(int listener, const Plan* plan, Shared* s) {
  pthread_setname_np(pthread_self(), "floodserver");
  int fd = AcceptOne(listener, int(std::chrono::milliseconds(kStageLimit).count()));
  if (fd < 0) {
    s->Fail("no connection from the client");
    return;
  }
  // A client that stops reading fails the send instead of holding it.
  timeval stall{std::chrono::seconds(kStageLimit).count(), 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
  LineReader in(fd);
  std::string line;
  auto deadline = Clock::now() + kStageLimit;
  // Registration: CAP LS (unknown here, as on an old server), NICK, USER.
  for (;;) {
    if (in.Next(&line, deadline) != 1) {
      s->Fail("registration did not arrive");
      ::close(fd);
      return;
    }
    s->registration.push_back(line);
    if (line.rfind("CAP LS", 0) == 0) SendAll(fd, std::string(":srv 421 * CAP :Unknown command\r\n"));
    if (line.rfind("USER ", 0) == 0) break;
  }
  std::string hello = ":srv 001 me :hi\r\n";
  for (const std::string& c : plan->channels) hello += ":me!u@h JOIN :" + c + "\r\n";
  hello += "PING :joined\r\n";
  if (!SendAll(fd, hello.data(), hello.size()) ||
      !ReadUntil(&in, "PONG joined", Clock::now() + kStageLimit)) {
    s->Fail("no PONG after the JOINs");
    ::close(fd);
    return;
  }
  s->joined.store(true);
  if (!WaitFor(s->ready, kStageLimit)) {
    s->Fail("the GUI never took its baseline");
    ::close(fd);
    return;
  }

  s->floodStart.store(NowNs());
  bool sent = true;
  std::string chunk;
  for (int64_t i = 0; sent && i < plan->lines;) {
    chunk.clear();
    for (const int64_t end = std::min(plan->lines, i + 2000); i < end; ++i) plan->Line(i, &chunk);
    sent = SendAll(fd, chunk.data(), chunk.size());
  }
  static const char ping[] = "PING :done\r\n";
  sent = sent && SendAll(fd, ping, sizeof ping - 1);
  s->floodSent.store(NowNs());
  if (!sent) {
    s->Fail("the client stopped reading");
  } else if (!ReadUntil(&in, "PONG done", Clock::now() + kFloodLimit)) {
    s->Fail("no PONG after the flood");
  } else {
    s->pong.store(NowNs());
  }
  // Wait for the client to close its end as the application ends.
  WaitFor(s->stop, kFloodLimit);
  auto end = Clock::now() + kStageLimit;
  for (;;) {
    int r = in.Next(&line, end);
    if (r == 0) {
      s->clientClosed.store(true);
      break;
    }
    if (r < 0) break;
  }
  ::close(fd);
}

// One conversation window as the display shows it.
struct Shown {
  QWidget* window;
  std::string target;
  DisplayTextView* text;
};

// The GUI side: types the commands, ticks, counts what is shown.
bool Logging() {
  const char* on = getenv("QELVO_BENCH_LOGGING");
  return on && strcmp(on, "1") == 0;
}

class Driver : public QObject {
 public:
  Driver(const Plan* plan, Shared* shared, int port, QelvoDisplay* display)
      : plan_(plan), s_(shared), port_(port), display_(display), start_(Clock::now()) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start();
  }

  // Results, read after the loop has ended.
  bool ok = false;
  std::string failure;
  int64_t shownAt = 0;       // ns, every flood line applied
  int64_t maxGap = 0;        // ns, longest gap between ticks during the flood
  int64_t ticks = 0;         // ticks during the flood
  std::vector<int64_t> gaps;
  long rssBefore = 0;        // KiB at the baseline
  long hwmAtShown = 0;
  long rssAtFirst = 0;       // KiB once the first kFirstLines lines are shown
  int64_t firstAt = 0;       // ns, then
  long rssAtShown = 0;
  struct mallinfo2 heapAtShown = {};  // every arena's, then
  int64_t batchesBefore = 0, batchesAfter = 0;
  int windows = 0;
  int64_t quitPosted = 0;
  std::map<int, ThreadCpu> cpuBefore, cpuAtShown;  // every thread's CPU

 private:
  enum class Stage { FindServer, WaitJoined, Flood, Done };

  std::vector<Shown> Windows() {
    std::vector<Shown> out;
    std::vector<QWidget*> windows;
    if (QWidget* tabs = display_->TabsWindow()) {
      // One main window: its pages are the conversation windows.
      for (DisplayWindow* page : tabs->findChildren<DisplayWindow*>())
        if (page != serverPage_) windows.push_back(page);
    } else {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w != serverWindow_ && !w->isHidden()) windows.push_back(w);
    }
    for (QWidget* w : windows) {
      auto* text = w->findChild<DisplayTextView*>("MSGWIN:TEXT");
      if (!text) continue;
      std::string title = w->windowTitle().toStdString();
      size_t cut = title.find(" - ");
      out.push_back({w, cut == std::string::npos ? title : title.substr(0, cut), text});
    }
    return out;
  }
  // Every line the window took in, those gone at its limit too.
  static int64_t Lines(DisplayTextView* t) { return t->LinesReceived(); }

  void Fail(const std::string& what) {
    failure = what;
    Finish();
  }
  void Finish() {
    stage_ = Stage::Done;
    timer_.stop();
    s_->stop.store(true);
    quitPosted = NowNs();
    // Quit the application as a whole: Run ends every window that is open.
    be_app->PostMessage(B_QUIT_REQUESTED);
  }

  void Tick() {
    int64_t now = NowNs();
    int64_t start = s_->floodStart.load();
    if (stage_ == Stage::Flood && start != 0 && lastTick_ != 0) {
      int64_t gap = now - std::max(lastTick_, start);
      gaps.push_back(gap);
      maxGap = std::max(maxGap, gap);
      ++ticks;
    }
    lastTick_ = now;
    std::string err = s_->Error();
    if (!err.empty() && stage_ != Stage::Done) return Fail("server: " + err);
    if (stage_ != Stage::Flood && Clock::now() - start_ > kStageLimit * 2)
      return Fail("stalled before the flood");

    switch (stage_) {
      case Stage::FindServer: {
        QWidget* window = nullptr;
        QLineEdit* edit = AimServerWindow(port_, &window);
        if (!edit) break;
        serverWindow_ = window;
        for (QWidget* up = edit; up && !serverPage_; up = up->parentWidget())
          serverPage_ = qobject_cast<DisplayWindow*>(up);
        // Windows of strangers are rate-limited: the user opens the pals'.
        if (plan_->channels.size() > 1)
          for (int i = 0; i < kPals; ++i) Type(edit, QStringLiteral("/query pal%1").arg(i, 2, 10, QChar('0')));
        // The server's lines name the client "me".
        Type(edit, "/setnick me");
        if (Logging()) Type(edit, "/setlogging on");
        Type(edit, "/connect");
        stage_ = Stage::WaitJoined;
        break;
      }
      case Stage::WaitJoined: {
        if (!s_->joined.load()) break;
        // Every channel window shows its JOIN line: nothing else is due.
        std::vector<Shown> shown = Windows();
        size_t joinedWindows = 0;
        for (const Shown& w : shown)
          if (Lines(w.text) >= 1) ++joinedWindows;
        if (joinedWindows < plan_->channels.size()) break;
        for (const Shown& w : shown) baseline_[w.target] = Lines(w.text);
        rssBefore = StatusKiB("VmRSS:");
        if (const char* dump = getenv("QELVO_BENCH_SMAPS")) {
          std::ifstream in("/proc/self/smaps");
          std::ofstream out(std::string(dump) + ".before");
          out << in.rdbuf();
        }
        batchesBefore = display_->BatchesApplied();
        cpuBefore = ThreadCpus();
        floodDeadline_ = Clock::now() + kFloodLimit;
        stage_ = Stage::Flood;
        s_->ready.store(true);
        break;
      }
      case Stage::Flood: {
        if (Clock::now() > floodDeadline_) return Fail("not every line was shown in time");
        int64_t total = 0;
        std::vector<Shown> shown = Windows();
        for (const Shown& w : shown) {
          auto b = baseline_.find(w.target);
          total += Lines(w.text) - (b == baseline_.end() ? 0 : b->second);
        }
        if (!rssAtFirst && total >= kFirstLines) {
          rssAtFirst = StatusKiB("VmRSS:");
          firstAt = NowNs();
        }
        if (total < plan_->lines) break;
        shownAt = NowNs();
        rssAtShown = StatusKiB("VmRSS:");
        cpuAtShown = ThreadCpus();
        hwmAtShown = StatusKiB("VmHWM:");
        heapAtShown = mallinfo2();
        if (const char* dump = getenv("QELVO_BENCH_SMAPS")) {
          std::ifstream in("/proc/self/smaps");
          std::ofstream out(dump);
          out << in.rdbuf();
          malloc_info(0, stderr);
        }
        batchesAfter = display_->BatchesApplied();
        windows = int(shown.size());
        Verify(shown);
        Finish();
        break;
      }
      case Stage::Done:
        break;
    }
  }

  // Each window holds exactly its lines, the last one as sent.
  void Verify(const std::vector<Shown>& shown) {
    std::map<std::string, const Shown*> byTarget;
    for (const Shown& w : shown) byTarget[w.target] = &w;
    for (const auto& [target, count] : plan_->expected) {
      auto it = byTarget.find(target);
      if (it == byTarget.end()) {
        failure = "no window for " + target;
        return;
      }
      auto b = baseline_.find(target);
      int64_t got = Lines(it->second->text) - (b == baseline_.end() ? 0 : b->second);
      if (got != count) {
        failure = target + ": " + std::to_string(got) + " lines, not " + std::to_string(count);
        return;
      }
      const DisplayTextView* text = it->second->text;
      const std::string last = text->LineText(text->BlockCount() - 2);
      if (last != plan_->last.at(target)) {
        failure = target + ": last line is '" + last + "'";
        return;
      }
    }
    if (byTarget.size() != plan_->expected.size()) {
      failure = "windows: " + std::to_string(byTarget.size()) + ", not " +
                std::to_string(plan_->expected.size());
      return;
    }
    ok = true;
  }

  const Plan* plan_;
  Shared* s_;
  int port_;
  QelvoDisplay* display_;
  QTimer timer_;
  Stage stage_ = Stage::FindServer;
  Clock::time_point start_;
  Clock::time_point floodDeadline_;
  QPointer<QWidget> serverWindow_;
  QPointer<DisplayWindow> serverPage_;  // the server window's own widget
  std::map<std::string, int64_t> baseline_;
  int64_t lastTick_ = 0;
};

int64_t Percentile(std::vector<int64_t> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  StartProgram("flood", kHardLimitSeconds);

  // tabs: as spread, in one main window (LAYOUT tabs).
  const bool tabs = argc > 1 && strcmp(argv[1], "tabs") == 0;
  bool spread = tabs || (argc > 1 && strcmp(argv[1], "spread") == 0);
  const bool million = argc > 1 && strcmp(argv[1], "million") == 0;
  int64_t lines = argc > 2 ? std::max(1LL, atoll(argv[2])) : million ? 1000000 : 100000;
  const std::string home = PrivateEnvironment("flood");
  if (home.empty()) {
    fprintf(stderr, "flood: FAILED no temporary directory\n");
    return 1;
  }

  const Plan plan = MakePlan(spread, lines);
  Shared shared;
  int port = 0;
  int listener = Listen(&port);
  if (listener < 0) {
    fprintf(stderr, "flood: FAILED cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::thread server(Serve, listener, &plan, &shared);

  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  int64_t runEnded = 0;
  bool threadsEnded = false;
  bool ok = false;
  {
    Qelvo_App app;
    auto display = QelvoDisplay::Attach(&app, qtArgc, qtArgv);
    display->UseTabs(tabs);
    Driver d(&plan, &shared, port, display.get());
    app.Run();
    runEnded = NowNs();
    threadsEnded = wait_for_all_threads(5'000'000);

    shared.stop.store(true);
    server.join();
    ::close(listener);

    const int64_t start = shared.floodStart.load();
    const int64_t pong = shared.pong.load();
    Figure("mode", "%s (%zu channel%s%s)", tabs ? "tabs" : spread ? "spread" : million ? "million" : "one", plan.channels.size(),
           plan.channels.size() == 1 ? "" : "s", spread ? ", every 10th line private" : "");
    std::string registration;
    for (const std::string& r : shared.registration) registration += (registration.empty() ? "" : " | ") + r;
    Figure("registration", "%s", registration.c_str());
    Figure("lines", "%lld", static_cast<long long>(plan.lines));
    Figure("logging", "%s", Logging() ? "on" : "off");
    cpu_set_t cpus;
    Figure("cores", "%d", sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : -1);
    if (start && shared.floodSent.load())
      Figure("sent_ms", "%.1f  (server wrote the last byte)", Ms(shared.floodSent.load() - start));
    if (start && pong)
      Figure("pong_ms", "%.1f  (%.0f lines/s)", Ms(pong - start), plan.lines / (Ms(pong - start) / 1e3));
    if (start && d.shownAt)
      Figure("shown_ms", "%.1f  (%.0f lines/s)", Ms(d.shownAt - start),
             plan.lines / (Ms(d.shownAt - start) / 1e3));
    if (d.shownAt) {
      Figure("gui_tick_max_ms", "%.1f  (10 ms timer; %lld ticks, median %.1f, p99 %.1f)", Ms(d.maxGap),
             static_cast<long long>(d.ticks), Ms(Percentile(d.gaps, 0.5)), Ms(Percentile(d.gaps, 0.99)));
      // The client's threads, the loopback server's left out.
      const auto byName = CpuByName(d.cpuBefore, d.cpuAtShown, "floodserver");
      int64_t cpu = 0;
      std::vector<std::pair<int64_t, std::string>> split;
      for (const auto& [name, ns] : byName) {
        cpu += ns;
        split.emplace_back(ns, name);
      }
      std::sort(split.rbegin(), split.rend());
      Figure("cpu_us_per_line", "%.1f  (all client threads, flood start until shown)",
             double(cpu) / 1e3 / double(plan.lines));
      for (const auto& [ns, name] : split)
        if (ns * 100 >= cpu)  // each thread kind of at least 1 %
          Figure(("cpu_us " + name).c_str(), "%.2f", double(ns) / 1e3 / double(plan.lines));
      Figure("display_batches", "%lld", static_cast<long long>(d.batchesAfter - d.batchesBefore));
      Figure("windows", "%d", d.windows);
      Figure("rss_before_kib", "%ld", d.rssBefore);
      if (d.rssAtFirst) {
        Figure("rss_first_kib", "%ld  (VmRSS after the first %lld lines)", d.rssAtFirst,
               static_cast<long long>(kFirstLines));
        Figure("rss_end_kib", "%ld  (VmRSS when all are shown; %+ld KiB since the first %lld)", d.rssAtShown,
               d.rssAtShown - d.rssAtFirst, static_cast<long long>(kFirstLines));
        if (d.shownAt > d.firstAt)
          Figure("lines_per_s_after_first", "%.0f",
                 double(plan.lines - kFirstLines) / (Ms(d.shownAt - d.firstAt) / 1e3));
      }
      const struct mallinfo2& h = d.heapAtShown;
      Figure("heap_kib", "%zu in use (%zu of it in %zu mmaps), %zu free in the arenas  (when all are shown)",
             (h.uordblks + h.hblkhd) / 1024, h.hblkhd / 1024, h.hblks, h.fordblks / 1024);
      Figure("peak_rss_kib", "%ld  (VmHWM; %.0f bytes a line above the baseline)", d.hwmAtShown,
             double(d.hwmAtShown - d.rssBefore) * 1024.0 / double(plan.lines));
    }
    Figure("quit_ms", "%.1f  (B_QUIT_REQUESTED to be_app until Run returned)",
           d.quitPosted ? Ms(runEnded - d.quitPosted) : -1.0);
    Figure("threads_ended", "%s", threadsEnded ? "yes" : "NO");
    Figure("client_closed", "%s", shared.clientClosed.load() ? "yes" : "NO");
    if (!d.failure.empty()) fprintf(stderr, "flood: FAILED %s\n", d.failure.c_str());
    ok = d.ok && pong && threadsEnded && shared.clientClosed.load();
  }
  std::error_code ignored;
  if (Logging()) {
    uintmax_t bytes = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(home + "/data", ignored);
         it != std::filesystem::recursive_directory_iterator(); ++it)
      if (it->is_regular_file(ignored)) bytes += it->file_size(ignored);
    Figure("logged_bytes", "%ju  (written by the time the client ended)", bytes);
  }
  std::filesystem::remove_all(home, ignored);
  fprintf(stderr, "flood: %s\n", ok ? "OK" : "FAILED");
  return ok ? 0 : 1;
}
