// Helpers of the whole-client tests: the real server window shown headless in
// a settings directory of its own, typed lines delivered as the display
// delivers Enter, look-ups of the windows the router opened, and the server
// side of the client's connection on a loopback socket. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/QelvoEvents.h"
#include "platform/interface/BAlert.h"
#include "platform/interface/BListView.h"
#include "platform/app/BMessenger.h"
#include "platform/interface/BTextControl.h"
#include "platform/interface/BTextView.h"
#include "platform/kernel/kernel.h"
#include "support/ClientEnv.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/Ngircd.h"
#include "support/TestSocket.h"
#include "ui/MainWindow.h"
#include "ui/Qelvo_ChanWin.h"
#include "ui/Qelvo_MsgWin.h"
#include "ui/QvListItem.h"
#include "ui/UiTestSupport.h"

namespace qvclient {

using qvtest::Barrier;
using qvtest::kBound;
using qvtest::WaitUntil;
using qvtest::WithLock;

// How long the whole client may take to end after "Yes".
inline constexpr bigtime_t kEndBound = 2 * kBound;

using qvtest::ClientEnv;

// The real server window, shown without a display. The destructor closes it
// as the user does, answering "Yes", and waits for every thread to end.
class Client {
 public:
  Client() : window_(new MainWindow(BRect(40, 80, 640, 480))) { window_->Show(); }
  ~Client() { Close(1); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  MainWindow* window() const { return window_; }
  bool closed() const { return closed_; }

  // Types text into w's input line (the server window's when null) as the
  // display delivers Enter, and waits until w has handled it.
  bool Type(const std::string& text, Qelvo_MsgWin* w = nullptr, bigtime_t bound = kBound) {
    if (!w) w = window_;
    BMessage typed = qvtest::TypedLine(w->InputLine(), text);
    if (w->PostMessage(&typed) != B_OK) return false;
    return Barrier(w, bound);
  }
  // The server window has handled what reached it, and then every
  // conversation window what the router handed it meanwhile.
  bool Settle(bigtime_t bound = kBound) {
    if (!Barrier(window_, bound)) return false;
    // A registered window is alive only while the server window is locked;
    // once unlocked, one the user closed may go: reach it by messenger.
    std::vector<BMessenger> windows = Locked([&] {
      std::vector<BMessenger> all;
      for (int32 i = 0; QvRoutedWindow* w = window_->Router().WindowAt(i); ++i)
        all.emplace_back(w);
      return all;
    });
    for (const BMessenger& w : windows)
      if (!qvtest::ReachedOrGone(w, bound)) return false;
    return true;
  }

  // Runs f with the server window locked: the router and the window's
  // state hold still meanwhile.
  template <class F>
  auto Locked(F&& f) -> decltype(f()) {
    return WithLock(window_, std::forward<F>(f));
  }

  // The registered conversation window with this target (case ignored).
  Qelvo_MsgWin* Find(const std::string& target) {
    return Locked([&] {
      return dynamic_cast<Qelvo_MsgWin*>(window_->Router().FindWin(target.c_str()));
    });
  }
  Qelvo_ChanWin* FindChannel(const std::string& target) {
    return dynamic_cast<Qelvo_ChanWin*>(Find(target));
  }
  int32 CountWindows() {
    return Locked([&] { return window_->Router().CountWindows(); });
  }

  // State of a window (the server window when null), read under its lock.
  template <class F>
  static auto OnWindow(Qelvo_MsgWin* w, F&& f) -> decltype(f()) {
    return WithLock(w, std::forward<F>(f));
  }
  qvtest::ShownLine LastLine(Qelvo_MsgWin* w = nullptr) {
    if (!w) w = window_;
    return OnWindow(w, [&] { return qvtest::LastShownLine(w->TextView()); });
  }
  std::string Text(Qelvo_MsgWin* w = nullptr) {
    if (!w) w = window_;
    return OnWindow(w, [&] { return std::string(w->TextView()->Text()); });
  }
  int32 TextLength(Qelvo_MsgWin* w = nullptr) {
    if (!w) w = window_;
    return OnWindow(w, [&] { return w->TextView()->TextLength(); });
  }
  std::string Title(Qelvo_MsgWin* w = nullptr) {
    if (!w) w = window_;
    return OnWindow(w, [&] { return std::string(w->Title()); });
  }
  static std::vector<std::string> Members(Qelvo_ChanWin* w) {
    std::vector<std::string> nicks;
    if (!w) return nicks;
    OnWindow(w, [&] {
      BListView* list = w->MemberList();
      for (int32 i = 0; i < list->CountItems(); ++i)
        nicks.push_back(static_cast<QvListItem*>(list->ItemAt(i))->Nick());
      return 0;
    });
    return nicks;
  }
  std::vector<std::string> Members(const std::string& channel) {
    return Members(FindChannel(channel));
  }

  // Closes the server window as its close box does; the alert gets answer
  // (0 "No", 1 "Yes"). After "Yes" waits until every thread the client
  // started has ended; false when that does not happen in time.
  bool Close(int32 answer) {
    if (closed_) return true;
    BAlert::SetHeadlessAnswer(answer);
    BMessenger to(window_);
    BMessage quit(B_QUIT_REQUESTED), reply;
    const status_t sent = to.SendMessage(&quit, &reply, kBound, kBound);
    if (answer == 0) {
      BAlert::SetHeadlessAnswer(0);
      return sent == B_OK;
    }
    closed_ = true;
    const bool ended = wait_for_all_threads(kEndBound);
    BAlert::SetHeadlessAnswer(0);
    return ended;
  }

 private:
  MainWindow* window_;
  bool closed_ = false;
};

// The server's end of the client's connection.
class Peer {
 public:
  Peer() = default;
  explicit Peer(TestSocket socket) : socket_(std::move(socket)) {}

