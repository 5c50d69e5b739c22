// A whole server stream over a real loopback connection into the real server
// window, its router and windows, headless. The input's lines are sent as
// the server's, with a PING of a fresh token after every few of them. Checked:
// every line the client writes is one line of at most 510 bytes and CR LF,
// without CR, LF or NUL inside; exactly one PONG per PING, with the token
// verbatim; no two windows for one target (until a NICK renames one) and
// none for a target the input never named; every event shows in at most one window (QUIT and NICK may
// reach each window); after the quit no window and no thread is left.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/ParseServerLine.h"
#include "net/WireLine.h"
#include "platform/interface/BAlert.h"
#include "platform/app/BMessenger.h"
#include "platform/interface/BTextControl.h"
#include "platform/interface/BTextView.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/kernel/kernel.h"
#include "ui/MainWindow.h"
#include "ui/Qelvo_MsgWin.h"

namespace {

constexpr bigtime_t kBound = 10'000'000;  // a client that takes longer hangs
constexpr uint32 kBarrier = QvFourCC("FzBR");
// Fewer answers than the writer's reserve can be owed at a sync, so no
// automatic answer (our PONG included) is ever refused for room.
constexpr size_t kLinesPerSync = 32;
constexpr size_t kLineCut = 4000;  // below the reader's 4095 bytes: one line each

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
  fprintf(stderr, "server_stream: %s %s\n", what, detail.c_str());
  abort();
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Waits until the looper has handled what was queued before.
void Barrier(BLooper* looper) {
  BMessage ping(kBarrier), reply;
  if (BMessenger(looper).SendMessage(&ping, &reply, kBound, kBound) != B_OK) Fail("window hangs");
}

void Type(Qelvo_MsgWin* window, const std::string& text) {
  BMessage typed(B_CONTROL_INVOKED);
  typed.AddInt32("view", window->InputLine()->ViewId());
  typed.AddString("text", text);
  if (window->PostMessage(&typed) != B_OK) Fail("window gone");
  Barrier(window);
  Barrier(window);  // and what it posted to itself
}

struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      Fail("no listener");
    port = ntohs(a.sin_port);
  }
};

// The server's end of one connection.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) { fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK); }
  ~Peer() { ::close(fd_); }

  void Send(const std::string& bytes) {
    size_t sent = 0;
    const bigtime_t deadline = system_time() + kBound;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        Wait(POLLOUT, deadline);
      } else {
        Fail("client stopped reading");
      }
    }
  }
  // The next line the client wrote, checked; false at the end of the stream.
  bool Read(std::string* line) {
    const bigtime_t deadline = system_time() + kBound;
    size_t lf;
    while ((lf = pending_.find('\n')) == std::string::npos) {
      char block[8192];
      const ssize_t n = ::recv(fd_, block, sizeof block, 0);
      if (n > 0) {
        pending_.append(block, static_cast<size_t>(n));
      } else if (n == 0) {
        if (!pending_.empty()) Fail("unterminated line", pending_);
        return false;
      } else if (errno == EAGAIN || errno == EINTR) {
        Wait(POLLIN, deadline);
      } else {
        return false;
      }
    }
    if (lf == 0 || pending_[lf - 1] != '\r') Fail("line without CR LF", pending_.substr(0, lf));
    line->assign(pending_, 0, lf - 1);
    pending_.erase(0, lf + 1);
    if (line->size() > 510) Fail("line past 510 bytes", *line);
    if (line->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) Fail("CR, LF or NUL inside", *line);
    return true;
  }

 private:
  void Wait(short events, bigtime_t deadline) {
    const bigtime_t left = deadline - system_time();
    if (left <= 0) Fail("client hangs");
    pollfd p{fd_, events, 0};
    ::poll(&p, 1, static_cast<int>(left / 1000) + 1);
  }

  int fd_;
  std::string pending_;
};

struct Process {
  Listener listener;
  std::string config;
  uint64_t tokens = 0;
  Process() {
    char dir[] = "/tmp/qelvo-fuzz-XXXXXX";
    if (!mkdtemp(dir)) Fail("no temp dir");
    config = dir;
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + config + "/no-bus-here").c_str(), 1);
  }
};

Process& TheProcess() {
  static Process* process = new Process;
  return *process;
}

// Lines each window shows, and the targets of the registered windows.
struct Look {
  size_t lines = 0;
  std::vector<std::string> targets;
};

size_t LinesOf(Qelvo_MsgWin* w) {
  w->Lock();
  const char* text = w->TextView()->Text();
  size_t n = 0;
  for (const char* p = text; p && *p; ++p) n += *p == '\n';
  w->Unlock();
  return n;
}

