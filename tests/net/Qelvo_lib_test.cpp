#include "net/Qelvo_lib.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/MessageTags.h"
#include "core/QelvoEvents.h"
#include "net/WireLine.h"
#include "platform/kernel/Log.h"
#include "platform/app/LooperPort.h"
#include "platform/text/TextEncoding.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/Ngircd.h"
#include "support/RawIrcClient.h"
#include "support/StandInServer.h"

namespace {

using qvtest::Ucs2;

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

using qvtest::Barrier;
using qvtest::CallMessage;
using qvtest::PostLog;
using qvtest::WaitUntil;

// The stand-in server window (support/StandInServer.h) records every event
// and finishes each dispatch at once, which ends the reader's synchronous
// delivery. A hook may act on an event on the window's own thread first.
using Record = PostLog;
using qvtest::StandInServer;

// Runs fn on the window's thread and waits until it has returned.
void OnWindow(BLooper* window, std::function<void()> fn) { ASSERT_TRUE(qvtest::CallOn(window, std::move(fn))); }

// Asks the window to quit and waits (bounded) until it has deleted itself.
void QuitWindow(BLooper* window, const std::shared_ptr<Record>& record) {
  ASSERT_TRUE(qvtest::QuitStandIn(window, record)) << "window did not quit";
}

// Sends the printed diagnostics to a file (or nowhere) while it lives.
class StdoutCapture {
 public:
  explicit StdoutCapture(bool keep = true) {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (keep) {
      file_ = tmpfile();
      dup2(fileno(file_), STDOUT_FILENO);
    } else {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~StdoutCapture() { Restore(); }
  // Everything printed so far; ends the capture.
  std::string Text() {
    Restore();
    std::string text;
    if (!file_) return text;
    rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  FILE* file_ = nullptr;
};

int32 Tag(const BMessage& event) {
  int32 tag = 0;
  event.FindInt32(QELVO_CONN, &tag);
  return tag;
}

std::string Raw(const BMessage& event) {
  const char* raw = nullptr;
  event.FindString(QELVO_RAW, &raw);
  return raw ? raw : "";
}

std::string Field(const BMessage& event, const char* name) {
  const char* value = nullptr;
  event.FindString(name, &value);
  return value ? value : "";
}


// The link driven from the test thread, which stands for the server window's
// thread; events go to a test window.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    window = new StandInServer(record);
    window->Run();
    link.SetMessenger(BMessenger(window));
    link.SetHost("127.0.0.1");
    link.SetPort(server.port());
  }
  void TearDown() override {
    link.Disconnect();
    QuitWindow(window, record);
  }

  TestSocket Connect() {
    EXPECT_EQ(link.Connect(), 0);
    TestSocket peer = server.Accept();
    EXPECT_TRUE(peer.ok());
    return peer;
  }

  // Sends a sentinel after what the test sent and returns the lines (bytes
  // exactly, CR LF included) that arrived before it.
  std::vector<std::string> LinesBefore(TestSocket& peer, const std::string& sentinel) {
    link.Send(sentinel.c_str());
    std::vector<std::string> lines;
    std::string line;
    while (peer.ReadLine(&line)) {
      if (line == sentinel + "\r\n") return lines;
      lines.push_back(line);
    }
    ADD_FAILURE() << "sentinel " << sentinel << " never came";
    return lines;
  }

  LoopbackServer server;
  std::shared_ptr<Record> record = std::make_shared<Record>();
  StandInServer* window = nullptr;
  Qelvo link;
};

TEST_F(LinkTest, SendRequestsBecomeLines) {
  struct Case {
    std::optional<int32> type;
    const char* receiver;
    const char* msg;
    const char* raw;
    std::vector<std::string> lines;
  } cases[] = {
      {0, "#lobby", "hi", nullptr, {"PRIVMSG #lobby :hi\r\n"}},
      {1, "#lobby", "hi", nullptr, {"NOTICE #lobby :hi\r\n"}},
      {15, nullptr, nullptr, "JOIN #lobby", {"JOIN #lobby\r\n"}},
      {std::nullopt, nullptr, nullptr, "JOIN #lobby", {"JOIN #lobby\r\n"}},
      {7, "bob", "x", "MODE me +i", {"MODE me +i\r\n"}},
      {15, nullptr, nullptr, nullptr, {}},  // no RAW: nothing
      {15, nullptr, nullptr, "", {}},       // empty: nothing
      {0, "#lobby", nullptr, nullptr, {}},  // no text: nothing
      {1, nullptr, "hi", nullptr, {}},      // no receiver: nothing
      // A line break in the text cannot start a second command.
      {0, "#lobby", "a\r\nQUIT :gone", nullptr, {"PRIVMSG #lobby :aQUIT :gone\r\n"}},
      {15, nullptr, nullptr, "PRIVMSG #a :x\nKICK #a bob", {"PRIVMSG #a :xKICK #a bob\r\n"}},
  };
  TestSocket peer = Connect();
  int n = 0;
  for (const auto& c : cases) {
    BMessage request(QeSM);
    if (c.type) request.AddInt32(QELVO_TYPE, *c.type);
    QvAddString(&request, QELVO_RECEIVER, c.receiver);
    QvAddString(&request, QELVO_MSG, c.msg);
    QvAddString(&request, QELVO_RAW, c.raw);
    link.SendMessage(&request);
    EXPECT_EQ(LinesBefore(peer, "PING :end" + std::to_string(n++)), c.lines) << "case " << n;
  }
}

TEST_F(LinkTest, LinesLeaveInOrderRightAfterConnect) {
  link.Send("EARLY");  // not connected yet: dropped
  ASSERT_EQ(link.Connect(), 0);
  for (const char* line : {"PASS plank", "NICK ann", "USER ann host srv :Ann", "MODE ann +i", ""})
    link.Send(line);
  TestSocket peer = server.Accept();
  ASSERT_TRUE(peer.ok());
  std::string bytes;
  const std::string expected = "PASS plank\r\nNICK ann\r\nUSER ann host srv :Ann\r\nMODE ann +i\r\n\r\n";
  ASSERT_TRUE(peer.ReadExact(expected.size(), &bytes));
  EXPECT_EQ(bytes, expected);
}

TEST_F(LinkTest, DiagnosticsMaskSecretsAndEscapeControls) {
  TestSocket peer = Connect();
  ScopedLogLevel trace(LogLevel::kTrace);
  StdoutCapture capture;
  link.Send("PASS hunter2");
  link.Send("OPER admin hunter2");
  link.Send("PRIVMSG NickServ :IDENTIFY hunter2");
  link.Send("PRIVMSG #c :\x1b[2Jcleared");
  // The server still gets the real lines.
  EXPECT_EQ(LinesBefore(peer, "PING :x"),
            (std::vector<std::string>{"PASS hunter2\r\n", "OPER admin hunter2\r\n",
                                      "PRIVMSG NickServ :IDENTIFY hunter2\r\n",
                                      "PRIVMSG #c :\x1b[2Jcleared\r\n"}));
  ASSERT_TRUE(peer.Send(":evil PRIVMSG ann :\x1b]0;owned\x07\r\n"));
  ASSERT_TRUE(record->WaitFor(QeRC, "evil"));
  const std::string text = capture.Text();
  EXPECT_NE(text.find("writer: sending <PASS ****>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("writer: sending <OPER ****>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("writer: sending <PRIVMSG NickServ :****>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("writer: sending <PRIVMSG #c :^[[2Jcleared>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("reader: <:evil PRIVMSG ann :^[]0;owned^G>\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\x07'), std::string::npos);
}

TEST_F(LinkTest, EventsAreTaggedAndEmptyLinesSkipped) {
  TestSocket peer = Connect();
  const int32 generation = link.Generation();
  ASSERT_TRUE(peer.Send("\r\n\n\r\nPING :a\r\n:srv 001 ann :Welcome\r\n"));
  ASSERT_TRUE(record->WaitFor(QeRC, "001"));
  const std::vector<BMessage> events = record->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].what, QeAR);
  EXPECT_EQ(Raw(events[0]), "PING :a");
  EXPECT_EQ(Raw(events[1]), ":srv 001 ann :Welcome");
  for (const BMessage& e : events) {
    EXPECT_EQ(Tag(e), generation);
    EXPECT_TRUE(link.IsCurrent(&e));
  }
  BMessage untagged(QeRC);  // built by the server window itself
  EXPECT_TRUE(link.IsCurrent(&untagged));
  link.Disconnect();
  EXPECT_FALSE(link.IsCurrent(&events[0]));
}

// The tags reach the event as the server sent them, not as the markup the
// line becomes: escapes undone, '%' and codes kept, never read from the text.
TEST_F(LinkTest, TagsReachTheEventAsSent) {
  TestSocket peer = Connect();
  const int64 before = StampNow();
  ASSERT_TRUE(peer.Send("@time=2026-12-25T09:00:00.123Z;account=a%b\x02c\\s\\:;batch=r1 :bob!b@h PRIVMSG #a :one\r\n"
                        ":bob!b@h PRIVMSG #a :@account=x two\r\n"));
  auto tagged = record->WaitFor(QeRC, "one");
  auto plain = record->WaitFor(QeRC, "two");
  ASSERT_TRUE(tagged && plain);
  const int64 after = StampNow();
  int64 time = 0;
  EXPECT_EQ(tagged->FindInt64(QELVO_TIME, &time), B_OK);
  EXPECT_EQ(time, 1798189200123000);
  EXPECT_EQ(Field(*tagged, QELVO_ACCOUNT), "a%b\x02c ;");
  EXPECT_EQ(Field(*tagged, QELVO_BATCH), "r1");
  EXPECT_EQ(Field(*tagged, QELVO_SENDER), "bob");
  EXPECT_EQ(Field(*tagged, QELVO_MSG), "one");
  // Untagged: the arrival's time, no account.
  EXPECT_EQ(plain->FindInt64(QELVO_TIME, &time), B_OK);
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
  EXPECT_FALSE(plain->HasField(QELVO_ACCOUNT));
}

TEST_F(LinkTest, CharacterSetsBothWaysAndChangedWhileConnected) {
  link.SetEncoding(B_ISO1_CONVERSION);
  TestSocket peer = Connect();

  ASSERT_TRUE(peer.Send(":a PRIVMSG ann :caf\xE9\r\n"));
  auto in = record->WaitFor(QeRC, "caf");
  ASSERT_TRUE(in);
  EXPECT_EQ(Raw(*in), ":a PRIVMSG ann :caf\xC3\xA9");
  link.Send("caf\xC3\xA9");
  EXPECT_EQ(LinesBefore(peer, "PING :2"), std::vector<std::string>{"caf\xE9\r\n"});

  // KOI8-R reads the same byte as a Cyrillic letter, both ways.
  link.SetEncoding(B_KOI8R_CONVERSION);
  ASSERT_TRUE(peer.Send(":a PRIVMSG ann :next \xE9\r\n"));
  in = record->WaitFor(QeRC, "next");
  ASSERT_TRUE(in);
  EXPECT_EQ(Raw(*in), ":a PRIVMSG ann :next \xD0\x98");
  link.Send("\xD0\x98");
  EXPECT_EQ(LinesBefore(peer, "PING :3"), std::vector<std::string>{"\xE9\r\n"});

  // UCS-2: the length written is the converted one, NULs and all.
  link.SetEncoding(B_UNICODE_CONVERSION);
  link.Send("Hi\xC3\xA9");
  std::string bytes;
  ASSERT_TRUE(peer.ReadExact(8, &bytes));
  EXPECT_EQ(bytes, "\0H\0i\0\xE9\r\n"s);
  link.SetEncoding(B_ISO1_CONVERSION);
  EXPECT_EQ(LinesBefore(peer, "PING :4"), std::vector<std::string>{});
}

TEST_F(LinkTest, UnicodeLinesArriveWhole) {
  link.SetEncoding(B_UNICODE_CONVERSION);
  TestSocket peer = Connect();

  ASSERT_TRUE(peer.Send(Ucs2(u"PRIVMSG #c :\u00E9\r\n")));
  auto in = record->WaitFor(QeRC, "PRIVMSG");
  ASSERT_TRUE(in);
  EXPECT_EQ(Raw(*in), "PRIVMSG #c :\xC3\xA9");
  EXPECT_EQ(Field(*in, QELVO_RECEIVER), "#c");
  EXPECT_EQ(Field(*in, QELVO_MSG), "\xC3\xA9");

  // Two lines in one burst; units with a 0A or 0D byte are text.
  ASSERT_TRUE(peer.Send(Ucs2(u":a PRIVMSG #c :one\r\n:a PRIVMSG #c :two \u20AC\u010A\u0D0A\r\n")));
  ASSERT_TRUE(record->WaitFor(QeRC, "two"));
  // A line cut across writes at odd bytes, its line end too.
  ASSERT_TRUE(peer.SendPieces(Ucs2(u":a NOTICE ann :three\r\n"), 3, Millis(2)));
  ASSERT_TRUE(record->WaitFor(QeRC, "three"));

  // The set changed between lines: the next line is read the new way.
  link.SetEncoding(B_ISO1_CONVERSION);
  ASSERT_TRUE(peer.Send(":a PRIVMSG #c :caf\xE9\r\n"));
  ASSERT_TRUE(record->WaitFor(QeRC, "caf"));
  link.SetEncoding(B_UNICODE_CONVERSION);
  ASSERT_TRUE(peer.Send(Ucs2(u":a PRIVMSG #c :four\r\n")));
  ASSERT_TRUE(record->WaitFor(QeRC, "four"));

  std::vector<std::string> raws;
  for (const BMessage& e : record->Events()) raws.push_back(Raw(e));
  EXPECT_EQ(raws, (std::vector<std::string>{
                      "PRIVMSG #c :\xC3\xA9",
                      ":a PRIVMSG #c :one",
                      ":a PRIVMSG #c :two \xE2\x82\xAC\xC4\x8A\xE0\xB4\x8A",
                      ":a NOTICE ann :three",
                      ":a PRIVMSG #c :caf\xC3\xA9",
                      ":a PRIVMSG #c :four",
                  }));
}

// A command hidden at the end of a line past the longest legal one never
// reaches the window; each dropped line is said once.
TEST_F(LinkTest, OverLongLinesAreDroppedWholeWithOneDiagnostic) {
  TestSocket peer = Connect();
  ScopedLogLevel trace(LogLevel::kTrace);
  StdoutCapture capture;
  const std::string legal = "@t=" + std::string(QELVO_READ_LINE_MAX - 3 - 12, 'v') + " PING :legal";
  ASSERT_EQ(legal.size(), static_cast<size_t>(QELVO_READ_LINE_MAX));
  ASSERT_TRUE(peer.SendPieces(std::string(10000 - 7, 'x') + "PING :x\r\n" +
                                  std::string(9000, 'y') + ":m!m@h JOIN #x\r\n" + legal + "\r\n" +
                                  ":srv NOTICE ann :ok\r\n",
                              4000, Millis(1)));
  ASSERT_TRUE(record->WaitFor(QeRC, "NOTICE ann :ok"));
  link.SetEncoding(B_UNICODE_CONVERSION);
  ASSERT_TRUE(peer.Send(Ucs2(std::u16string(10000 - 7, u'x') + u"PING :x\r\n:srv NOTICE ann :wide\r\n")));
  ASSERT_TRUE(record->WaitFor(QeRC, "NOTICE ann :wide"));
  std::vector<std::string> raws;
  for (const BMessage& e : record->Events()) raws.push_back(Raw(e));
  EXPECT_EQ(raws, (std::vector<std::string>{legal, ":srv NOTICE ann :ok", ":srv NOTICE ann :wide"}));
  const std::string text = capture.Text();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("reader: line over 8703 bytes dropped\n"), 2u) << text.substr(0, 2000);
  EXPECT_EQ(count("reader: line over 8703 units dropped\n"), 1u);
  EXPECT_EQ(count("reader: <"), 3u);
}

// The set changed while the reader waits inside a line framed the old way:
// the line is framed again the new way, nothing stays stuck or is lost.
TEST_F(LinkTest, ChangeOfSetWhileALineIsHalfReadNeverLeavesTheReaderStuck) {
  link.SetEncoding(B_ISO1_CONVERSION);
  TestSocket peer = Connect();
  // An eight-bit server, read as UCS-2 for a while: its line has no 00 0A.
  link.SetEncoding(B_UNICODE_CONVERSION);
  ASSERT_TRUE(peer.Send(":a PRIVMSG #c :caf\xE9\r\n"));
  EXPECT_FALSE(record->WaitFor(QeRC, "caf", Millis(50)));
  link.SetEncoding(B_ISO1_CONVERSION);
  ASSERT_TRUE(record->WaitFor(QeRC, "caf"));

  // Half a UCS-2 line when the set goes back to eight bits: that framing
  // ends at the change and the server's next lines are read.
  link.SetEncoding(B_UNICODE_CONVERSION);
  ASSERT_TRUE(peer.Send(Ucs2(u":a NOTICE ann :first\r\n:a PRIVMSG #c :half")));
  ASSERT_TRUE(record->WaitFor(QeRC, "first"));
  link.SetEncoding(B_KOI8R_CONVERSION);
  ASSERT_TRUE(peer.Send("\r\n:a PRIVMSG #c :next \xE9\r\n"));
  ASSERT_TRUE(record->WaitFor(QeRC, "next"));

  std::vector<std::string> raws;
  for (const BMessage& e : record->Events()) raws.push_back(Raw(e));
  EXPECT_EQ(raws, (std::vector<std::string>{":a PRIVMSG #c :caf\xC3\xA9", ":a NOTICE ann :first",
                                            ":a PRIVMSG #c :next \xD0\x98"}));
}

TEST_F(LinkTest, UnresolvableHostStartsNothing) {
  link.SetHost("irc.example.invalid");
  EXPECT_EQ(link.Connect(), 1);
  EXPECT_FALSE(link.IsConnected());
  EXPECT_EQ(link.ReaderThread(), -1);
  EXPECT_EQ(link.Generation(), 0);
  link.Send("NICK ann");  // nothing to post to
  link.Disconnect();
  EXPECT_EQ(link.GetPort(), server.port());
  Qelvo fresh;
  EXPECT_EQ(fresh.GetPort(), 6667);
}

TEST_F(LinkTest, ConnectWhileConnectedStartsAfresh) {
  TestSocket first = Connect();
  const thread_id oldReader = link.ReaderThread();
  const int32 oldGeneration = link.Generation();
  ASSERT_GE(oldReader, 0);

  TestSocket second = Connect();
  EXPECT_TRUE(first.WaitClosed());
  EXPECT_NE(link.ReaderThread(), oldReader);
  EXPECT_NE(link.Generation(), oldGeneration);
  link.Send("AFTER");
  EXPECT_EQ(LinesBefore(second, "PING :x"), std::vector<std::string>{"AFTER\r\n"});

  link.Disconnect();
  link.Disconnect();  // a second time changes nothing
  EXPECT_FALSE(link.IsConnected());
  EXPECT_EQ(link.ReaderThread(), -1);
  EXPECT_TRUE(second.WaitClosed());
}

TEST_F(LinkTest, FlushSendsQueuedLinesBeforeTheClose) {
  TestSocket peer = Connect();
  std::string expected;
  {
    StdoutCapture quiet(false);
    for (int i = 0; i < 80; ++i) {
      const std::string line = "PRIVMSG #c :line " + std::to_string(i);
      link.Send(line.c_str());
      expected += line + "\r\n";
    }
    link.Send("QUIT :bye");
    expected += "QUIT :bye\r\n";
    EXPECT_TRUE(link.Flush(1000000));
    link.Disconnect();
  }
  std::string rest;
  EXPECT_TRUE(peer.WaitClosed(kTestWait, &rest));
  EXPECT_EQ(rest, expected);
  EXPECT_TRUE(link.Flush(1000));  // nothing to flush when not connected
}

// A pace that lets one line go and then none for a minute: what follows
// the first waits for as long as any test runs.
constexpr bigtime_t kHeldBack = 60000000;

TEST_F(LinkTest, UrgentLinesOvertakeWaitingOnesAndQuitEndsTheWait) {
  link.SetPacing(1, kHeldBack);
  TestSocket peer = Connect();
  for (const char* line : {"PRIVMSG #c :1", "PRIVMSG #c :2", "PRIVMSG #c :3", "PONG :tok"})
    ASSERT_TRUE(link.Send(line));
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  EXPECT_EQ(line, "PRIVMSG #c :1\r\n");
  ASSERT_TRUE(peer.ReadLine(&line));
  EXPECT_EQ(line, "PONG :tok\r\n");
  EXPECT_EQ(link.Waiting(), 2);
  // QUIT goes at once; what waits is never sent, and counted.
  ASSERT_TRUE(link.Send("QUIT :bye"));
  ASSERT_TRUE(peer.ReadLine(&line));
  EXPECT_EQ(line, "QUIT :bye\r\n");
  EXPECT_TRUE(link.Flush(qvtest::kBound));
  EXPECT_EQ(link.Waiting(), 0);
  EXPECT_EQ(link.TakeDiscarded(), 2u);
  EXPECT_EQ(link.TakeDiscarded(), 0u);
  link.Disconnect();
  std::string rest;
  EXPECT_TRUE(peer.WaitClosed(kTestWait, &rest));
  EXPECT_EQ(rest, "");
}

TEST_F(LinkTest, LinesWaitingWhenTheLinkEndsAreCountedAsNotSent) {
  link.SetPacing(1, kHeldBack);
  TestSocket peer = Connect();
  for (const char* line : {"PRIVMSG #c :1", "PRIVMSG #c :2", "PRIVMSG #c :3"}) ASSERT_TRUE(link.Send(line));
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  link.Disconnect();
  EXPECT_EQ(link.Waiting(), 0);
  EXPECT_EQ(link.TakeDiscarded(), 2u);
  std::string rest;
  EXPECT_TRUE(peer.WaitClosed(kTestWait, &rest));
  EXPECT_EQ(rest, "");
}

TEST_F(LinkTest, PacedLinesAllArriveInOrder) {
  link.SetPacing(2, 1000);
  TestSocket peer = Connect();
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(link.Send(("PRIVMSG #c :" + std::to_string(i)).c_str()));
  std::string line;
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(peer.ReadLine(&line));
    ASSERT_EQ(line, "PRIVMSG #c :" + std::to_string(i) + "\r\n");
  }
  EXPECT_TRUE(link.Flush(qvtest::kBound));
  EXPECT_EQ(link.DroppedLines(), 0u);
}

TEST_F(LinkTest, WaitingLinesAreKeptToABoundAndTheRestDroppedAndCounted) {
  link.SetPacing(1, kHeldBack);
  TestSocket peer = Connect();
  ASSERT_TRUE(link.Send("PRIVMSG #c :first"));
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  {
    StdoutCapture quiet(false);
    for (int i = 0; i < Qelvo::kWaitingMax; ++i) ASSERT_TRUE(link.Send("PRIVMSG #c :waits")) << i;
    EXPECT_FALSE(link.Send("PRIVMSG #c :one too many"));
    // The sign-on's lines and the answers to PING still go.
    EXPECT_TRUE(link.Send("PONG :x", Qelvo::SendKind::kAutomatic));
    ASSERT_TRUE(peer.ReadLine(&line));
    EXPECT_EQ(line, "PONG :x\r\n");
  }
  EXPECT_EQ(link.DroppedLines(), 1u);
  EXPECT_EQ(link.Waiting(), Qelvo::kWaitingMax);
}

// Fills the writer's queue behind a peer that reads nothing; returns the
// numbers Send accepted (the rest were dropped and counted).
std::vector<int> FillQueue(Qelvo& link, int limit) {
  std::vector<int> accepted;
  // Short enough to go out as one line each.
  const std::string pad(380, 'p');
  int dropsSeen = 0;
  for (int i = 0; i < limit && dropsSeen < 3; ++i) {
    const uint32 before = link.DroppedLines();
    const std::string line = "PRIVMSG #c :" + std::to_string(i) + " " + pad;
    link.Send(line.c_str());
    if (link.DroppedLines() == before)
      accepted.push_back(i);
    else
      ++dropsSeen;
  }
  return accepted;
}

int LineNumber(const std::string& line) { return std::stoi(line.substr(std::string("PRIVMSG #c :").size())); }

TEST_F(LinkTest, FullWriterQueueDropsAndCountsButNeverReorders) {
  TestSocket peer = Connect();
  std::vector<int> accepted;
  {
    StdoutCapture quiet(false);
    accepted = FillQueue(link, 200000);
    ASSERT_EQ(link.DroppedLines(), 3u) << "the queue never filled";
    // Reading again drains the queue; the next line gets in.
    std::string line;
    size_t got = 0;
    int last = -1;
    while (got < accepted.size() && peer.ReadLine(&line)) {
      const int n = LineNumber(line);
      ASSERT_EQ(n, accepted[got]) << "reordered or lost";
      EXPECT_GT(n, last);
      last = n;
      ++got;
    }
    EXPECT_EQ(got, accepted.size());
    link.Send("PRIVMSG #c :-1 after");
    ASSERT_TRUE(peer.ReadLine(&line));
    EXPECT_EQ(line, "PRIVMSG #c :-1 after\r\n");
  }
  EXPECT_EQ(link.DroppedLines(), 3u);
}

TEST_F(LinkTest, AutomaticLinesLeaveHalfTheQueueToTypedOnes) {
  TestSocket peer = Connect();
  const std::string pad(380, 'p');
  std::vector<std::string> accepted;
  int typed = 0;
  {
    StdoutCapture quiet(false);
    // Answers behind a peer that reads nothing: never waiting, refused and
    // counted once half the queue is taken.
    for (int i = 0; i < 200000 && link.DroppedAnswers() < 3; ++i) {
      const std::string line = "NOTICE a :" + std::to_string(i) + " " + pad;
      if (link.Send(line.c_str(), Qelvo::SendKind::kAutomatic)) accepted.push_back(line);
    }
    if (link.DroppedAnswers() != 3u) return;
    // Typed lines still get the other half, and then whatever the socket
    // takes, until they are dropped as before.
    for (int i = 0; i < 200000; ++i) {
      const std::string line = "PRIVMSG #c :" + std::to_string(i) + " " + pad;
      if (!link.Send(line.c_str())) break;
      accepted.push_back(line);
      ++typed;
    }
    link.Send("NOTICE a :more", Qelvo::SendKind::kAutomatic);
  }
  ASSERT_EQ(link.DroppedAnswers(), 4u) << "the queue never filled";
  EXPECT_GE(typed, 50);
  EXPECT_EQ(link.DroppedLines(), 1u);
  // Everything queued arrives, in order.
  std::string line;
  for (const std::string& expected : accepted) {
    ASSERT_TRUE(peer.ReadLine(&line));
    ASSERT_EQ(line, expected + "\r\n");
  }
  // Drained, the queue takes answers again.
  EXPECT_TRUE(link.Send("PONG :x", Qelvo::SendKind::kAutomatic));
  ASSERT_TRUE(peer.ReadLine(&line));
  EXPECT_EQ(line, "PONG :x\r\n");
}

TEST_F(LinkTest, QueuedLinesOfAnOldWriterNeverReachTheNewConnection) {
  TestSocket first = Connect();
  std::vector<int> accepted;
  {
    StdoutCapture quiet(false);
    accepted = FillQueue(link, 200000);
    ASSERT_GT(link.DroppedLines(), 0u);
    // The old writer is stuck in a write with a full queue behind it.
    TestSocket second = Connect();
    link.Send("FIRST OF THE NEW");
    std::string line;
    ASSERT_TRUE(second.ReadLine(&line));
    EXPECT_EQ(line, "FIRST OF THE NEW\r\n");
    // The old connection got only old lines, in order, and then its end.
    int last = -1;
    while (first.ReadLine(&line)) {
      const int n = LineNumber(line);
      EXPECT_GT(n, last);
      last = n;
    }
  }
}

// The server window's thread reconnects while it handles an event of the
// old reader, whose later events (and its lost connection) may already be
// queued behind it: every one of them is stale, the new reader's are not.
TEST(LinkWindow, ReconnectInsideADeliveryOfTheOldReader) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  auto record = std::make_shared<Record>();
  Qelvo link;
  auto* window = new StandInServer(record);
  int32 reconnected = -1;
  std::vector<std::pair<std::string, bool>> afterReconnect;  // window thread only
  window->onMessage = [&](BMessage* event) {
    if (reconnected == 0) afterReconnect.emplace_back(event->what == QeDC ? "QeDC" : Raw(*event), link.IsCurrent(event));
    if (Raw(*event).find(":one") != std::string::npos) reconnected = link.Connect();
  };
  window->Run();
  link.SetMessenger(BMessenger(window));
  link.SetHost("127.0.0.1");
  link.SetPort(server.port());