  bool ok() const { return socket_.ok(); }
  TestSocket& socket() { return socket_; }

  bool Send(const std::string& line) { return socket_.Send(line + "\r\n"); }
  // The next line the client wrote, without its CR LF; false (with what
  // came) when none ends with CR LF in time.
  bool Read(std::string* line, Millis bound = kTestWait) {
    std::string raw;
    if (!socket_.ReadLine(&raw, bound) || raw.size() < 2 || raw.compare(raw.size() - 2, 2, "\r\n")) {
      *line = raw;
      return false;
    }
    *line = raw.substr(0, raw.size() - 2);
    return true;
  }
  // Sends a PING with a fresh token and collects what the client writes
  // before its PONG: since the reader hands over one line at a time, every
  // line sent earlier has been routed by then, and its answers written.
  bool Sync(std::vector<std::string>* before = nullptr) {
    const std::string token = "sync" + std::to_string(++syncs_);
    if (!Send("PING :" + token)) return false;
    for (int i = 0; i < 1000; ++i) {
      std::string line;
      if (!Read(&line)) return false;
      if (line == "PONG " + token) return true;
      if (before) before->push_back(line);
    }
    return false;
  }

 private:
  TestSocket socket_;
  int syncs_ = 0;
};

// Reads count lines of the client's registration into *registration and
// answers its "CAP LS 302" as a server without capability negotiation does
// (421): the client then registers as before, and sends nothing more of its
// own accord until the server speaks.
inline bool TakeRegistration(Peer* peer, size_t count, std::vector<std::string>* registration = nullptr) {
  bool negotiates = false;
  for (size_t i = 0; i < count; ++i) {
    std::string line;
    if (!peer->Read(&line)) return false;
    negotiates = negotiates || line == "CAP LS 302";
    if (registration) registration->push_back(line);
  }
  return !negotiates || peer->Send(":srv 421 * CAP :Unknown command");
}

// Points the client at server with its own commands, connects, accepts the
// connection and takes the registration (CAP LS 302, NICK, USER; PASS too
// when a password is set: lines 4).
inline Peer ConnectClient(Client* client, LoopbackServer* server,
                          std::vector<std::string>* registration = nullptr, size_t lines = 3) {
  client->Type("/setserver 127.0.0.1");
  client->Type("/setport " + std::to_string(server->port()));
  client->Type("/connect");
  Peer peer(server->Accept());
  if (!peer.ok()) return peer;
  TakeRegistration(&peer, lines, registration);
  return peer;
}

// The opening most whole-client tests share: settings of their own, a
// loopback server, and Connect(): the server window, the lines typed
// first, the connection accepted and the registration read. A failure there
// ends the test.
class ClientTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.ok());
    ASSERT_TRUE(server.ok());
  }
  void TearDown() override {
    if (client_) {
      EXPECT_TRUE(client_->Close(1));
    }
  }

  Client& Connect(const std::vector<std::string>& typedFirst = {}, size_t lines = 3) {
    client_ = std::make_unique<Client>();
    for (const std::string& typed : typedFirst)
      if (!client_->Type(typed)) Abort("typing " + typed);
    peer = ConnectClient(client_.get(), &server, &registration, lines);
    if (!peer.ok()) Abort("no connection came");
    if (registration.size() != lines) Abort("registration: " + testing::PrintToString(registration));
    return *client_;
  }

  ClientEnv env;
  LoopbackServer server;
  Peer peer;
  std::vector<std::string> registration;  // what the client wrote first

 private:
  [[noreturn]] static void Abort(const std::string& what) {
    ADD_FAILURE() << "connecting the client: " << what;
    throw std::runtime_error(what);
  }
  std::unique_ptr<Client> client_;
};