Look LookAt(MainWindow* main) {
  std::vector<Qelvo_MsgWin*> windows;
  Look look;
  main->Lock();
  for (int32 i = 0; QvRoutedWindow* w = main->Router().WindowAt(i); ++i) {
    char target[QV_TARGET_BYTES];
    w->CopyTarget(target, sizeof target);
    look.targets.push_back(target);
    if (auto* m = dynamic_cast<Qelvo_MsgWin*>(w)) windows.push_back(m);
  }
  main->Unlock();
  for (Qelvo_MsgWin* w : windows) {
    Barrier(w);
    look.lines += LinesOf(w);
  }
  look.lines += LinesOf(main);
  return look;
}

int32 TypeOf(const std::string& line) {
  std::string copy = line.substr(0, kLineCut);
  BMessage event = ParseServerLine(copy.data());
  int32 type = QV_OTHER;
  event.FindInt32(QELVO_TYPE, &type);
  return type;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Process& process = TheProcess();
  std::vector<std::string> lines;
  for (size_t start = 0; start <= size;) {
    const void* end = memchr(data + start, '\n', size - start);
    const size_t stop = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - data) : size;
    std::string line(reinterpret_cast<const char*>(data) + start, stop - start);
    if (line.size() > kLineCut) line.resize(kLineCut);
    lines.push_back(line);
    if (!end) break;
    start = stop + 1;
  }

  auto* main = new MainWindow(BRect(40, 80, 640, 480));
  main->Show();
  Type(main, "/setserver 127.0.0.1");
  Type(main, "/setport " + std::to_string(process.listener.port));
  Type(main, "/setnick me");
  Type(main, "/connect");
  const int fd = ::accept4(process.listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) Fail("no connection");
  Peer peer(fd);

  // What the input names, as the reader turns it into markup: window
  // targets come from that.
  std::string seen;
  {
    const uint32 set = main->Link().GetEncoding();
    std::vector<char> utf8(QELVO_READ_LINE_SIZE), markup(QELVO_READ_LINE_SIZE);
    for (const std::string& line : lines) {
      const std::string cut = line.substr(0, line.find('\0'));
      const int32 n = MarkupFromWireLine(cut.data(), static_cast<int32>(cut.size()), set, utf8.data(), markup.data());
      seen += Lower(std::string(markup.data(), static_cast<size_t>(n))) + "\n";
    }
  }

  Look before = LookAt(main);
  std::vector<std::string> asked;
  // A query window follows its nick's NICK even onto the name of another
  // window, which a sane server never allows: from then on two windows may
  // share a target.
  bool renamed = false;
  for (size_t at = 0; at <= lines.size(); at += kLinesPerSync) {
    const size_t stop = at + kLinesPerSync < lines.size() ? at + kLinesPerSync : lines.size();
    std::string bytes;
    size_t plain = 0;
    size_t spread = 0;
    for (size_t i = at; i < stop; ++i) {
      bytes += lines[i] + "\r\n";
      const int32 type = TypeOf(lines[i]);
      (type == QV_QUIT || type == QV_NICK ? spread : plain) += 1;
      renamed = renamed || type == QV_NICK;
    }
    const std::string token = "fz" + std::to_string(++process.tokens) + "q";
    bytes += "PING :" + token + "\r\n";
    peer.Send(bytes);

    // A PONG that is not verbatim never matches: the read then times out.
    std::string line;
    for (;;) {
      if (!peer.Read(&line)) Fail("closed before the PONG", token);
      if (line == "PONG " + token) break;
      for (const std::string& old : asked)
        if (line == "PONG " + old) Fail("a second PONG", line);
    }
    asked.push_back(token);
    // Everything before the PING has been routed; let the windows show it.
    Barrier(main);
    Look now = LookAt(main);
    const size_t windows = now.targets.size() + 1;
    if (now.lines > before.lines + plain + spread * windows)
      Fail("an event shown in more than one window");
    for (size_t i = 0; i < now.targets.size(); ++i) {
      const std::string target = Lower(now.targets[i]);
      if (target.empty() || seen.find(target) == std::string::npos)
        Fail("a window for a target never named", now.targets[i]);
      for (size_t k = 0; k < i && !renamed; ++k)
        if (Lower(now.targets[k]) == target) Fail("two windows for one target", now.targets[i]);
    }
    before = now;
  }

  // "Yes" in the quit alert: the QUIT goes out, then everything ends.
  BAlert::SetHeadlessAnswer(1);
  BMessage quit(B_QUIT_REQUESTED), reply;
  if (BMessenger(main).SendMessage(&quit, &reply, kBound, kBound) != B_OK) Fail("quit hangs");
  BAlert::SetHeadlessAnswer(0);
  std::string line;
  bool quitSent = false;
  while (peer.Read(&line)) {
    for (const std::string& old : asked)
      if (line == "PONG " + old) Fail("a second PONG", line);
    quitSent = quitSent || line == QELVO_QUIT_LINE;
  }
  if (!quitSent) Fail("no QUIT");
  if (!wait_for_all_threads(kBound)) Fail("a window or thread left after the quit");
  return 0;
}