  OnWindow(window, [&] { ASSERT_EQ(link.Connect(), 0); });
  const int32 oldGeneration = link.Generation();
  TestSocket first = server.Accept();
  ASSERT_TRUE(first.Send("NOTICE a :one\r\nNOTICE a :two\r\n"));
  first.Close();
  TestSocket second = server.Accept();
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(second.Send("NOTICE a :three\r\n"));
  const auto three = record->WaitFor(QeRC, ":three");
  ASSERT_TRUE(three);
  EXPECT_EQ(reconnected, 0);
  EXPECT_NE(Tag(*three), oldGeneration);

  OnWindow(window, [&] { link.Disconnect(); });
  QuitWindow(window, record);
  // Every thread of the link has ended: look at all that ever arrived.
  bool sawThree = false;
  for (const auto& [what, current] : afterReconnect) {
    const bool isThree = what.find(":three") != std::string::npos;
    sawThree = sawThree || isThree;
    EXPECT_EQ(current, isThree) << what;
  }
  EXPECT_TRUE(sawThree);
  for (const BMessage& e : record->Events()) {
    if (Raw(e).find(":two") != std::string::npos || e.what == QeDC) {
      EXPECT_EQ(Tag(e), oldGeneration);
    }
  }
}

// Holds a window's thread in a call until released; the window takes
// nothing meanwhile.
class Hold {
 public:
  explicit Hold(BLooper* window, std::function<void()> first = nullptr) : first_(std::move(first)) {
    call_ = [this] {
      if (first_) first_();
      std::unique_lock<std::mutex> l(m_);
      holding_ = true;
      cv_.notify_all();
      cv_.wait_for(l, kTestWait, [&] { return release_; });
      done_ = true;
      cv_.notify_all();
    };
    message_ = CallMessage(&call_);
    EXPECT_EQ(BMessenger(window).SendMessage(&message_), B_OK);
    std::unique_lock<std::mutex> l(m_);
    EXPECT_TRUE(cv_.wait_for(l, kTestWait, [&] { return holding_; }));
  }
  // Waits until the window's thread has left the call.
  ~Hold() {
    Release();
    std::unique_lock<std::mutex> l(m_);
    EXPECT_TRUE(cv_.wait_for(l, kTestWait, [&] { return done_; }));
  }
  void Release() {
    std::lock_guard<std::mutex> l(m_);
    release_ = true;
    cv_.notify_all();
  }