// Types the lines given, then the server, port and nick, into the server
// window and connects; ends once welcome shows (the server has registered
// the client).
inline void ConnectTo(Client* client, const std::string& host, int port, const std::string& nick,
                      const std::vector<std::string>& typedFirst = {}, const std::string& welcome = "Welcome") {
  for (const std::string& typed : typedFirst) ASSERT_TRUE(client->Type(typed));
  for (const std::string& typed : {"/setserver " + host, "/setport " + std::to_string(port), "/setnick " + nick,
                                   std::string("/connect")})
    ASSERT_TRUE(client->Type(typed));
  ASSERT_TRUE(WaitUntil([&] { return client->Text().find(welcome) != std::string::npos; })) << client->Text();
}
// The same on a real ngircd, whose welcome carries its name.
inline void ConnectTo(Client* client, const Ngircd& server, const std::string& nick,
                      const std::vector<std::string>& typedFirst = {}) {
  ConnectTo(client, server.host(), server.port(), nick, typedFirst, "<" + server.name() + "> Welcome");
}

// Reconnects a hundred times sooner than a user's client does.
inline void QuickReconnects(Client* client) {
  client->Locked([&] {
    client->window()->SetReconnectScale(0.01);
    return 0;
  });
}

// ConnectTo with no server password, reconnecting soon after a lost link.
inline void ConnectReconnectingSoon(Client* client, const Ngircd& server, const std::string& nick) {
  QuickReconnects(client);
  ConnectTo(client, server, nick, {"/setpassword"});
}

// The member list once the window has handled what was routed to it.
inline std::vector<std::string> SettledMembers(Qelvo_ChanWin* w) {
  if (!w || !Barrier(w)) return {};
  return Client::Members(w);
}
// Sorted, once the whole client has settled.
inline std::vector<std::string> SettledMembers(Client* client, Qelvo_ChanWin* w) {
  if (!client->Settle()) return {};
  std::vector<std::string> members = Client::Members(w);
  std::sort(members.begin(), members.end());
  return members;
}

// The opening of the tests against ngircd: settings of the client's own and
// a real ngircd of the test's own, started before the test and stopped after
// it (a test may stop and restart it).
class NgircdClientTest : public testing::Test {
 protected:
  void SetUp() override {
    QELVO_REQUIRE_NGIRCD();
    ASSERT_TRUE(env.ok());
    ASSERT_TRUE(server.ok()) << server.error();
  }

  ClientEnv env;
  Ngircd server;
};

// Ends a stdout capture. gtest prints failures to stdout, so what failed
// meanwhile would vanish with the capture: then it is passed on to stderr.
inline std::string TakeStdout() {
  std::string out = testing::internal::GetCapturedStdout();
  if (testing::Test::HasFailure()) fprintf(stderr, "%s", out.c_str());
  return out;
}

// How many times needle occurs in text, none overlapping another.
inline size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  if (needle.empty()) return 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The part of text from the first occurrence of each needle on, in order;
// false when one is missing.
inline bool ContainsInOrder(const std::string& text, const std::vector<std::string>& needles,
                            std::string* missing = nullptr) {
  size_t at = 0;
  for (const std::string& n : needles) {
    size_t found = text.find(n, at);
    if (found == std::string::npos) {
      if (missing) *missing = n;
      return false;
    }
    at = found + n.size();
  }
  return true;
}

// A line of the settings block as the server window shows it: the label
// in bold, a tab, the value.
inline std::string SettingShown(const std::string& label, const std::string& value) {
  return std::string("\x06" "B") + label + "\x06" "N\t" + value;
}

// What typed shows in the server window, after an emptied text.
inline std::string ShownAfter(Client& client, const std::string& typed) {
  EXPECT_TRUE(client.Type("/clear"));
  EXPECT_TRUE(client.Type(typed));
  return client.Text();
}

// Markup lines as text, one a line.
inline std::string PlainLines(const std::vector<std::string>& markup) {
  std::string text;
  for (const std::string& line : markup) text += qvtest::PlainText(line) + "\n";
  return text;
}

}  // namespace qvclient
