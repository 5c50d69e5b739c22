// Received lines per second through the whole incoming path of the server
// link: ReadLine, character-set conversion, control-code translation, the
// "reader:" diagnostic (to /dev/null), parsing, and the synchronous delivery
// of each event to a router that only counts it. A loopback server sends the
// lines as fast as the socket takes them. The resident set size after each
// run shows that memory does not grow with the number of lines.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "BenchFigures.h"
#include "core/ParseServerLine.h"
#include "core/QelvoEvents.h"
#include "net/Qelvo_lib.h"
#include "platform/text/TextEncoding.h"

namespace {

// Counts the events it is handed and does nothing else.
class NullRouter : public BLooper {
 public:
  NullRouter() : BLooper("NULLROUTER") {}
  void MessageReceived(BMessage* message) override {
    if (message->what != QeRC && message->what != QeAR) return;
    std::lock_guard<std::mutex> g(m);
    ++count;
    if (count >= target) done.notify_all();
  }
  bool WaitFor(int64_t lines, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> l(m);
    target = lines;
    return done.wait_for(l, limit, [&] { return count >= target; });
  }
  void Reset() {
    std::lock_guard<std::mutex> g(m);
    count = 0;
  }

 private:
  std::mutex m;
  std::condition_variable done;
  int64_t count = 0;
  int64_t target = INT64_MAX;
};


// One listening socket on 127.0.0.1; Serve accepts one client, sends the
// bytes and closes.
class FloodServer {
 public:
  FloodServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      port_ = -1;
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~FloodServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

  std::thread Serve(const std::string& bytes) {
    return std::thread([this, &bytes] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      size_t sent = 0;
      while (sent < bytes.size()) {
        const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(client);
    });
  }

 private:
  int fd_ = -1;
  int port_ = -1;
};

std::string Flood(int64_t lines) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(lines) * 90);
  for (int64_t i = 0; i < lines; ++i) {
    bytes += ":nick" + std::to_string(i % 100) + "!user@host.example.net PRIVMSG #lobby :message " +
             std::to_string(i) + " with a little \x02" "bold\x02 text\r\n";
  }
  return bytes;
}

void BM_ReceivedLines(benchmark::State& state) {
  const int64_t lines = state.range(0);
  const std::string bytes = Flood(lines);
  FloodServer server;
  if (server.port() < 0) {
    state.SkipWithError("no loopback socket");
    return;
  }
  auto* router = new NullRouter();
  router->Run();
  const long rssBefore = bench::StatusKiB("VmRSS:");

  std::cout.flush();
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);

  bool failed = false;
  {
    Qelvo link;
    link.SetMessenger(BMessenger(router));
    link.SetHost("127.0.0.1");
    link.SetPort(server.port());
    link.SetEncoding(B_ISO1_CONVERSION);
    for (auto _ : state) {
      router->Reset();
      std::thread peer = server.Serve(bytes);
      const auto start = std::chrono::steady_clock::now();
      if (link.Connect() != 0 || !router->WaitFor(lines, std::chrono::seconds(120))) failed = true;
      const auto end = std::chrono::steady_clock::now();
      state.SetIterationTime(std::chrono::duration<double>(end - start).count());
      link.Disconnect();
      peer.join();
      if (failed) break;
    }
  }

  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  if (failed) state.SkipWithError("the lines did not all arrive");

  const long rssAfter = bench::StatusKiB("VmRSS:");
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rss_kB"] = static_cast<double>(rssAfter);
  state.counters["rss_growth_kB"] = static_cast<double>(rssAfter - rssBefore);
  state.counters["peak_rss_kB"] = static_cast<double>(bench::StatusKiB("VmHWM:"));

  const thread_id t = router->Thread();
  BMessenger(router).SendMessage(B_QUIT_REQUESTED);
  wait_for_thread(t, nullptr);
}

// The reader's own work for one line, without the socket and the delivery:
// conversion, translation, the diagnostic (to /dev/null) and parsing.
void BM_ReaderLineWork(benchmark::State& state) {
  const std::string line =
      ":nick7!user@host.example.net PRIVMSG #lobby :message 12345 with a little \x02" "bold\x02 text";
  char utf8[QELVO_READ_TEXT_SIZE];
  char markup[QELVO_READ_TEXT_SIZE];
  std::string diagnostic;
  FILE* null = fopen("/dev/null", "w");
  for (auto _ : state) {
    const int32 n = MarkupFromWireLine(line.data(), static_cast<int32>(line.size()), B_ISO1_CONVERSION,
                                       utf8, markup);
    diagnostic.clear();
    AppendTerminalSafe(&diagnostic, markup, static_cast<size_t>(n));
    fprintf(null, "reader: <%s>\n", diagnostic.c_str());
    BMessage event = ParseServerLine(markup);
    event.AddInt32(QELVO_CONN, 1);
    benchmark::DoNotOptimize(event.what);
  }
  fclose(null);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

// The messaging kit's synchronous send to a looper that does nothing: the
// floor that delivering every line synchronously puts under the link.
void BM_SyncDelivery(benchmark::State& state) {
  auto* router = new NullRouter();
  router->Run();
  BMessenger to(router);
  BMessage event(QeRC);
  event.AddString(QELVO_RAW, ":nick7!user@host.example.net PRIVMSG #lobby :message 12345");
  for (auto _ : state) {
    BMessage reply;
    to.SendMessage(&event, &reply);
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  const thread_id t = router->Thread();
  to.SendMessage(B_QUIT_REQUESTED);
  wait_for_thread(t, nullptr);
}

}  // namespace


// The same path for ten times as many lines: the figures per line and the
// memory should stay the same.
BENCHMARK(BM_ReceivedLines)->Arg(20000)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_ReaderLineWork);
BENCHMARK(BM_SyncDelivery)->UseRealTime();

BENCHMARK_MAIN();