 private:
  std::function<void()> first_, call_;
  BMessage message_;
  std::mutex m_;
  std::condition_variable cv_;
  bool holding_ = false, release_ = false, done_ = false;
};

// A server window that stops taking events: the reader stops reading once
// its limit is out, queues no more than that, and once the window goes on,
// every line arrives, in order.
TEST_F(LinkTest, ReaderWaitsForAWindowThatFallsBehindAndDropsNothing) {
  TestSocket peer = Connect();
  constexpr int kLines = 3 * irc_reader::kInFlight + 7;
  std::string flood;
  for (int i = 0; i < kLines; ++i) flood += "NOTICE a :n" + std::to_string(i) + "\r\n";
  Hold hold(window);
  ASSERT_TRUE(peer.Send(flood));
  ASSERT_TRUE(WaitUntil([&] { return link.ReaderWaitsForRoom(); }));
  EXPECT_EQ(window->Port()->queued.load(), irc_reader::kInFlight);
  hold.Release();
  ASSERT_TRUE(record->WaitFor(QeRC, ":n" + std::to_string(kLines - 1)));
  std::vector<std::string> got;
  for (const BMessage& e : record->Events())
    if (e.what == QeRC && Raw(e).find(" :n") != std::string::npos) got.push_back(Raw(e));
  ASSERT_EQ(got.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(got[i], "NOTICE a :n" + std::to_string(i)) << i;
}

// The server window's own thread stops the link while the reader waits
// for it to take events: the wait ends, the reader ends and posts nothing
// more, not even a lost connection.
TEST_F(LinkTest, StopWhileTheReaderWaitsForRoom) {
  TestSocket peer = Connect();
  const thread_id reader = link.ReaderThread();
  ASSERT_GE(reader, 0);
  std::string flood;
  for (int i = 0; i < 2 * irc_reader::kInFlight; ++i) flood += "NOTICE a :n" + std::to_string(i) + "\r\n";
  std::atomic<bool> stopped{false};
  {
    Hold hold(window, [&] {
      if (!peer.Send(flood) || !WaitUntil([&] { return link.ReaderWaitsForRoom(); })) return;
      link.Disconnect();
      stopped = link.ReaderThread() == -1 && !link.IsConnected();
    });
  }
  ASSERT_TRUE(Barrier(window));
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(wait_for_thread(reader, nullptr), B_OK);
  EXPECT_TRUE(peer.WaitClosed());
  size_t lines = 0;
  for (const BMessage& e : record->Events()) {
    EXPECT_NE(e.what, QeDC) << "the stopped reader reported a lost connection";
    if (e.what == QeRC) ++lines;
  }
  EXPECT_EQ(lines, static_cast<size_t>(irc_reader::kInFlight));
}

// '/connect' typed while the old reader's QeDC waits in the window's queue.
TEST(LinkWindow, StaleLostConnectionDoesNotDropTheNewLink) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  bool sawStale = false;
  for (int attempt = 1; attempt <= 5 && !sawStale; ++attempt) {
    auto record = std::make_shared<Record>();
    Qelvo link;
    auto* window = new StandInServer(record);
    std::vector<bool> lostCurrent;  // window thread only
    window->onMessage = [&](BMessage* event) {
      if (event->what != QeDC) return;
      lostCurrent.push_back(link.IsCurrent(event));
      if (link.IsCurrent(event)) link.Disconnect();  // what the server window does
    };
    window->Run();
    link.SetMessenger(BMessenger(window));
    link.SetHost("127.0.0.1");
    link.SetPort(server.port());
    OnWindow(window, [&] { ASSERT_EQ(link.Connect(), 0); });
    TestSocket first = server.Accept();
    ASSERT_TRUE(first.ok());

    // Keep the window busy, queue the '/connect', then lose the connection.
    Hold hold(window);
    std::function<void()> reconnect = [&] { link.Connect(); };
    BMessage connectMessage = CallMessage(&reconnect);
    ASSERT_EQ(BMessenger(window).SendMessage(&connectMessage), B_OK);
    first.Close();
    // The reader sees the end and queues its QeDC behind the '/connect'.
    ASSERT_TRUE(WaitUntil([&] { return window->Port()->queued.load() >= 2; }));
    hold.Release();

    TestSocket second = server.Accept();
    ASSERT_TRUE(second.ok());
    bool connected = false;
    std::vector<bool> seen;
    OnWindow(window, [&] {
      connected = link.IsConnected();
      seen = lostCurrent;
      link.Send("STILL HERE");
    });
    EXPECT_TRUE(connected) << "a stale QeDC disconnected the new link";
    std::string line;
    EXPECT_TRUE(second.ReadLine(&line));
    EXPECT_EQ(line, "STILL HERE\r\n");
    for (bool current : seen) EXPECT_FALSE(current);
    sawStale = !seen.empty();

    OnWindow(window, [&] { link.Disconnect(); });
    QuitWindow(window, record);
  }
  EXPECT_TRUE(sawStale) << "the old reader never delivered its QeDC";
}

// The server window quits with a delivery of the reader still queued and
// destroys the link on its own thread: nothing hangs, nothing is touched
// after it is freed.
TEST(LinkWindow, WindowQuitsWithADeliveryPending) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  auto record = std::make_shared<Record>();
  struct OwningWindow : StandInServer {
    using StandInServer::StandInServer;
    Qelvo link;
  };
  auto* window = new OwningWindow(record);
  window->Run();
  OnWindow(window, [&] {
    window->link.SetMessenger(BMessenger(window));
    window->link.SetHost("127.0.0.1");
    window->link.SetPort(server.port());
    ASSERT_EQ(window->link.Connect(), 0);
  });
  TestSocket peer = server.Accept();
  ASSERT_TRUE(peer.ok());

  const thread_id t = window->Thread();
  Hold hold(window);
  ASSERT_EQ(BMessenger(window).SendMessage(B_QUIT_REQUESTED), B_OK);
  ASSERT_TRUE(peer.Send("NOTICE a :queued behind the quit\r\nNOTICE a :more\r\n"));
  // The reader queues both behind the quit.
  ASSERT_TRUE(WaitUntil([&] { return window->Port()->queued.load() >= 3; }));
  hold.Release();
  ASSERT_TRUE(WaitUntil([&] { return record->IsGone(); })) << "the window never finished quitting";
  wait_for_thread(t, nullptr);
  EXPECT_TRUE(peer.WaitClosed());
}

// Connect, talk, disconnect or reconnect at once, many times: events carry
// their connection, and no line sent on one connection reaches another.
TEST(LinkWindow, ReconnectLoop) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  auto record = std::make_shared<Record>();
  auto* window = new StandInServer(record);
  window->Run();
  {
    Qelvo link;
    link.SetMessenger(BMessenger(window));
    link.SetHost("127.0.0.1");
    link.SetPort(server.port());
    StdoutCapture quiet(false);
    constexpr int kRounds = 30;
    std::vector<int32> generations;
    std::vector<TestSocket> peers;
    for (int round = 0; round < kRounds; ++round) {
      ASSERT_EQ(link.Connect(), 0);
      generations.push_back(link.Generation());
      TestSocket peer = server.Accept();
      ASSERT_TRUE(peer.ok());
      std::string burst;
      for (int k = 0; k < 5; ++k) burst += "NOTICE x :r" + std::to_string(round) + "-" + std::to_string(k) + "\r\n";
      ASSERT_TRUE(peer.Send(burst));
      for (int k = 0; k < 20; ++k) link.Send(("LINE r" + std::to_string(round) + "-" + std::to_string(k)).c_str());
      if (round % 3 == 0) record->WaitFor(QeRC, "r" + std::to_string(round) + "-4");
      if (round % 2 == 0) {
        EXPECT_TRUE(link.Flush(1000000));
        link.Disconnect();
      }
      // Odd rounds: the next Connect ends this connection itself.
      peers.push_back(std::move(peer));
    }
    link.Disconnect();

    for (int round = 0; round < kRounds; ++round) {
      std::string rest;
      ASSERT_TRUE(peers[round].WaitClosed(kTestWait, &rest));
      const std::string mine = "LINE r" + std::to_string(round) + "-";
      size_t lines = 0;
      for (size_t pos = 0; pos < rest.size();) {
        const size_t end = rest.find("\r\n", pos);
        if (end == std::string::npos) {
          // A line cut by the close can only be this connection's last one.
          const std::string tail = rest.substr(pos);
          EXPECT_TRUE(tail.compare(0, mine.size(), mine) == 0 || mine.compare(0, tail.size(), tail) == 0)
              << "round " << round << " got " << tail;
          EXPECT_NE(round % 2, 0) << "a flushed round lost the end of a line";
          break;
        }
        EXPECT_EQ(rest.compare(pos, mine.size(), mine), 0) << "round " << round << " got " << rest.substr(pos, end - pos);
        pos = end + 2;
        ++lines;
      }
      if (round % 2 == 0) {
        EXPECT_EQ(lines, 20u) << "flushed round " << round;
      }
    }
    for (const BMessage& e : record->Events()) {
      const std::string raw = Raw(e);
      const size_t r = raw.find(":r");
      if (r == std::string::npos) continue;
      const int round = std::stoi(raw.substr(r + 2));
      EXPECT_EQ(Tag(e), generations[round]) << raw;
    }
  }
  QuitWindow(window, record);
}

TEST(LinkParts, StoppingWhatNeverStarted) {
  std::atomic<uint32> encoding{0};
  Qelvo::irc_reader reader(&encoding);
  reader.Stop();
  EXPECT_EQ(reader.RunningThread(), -1);
  StdoutCapture capture;
  reader.SetMessenger(BMessenger());
  EXPECT_EQ(capture.Text(), "reader: an invalid messenger was given, ignored\n");
  auto* writer = new Qelvo::irc_writer(&encoding);
  writer->Stop();  // never started: nothing is posted
  writer->Quit();  // a looper that never ran is deleted at once
}

// The link against a real server, with a second user beside it.
TEST(LinkNgircd, RegisterTalkAndQuit) {
  QELVO_REQUIRE_NGIRCD();
  Ngircd server;
  ASSERT_TRUE(server.ok()) << server.error();
  auto record = std::make_shared<Record>();
  auto* window = new StandInServer(record);
  window->Run();
  {
    Qelvo link;
    link.SetMessenger(BMessenger(window));
    link.SetHost(server.host().c_str());
    link.SetPort(server.port());
    link.SetEncoding(B_ISO1_CONVERSION);
    ASSERT_EQ(link.Connect(), 0);
    link.Send("NICK ann");
    link.Send("USER ann host srv :Ann Example");
    const auto welcome = record->WaitFor(QeRC, " 001 ");
    ASSERT_TRUE(welcome) << server.Log();
    const QvEventFields fields(*welcome);
    EXPECT_EQ(fields.type, QV_OTHER);
    ASSERT_TRUE(fields.sender && fields.receiver);
    EXPECT_EQ(std::string(fields.sender), server.name());
    EXPECT_EQ(std::string(fields.receiver), "ann");
    EXPECT_TRUE(link.IsCurrent(&*welcome));

    RawIrcClient bob;
    ASSERT_TRUE(bob.Connect(server.host(), server.port()));
    ASSERT_TRUE(bob.Register("bob"));
    std::string line;
    // UTF-8 inside, ISO 8859-1 on the wire, both ways through the server.
    link.Send("PRIVMSG bob :caf\xC3\xA9 from ann");
    ASSERT_TRUE(bob.WaitFor("PRIVMSG bob :", &line));
    EXPECT_EQ(line.substr(0, 5), ":ann!");
    EXPECT_NE(line.find("PRIVMSG bob :caf\xE9 from ann"), std::string::npos) << line;
    ASSERT_TRUE(bob.SendLine("PRIVMSG ann :caf\xE9 from bob"));
    const auto reply = record->WaitFor(QeRC, "from bob");
    ASSERT_TRUE(reply);
    const QvEventFields got(*reply);
    EXPECT_EQ(got.type, QV_PRIVMSG);
    ASSERT_TRUE(got.sender && got.msg);
    EXPECT_EQ(std::string(got.sender), "bob");
    EXPECT_EQ(std::string(got.msg), "caf\xC3\xA9 from bob");

    // The last line before the close still leaves (the quit of the window).
    ASSERT_TRUE(bob.SendLine("JOIN #qelvo"));
    ASSERT_TRUE(bob.WaitFor("JOIN"));
    link.Send("JOIN #qelvo");
    ASSERT_TRUE(bob.WaitFor("JOIN", &line));
    EXPECT_EQ(line.substr(0, 5), ":ann!");
    link.Send("QUIT :bye for now");
    EXPECT_TRUE(link.Flush(1000000));
    link.Disconnect();
    EXPECT_FALSE(link.IsConnected());
    ASSERT_TRUE(bob.WaitFor("QUIT", &line));
    EXPECT_EQ(line.substr(0, 5), ":ann!");
    EXPECT_NE(line.find("bye for now"), std::string::npos) << line;
  }
  QuitWindow(window, record);
}

}  // namespace

// Whatever escapes the text of a line holds, a JIS line reaches the server
// back in ASCII: only the converter's own shifts reach the wire.
TEST_F(LinkTest, JisLinesReachTheServerEndedInAscii) {
  TestSocket peer = Connect();
  link.SetEncoding(B_JIS_CONVERSION);
  const std::string cases[] = {
      "PRIVMSG #c :\x1b$B",
      "PRIVMSG #c :\xe6\x97\xa5\xe6\x9c\xac",
      "PRIVMSG #c :\xe6\x97\xa5\xe6\x9c\xac\x1b$B",
      "PRIVMSG #c :\x1b$B\xe6\x97\xa5\x1b(J",
      "PRIVMSG #c :\x1b(I\xef\xbd\xb1",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    link.Send(text.c_str());
    std::vector<std::string> lines = LinesBefore(peer, "PING :x");
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    // The shift in force at the end of the line is ASCII's (or none came).
    const size_t last = line.rfind('\x1b');
    if (last != std::string::npos) {
      EXPECT_EQ(line.substr(last, 3), "\x1b(B");
    }
    EXPECT_EQ(line.rfind("PRIVMSG #c :", 0), 0u);
  }
}
