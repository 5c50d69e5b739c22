/*
 * Checks line framing over a byte stream and the socket connection built on it. ReferenceLines is
 * a plain byte-by-byte model: the table in ReadCases first proves the model, and then the model
 * judges both the block framing (TakeLine, cut into chunks) and IPConnection::ReadLine over a
 * loopback socket. The rest drives one connection from several threads to pin down what ends a
 * blocked open, read or write: a close, a changed watch value, a time limit or the peer. Calls
 * that may block run under a CloseAfter guard, through Within, or both, so that a failure ends the
 * test run instead of hanging it.
 */
#include "net/IPConnection.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/LineSplit.h"
#include "net/WireLine.h"
#include "support/LoopbackServer.h"
#include "support/Ngircd.h"
#include "support/RawIrcClient.h"
#include "support/Fixtures.h"

namespace {

using qvtest::Ucs2;

// One ReadLine outcome: the stored bytes (result - 1 of them, a dropped CR
// showing as its NUL) and the result. -1 ends the stream; size is a dropped
// line, which shows nothing.
struct Line {
  std::string bytes;
  int32 result;
  // Lets EXPECT_EQ compare whole vectors of lines, bytes and result together.
  bool operator==(const Line&) const = default;
};

// Found by gtest through the namespace of Line, so a mismatch prints CR, NUL and other unprintable
// bytes as \x escapes.
std::ostream& operator<<(std::ostream& out, const Line& line) {
  out << line.result << ":\"";
  // unsigned char matters: where char is signed, a byte such as 0xE9 would be negative and the
  // shift below would index before the digit string.
  for (unsigned char c : line.bytes) {
    if (c >= 0x20 && c < 0x7F)
      out << c;
    else
      out << "\\x" << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
  }
  return out << "\"";
}

Line MakeLine(const char* buffer, int32 result, int32 size) {
  // A result of size or more is a dropped line and zero or less carries no line, so the buffer is
  // not looked at in either case.
  if (result <= 0 || result >= size) return {std::string(), result};
  // Built from a length, not as a C string, to keep NULs inside the line. "abc\r\n" gives result 5
  // and so 4 bytes: abc and the NUL that took the place of the CR.
  return {std::string(buffer, static_cast<size_t>(result - 1)), result};
}

// The line reading the connection must reproduce: one byte at a time, each
// checked as it comes, as a byte-wise reader over the socket sees them. A
// line whose bytes, its LF included, pass size - 1 is dropped up to its LF,
// and nothing of it comes out. Our choice: an ended stream with no byte
// stored is -1.
std::vector<Line> ReferenceLines(const std::string& stream, int32 size, size_t maxLines) {
  std::vector<Line> lines;
  size_t pos = 0;
  // maxLines bounds the number of results; the -1 for the end of the stream counts as one of them.
  while (lines.size() < maxLines) {
    std::string text;
    bool over = false;
    bool ended = false;
    while (pos < stream.size()) {
      const char c = stream[pos++];
      if (c == '\n') {
        ended = true;
        break;
      }
      if (!over) text += c;
      // The 1 stands for the LF still to come. With size 4, "ab" needs 3 bytes and fits, while
      // "abc" needs 4 and is over. Once over, the loop goes on eating bytes up to the LF but
      // stores none.
      over = over || text.size() + 1 > static_cast<size_t>(size - 1);
    }
    // A last line that was over still has to be reported as dropped, so the end comes out on the
    // following round, when nothing is left to read.
    if (!ended && !over && text.empty()) {
      lines.push_back({"", -1});
      break;
    }
    if (over) {
      lines.push_back({"", size});
      continue;
    }
    // One more than the stored bytes even when the stream ended without an LF: a final "abc" gives
    // 4, the same as "abc\n".
    const int32 result = static_cast<int32>(text.size()) + 1;
    // One CR at the very end is replaced, without changing the length. In "de\r\r\n" the first CR
    // stays as data and the second becomes the NUL.
    if (!text.empty() && text.back() == '\r') text.back() = '\0';
    lines.push_back({text, result});
  }
  return lines;
}

// The block reader's framing over the same bytes, in chunks of `chunk`.
std::vector<Line> TakeLineLines(const std::string& stream, int32 size, size_t chunk) {
  std::vector<Line> lines;
  // Filled with a byte that the test streams do not use, so that anything the framing claims but
  // did not write shows up.
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '\x7f');
  size_t pos = 0;
  size_t end = 0;  // the bytes "received" so far
  // Each line takes at least one byte of the stream and the end adds one result, so this bound is
  // not met by working framing. It stops a framing that keeps returning lines without consuming
  // anything.
  for (size_t guard = 0; guard <= stream.size() + 2; ++guard) {
    // count and result carry the state of one line across several TakeLine calls, so they are
    // cleared for each line and not for each chunk.
    int32 count = 0;
    int32 result = 0;
    while (result == 0) {
      // More bytes are handed out once all earlier ones are used up. A chunk can hold several
      // lines, in which case pos stays below end and the next line starts from what is left.
      if (pos == end) {
        if (end == stream.size()) {
          // With no bytes left, what has been counted so far decides: a last line without LF, a
          // dropped line, or -1 for the end.
          result = EndLineAtEnd(buffer.data(), size, count);
          break;
        }
        end = std::min(stream.size(), end + chunk);
      }
      // Returns how many bytes it used; result stays 0 while the line is unfinished, which sends
      // the loop back for the next chunk.
      pos += static_cast<size_t>(TakeLine(stream.data() + pos, static_cast<int32>(end - pos),
                                          buffer.data(), size, &count, &result));
    }
    lines.push_back(MakeLine(buffer.data(), result, size));
    if (result < 0) break;
  }
  return lines;
}

// The two-byte framing over the same bytes, in chunks of `chunk`; a line's
// bytes are its text, whose length the framing gives.
std::vector<Line> TakeLine16Lines(const std::string& stream, int32 size, size_t chunk) {
  std::vector<Line> lines;
  std::vector<char> buffer(static_cast<size_t>(size), '\x7f');
  size_t pos = 0;
  size_t end = 0;
  for (size_t guard = 0; guard <= stream.size() + 2; ++guard) {
    int32 count = 0;
    int32 result = 0;
    // A length the framing has no reason to give, so a line returned without setting text fails
    // the check below.
    int32 text = -2;
    while (result == 0) {
      if (pos == end) {
        if (end == stream.size()) {
          result = EndLine16AtEnd(buffer.data(), size, count, &text);
          break;
        }
        end = std::min(stream.size(), end + chunk);
      }
      pos += static_cast<size_t>(TakeLine16(stream.data() + pos, static_cast<int32>(end - pos),
                                            buffer.data(), size, &count, &result, &text));
    }
    if (result < 0) {
      lines.push_back({"", result});
      break;
    }
    // The text has to lie inside the buffer with its NUL. A dropped line passes too: its text is
    // empty, so the first byte must be the NUL.
    EXPECT_TRUE(text >= 0 && text < size && buffer[static_cast<size_t>(text)] == '\0') << text;
    // EXPECT_TRUE does not leave the function, and a string must not be built from a bad length.
    if (text < 0 || text >= size) break;
    lines.push_back({std::string(buffer.data(), static_cast<size_t>(text)), result});
  }
  return lines;
}


std::vector<std::string> Pieces(const std::string& text, size_t piece) {
  std::vector<std::string> out;
  // The last piece may be shorter, and an empty text gives no pieces. piece must not be 0, or the
  // loop would not advance.
  for (size_t at = 0; at < text.size(); at += piece) out.push_back(text.substr(at, piece));
  return out;
}

std::string Join(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += p;
  return out;
}

const std::vector<std::string> kBurstText = {
    ":irc.test 001 ann :Welcome to the test network ann",
    ":irc.test 002 ann :Your host is irc.test",
    ":irc.test 375 ann :- irc.test Message of the day -",
    ":irc.test 376 ann :End of MOTD command",
    "PING :irc.test",
};

// The NUL is added as a counted string, because appending the literal "\0" would append nothing.
std::string Cr(const std::string& text) { return text + std::string(1, '\0'); }

std::string BurstBytes() {
  std::string out;
  for (const auto& line : kBurstText) out += line + "\r\n";
  return out;
}

// Each line: its text, the dropped CR as a NUL, and the length + 2.
std::vector<Line> BurstLines() {
  std::vector<Line> out;
  // The 2 is the CR, stored as a NUL, and the one that each result adds to the stored bytes.
  for (const auto& line : kBurstText) out.push_back({Cr(line), static_cast<int32>(line.size()) + 2});
  out.push_back({"", -1});
  return out;
}

struct ReadCase {
  const char* name;
  std::vector<std::string> pieces;  // written one by one, with a pause between
  // The size given to ReadLine. A line with its LF may take size - 1 bytes, and size itself as a
  // result means that the line was dropped.
  int32 size;
  std::vector<Line> expected;
};

const std::vector<ReadCase>& ReadCases() {
  // Built at the first call, from inside a test, when kBurstText is already initialised. The limit
  // rows count the whole line: with size 4096, 4093 bytes plus CR LF make 4095 and fit, while 4094
  // plus CR LF make 4096 and are dropped. With size 2 even a final "c" without LF is dropped,
  // because room for an LF is counted all the same.
  static const std::vector<ReadCase> cases = {
      {"crlf", {"abc\r\n"}, 4096, {{Cr("abc"), 5}, {"", -1}}},
      {"lf", {"abc\n"}, 4096, {{"abc", 4}, {"", -1}}},
      {"bare crlf", {"\r\n"}, 4096, {{Cr(""), 2}, {"", -1}}},
      {"lone lf", {"\n"}, 4096, {{"", 1}, {"", -1}}},
      {"inner cr is data", {"a\rb\n"}, 4096, {{"a\rb", 4}, {"", -1}}},
      {"registration burst", {BurstBytes()}, 4096, BurstLines()},
      {"burst byte by byte", Pieces(BurstBytes(), 1), 4096, BurstLines()},
      {"cr and lf apart", {"abc\r", "\n", "de\r", "\r\n"}, 4096, {{Cr("abc"), 5}, {"de\r" + Cr(""), 5}, {"", -1}}},
      {"end without lf", {"abc"}, 4096, {{"abc", 4}, {"", -1}}},
      {"end after cr", {"abc\r"}, 4096, {{Cr("abc"), 5}, {"", -1}}},
      {"empty stream", {}, 4096, {{"", -1}}},
      // A line too long is dropped whole: its tail is never a line.
      {"long line in small writes", Pieces(std::string(5000, 'x') + "\r\n", 97), 4096,
       {{"", 4096}, {"", -1}}},
      {"long line with a command at its end",
       Pieces(std::string(9993, 'x') + "PING :x\r\n:s NOTICE me :ok\r\n", 1000), 4096,
       {{"", 4096}, {Cr(":s NOTICE me :ok"), 18}, {"", -1}}},
      {"longest lines that fit", {std::string(4093, 'y') + "\r\n" + std::string(4094, 'z') + "\n"}, 4096,
       {{Cr(std::string(4093, 'y')), 4095}, {std::string(4094, 'z'), 4095}, {"", -1}}},
      {"one byte over, twice", {std::string(4094, 'y') + "\r\n" + std::string(4095, 'z') + "\nok\n"}, 4096,
       {{"", 4096}, {"", 4096}, {"ok", 3}, {"", -1}}},
      {"end inside a long line", {"a\n", std::string(5000, 'x')}, 4096, {{"a", 2}, {"", 4096}, {"", -1}}},
      {"size 4", {"ab\nabc\nx"}, 4, {{"ab", 3}, {"", 4}, {"x", 2}, {"", -1}}},
      {"size 2 holds empty lines only", {"ab\n", "\nc"}, 2, {{"", 2}, {"", 1}, {"", 2}, {"", -1}}},
  };
  return cases;
}

// A stream heavy in line ends, cut lines and CRs, the same for every run.
std::string RandomStream(size_t length, uint32_t seed) {
  // The output of mt19937 for a given seed is fixed by the C++ standard and is used directly with
  // %, without a distribution, whose results may differ between libraries.
  std::mt19937 random(seed);
  // An array of single characters rather than a string literal, so the NUL is a deliberate member
  // and sizeof gives exactly the six choices.
  const char alphabet[] = {'a', 'b', '\r', '\n', '\0', ':'};
  std::string out;
  while (out.size() < length) {
    if (random() % 50 == 0)
      out.append(random() % 6000, 'L');  // now and then a line past every limit
    else
      out += alphabet[random() % sizeof alphabet];
  }
  return out;
}

// Closes the connection at the deadline unless disarmed first, so a test
// blocked in ReadLine ends instead of hanging.
class CloseAfter {
 public:
  // conn must outlive this object, so guards are declared after the connection they watch.
  CloseAfter(IPConnection& conn, Millis timeout)
      : thread_([this, &conn, timeout] {
          std::unique_lock<std::mutex> l(m_);
          // The wait releases m_ and ends early when done_ is set. It returns false only if the
          // deadline passed with done_ still unset, and then the connection is closed under the
          // lock.
          if (!cv_.wait_for(l, timeout, [this] { return done_; })) {
            fired_ = true;
            conn.Close();
          }
        }) {}
  ~CloseAfter() {
    {
      // done_ changes under the mutex, so the waiting thread cannot check it and fall asleep
      // between the change and the notification. The join then makes sure that Close is not called
      // on conn after the guard is gone.
      std::lock_guard<std::mutex> l(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Tells a call that ended by itself from one that ended because the guard closed the connection.
  bool fired() {
    std::lock_guard<std::mutex> l(m_);
    return fired_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  // Declared last: members are initialised in this order, and the thread uses the mutex, the
  // condition and both flags as soon as it starts.
  std::thread thread_;
};

// Opens conn to server and accepts the connection there.
TestSocket OpenTo(IPConnection& conn, LoopbackServer& server) {
  conn.SetHost(server.address().c_str());
  conn.SetPort(server.port());
  // Open can finish before Accept is called, because the kernel completes the handshake for a
  // listening socket. That is why one thread can do both. Callers check ok() on the returned
  // socket.
  if (conn.Open() != 0) return TestSocket();
  return server.Accept();
}

// Reads lines until the stream has ended (bounded).
std::vector<Line> ReadAll(IPConnection& conn, int32 size, size_t maxLines) {
  std::vector<Line> lines;
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '\x7f');
  while (lines.size() < maxLines) {
    const int32 result = conn.ReadLine(buffer.data(), size);
    // The -1 goes into the list as well, so an expected list states that the stream ended and not
    // merely which lines came.
    lines.push_back(MakeLine(buffer.data(), result, size));
    if (result < 0) break;
  }
  return lines;
}

// Looks at the future without taking its result, so Within or a later check can still use it.
template <typename T>
bool Ready(std::future<T>& f, Millis timeout) {
  return f.wait_for(timeout) == std::future_status::ready;
}

// The result of a call made on another thread. One that does not return in
// time would leave its thread on objects about to be destroyed, so the
// program ends with a message instead of hanging.
template <typename T>
T Within(std::future<T>& f, const char* what, Millis timeout = kTestWait) {
  if (!Ready(f, timeout)) {
    std::fprintf(stderr, "%s did not return in time\n", what);
    // Returning is no way out: the destructor of a future from std::async waits for its task, so
    // the hang would just move there.
    std::abort();
  }
  return f.get();
}

// Compares the model with results written by hand. The random stream tests have no such list and
// rest on this one passing.
TEST(LineSplitTest, ReferenceGivesTheDocumentedResults) {
  for (const auto& c : ReadCases())
    EXPECT_EQ(ReferenceLines(Join(c.pieces), c.size, 100000), c.expected) << c.name;
}

TEST(LineSplitTest, BlockFramingMatchesByteWiseReadingForAnyChunking) {
  for (const auto& c : ReadCases()) {
    const std::string stream = Join(c.pieces);
    // Chunks of 1 part each CR from its LF, and a chunk longer than the stream hands over
    // everything at once. The added 1 also keeps the chunk above zero for the empty stream.
    for (size_t chunk : {size_t(1), size_t(2), size_t(7), size_t(4096), stream.size() + 1})
      EXPECT_EQ(TakeLineLines(stream, c.size, chunk), c.expected) << c.name << " chunk " << chunk;
  }
  const std::string stream = RandomStream(30000, 7);
  for (int32 size : {2, 3, 16, 512, 4096}) {
    // A stream cannot hold more lines than bytes, so size + 2 leaves room for them all and for the
    // final -1.
    const auto expected = ReferenceLines(stream, size, stream.size() + 2);
    for (size_t chunk : {size_t(1), size_t(5), size_t(333), size_t(16384)})
      EXPECT_EQ(TakeLineLines(stream, size, chunk), expected) << "size " << size << " chunk " << chunk;
  }
}

TEST(LineSplitTest, TwoByteFramingEndsAtTheUnitZeroLf) {
  struct Case {
    const char* name;
    std::string stream;
    int32 size;
    std::vector<Line> expected;  // the text, and the bytes the line took (size: cut)
  };
  const std::string x2500 = Ucs2(std::u16string(2500, u'x'));
  // Results here are the bytes the line took, with no 1 added: "PING :a" is 7 units or 14 bytes,
  // and CR LF add 4, which makes 18. The text leaves both out. In the odd place row the units are
  // 61 00, 0A 61 and 00 0A; the earlier 00 0A pair straddles two units and is text. A line fits up
  // to size - 1 bytes, so 6 bytes pass with size 7 and are dropped with size 6.
  const Case cases[] = {
      {"crlf", Ucs2(u"PING :a\r\n"), 4096, {{Ucs2(u"PING :a"), 18}, {"", -1}}},
      {"lf only", Ucs2(u"ab\n"), 4096, {{Ucs2(u"ab"), 6}, {"", -1}}},
      {"bare crlf", Ucs2(u"\r\n"), 4096, {{"", 4}, {"", -1}}},
      {"two lines", Ucs2(u"a\r\nb\r\n"), 4096, {{Ucs2(u"a"), 6}, {Ucs2(u"b"), 6}, {"", -1}}},
      // Units whose bytes look like CR or LF, and a CR unit inside, are text.
      {"0A and 0D bytes inside units", Ucs2(u"\u010A\u0D0A\u0A00\r.\r\n"), 4096,
       {{Ucs2(u"\u010A\u0D0A\u0A00\r."), 14}, {"", -1}}},
      {"00 0A at an odd place", std::string("a\0\na\0\n", 6), 4096,
       {{std::string("a\0\na", 4), 6}, {"", -1}}},
      {"end after cr unit", Ucs2(u"ab\r"), 4096, {{Ucs2(u"ab"), 6}, {"", -1}}},
      {"odd last byte kept", Ucs2(u"ab") + "c", 4096, {{Ucs2(u"ab") + "c", 5}, {"", -1}}},
      {"empty stream", "", 4096, {{"", -1}}},
      // A line too long is dropped whole, up to its own 00 0A.
      {"long line", x2500 + Ucs2(u"\r\nPING :x\r\n"), 4096,
       {{"", 4096}, {Ucs2(u"PING :x"), 18}, {"", -1}}},
      {"long line with a command at its end", x2500 + Ucs2(u"PING :x\r\nok\n"), 4096,
       {{"", 4096}, {Ucs2(u"ok"), 6}, {"", -1}}},
      {"longest line that fits", Ucs2(u"a\r\nb\n"), 7, {{Ucs2(u"a"), 6}, {Ucs2(u"b"), 4}, {"", -1}}},
      {"size 6", Ucs2(u"a\nbc\n"), 6, {{Ucs2(u"a"), 4}, {"", 6}, {"", -1}}},
      {"over then fits", Ucs2(u"ab\nc\n"), 6, {{"", 6}, {Ucs2(u"c"), 4}, {"", -1}}},
      // Units of a dropped line still count from its start: 00 0A at an
      // odd place does not end it.
      {"dropped line keeps its units", std::string("abc\0\nd\0\n", 8) + Ucs2(u"e\n"), 6,
       {{"", 6}, {Ucs2(u"e"), 4}, {"", -1}}},
      {"end inside a long line", Ucs2(u"abc"), 6, {{"", 6}, {"", -1}}},
      {"size 3 holds empty lines only", Ucs2(u"\nab\n"), 3, {{"", 2}, {"", 3}, {"", -1}}},
  };
  for (const Case& c : cases)
    for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(7), c.stream.size() + 1})
      EXPECT_EQ(TakeLine16Lines(c.stream, c.size, chunk), c.expected) << c.name << " chunk " << chunk;
}

TEST(IPConnectionTest, ReadLineMatchesByteWiseReading) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  for (const auto& c : ReadCases()) {
    IPConnection conn;
    TestSocket peer = OpenTo(conn, server);
    ASSERT_TRUE(peer.ok()) << c.name;
    // The pieces arrive while the reader waits, so it sees them as the
    // network cuts them.
    std::thread sender([&] {
      // The pauses make it likely, not certain, that the pieces arrive apart. The expected lines
      // are the same however they are joined, so timing cannot fail the test.
      for (size_t i = 0; i < c.pieces.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(Millis(1));
        peer.Send(c.pieces[i]);
      }
      // Closing gives the reader its end of stream, without which ReadAll would wait for more.
      peer.Close();
    });
    std::vector<Line> got;
    {
      // The guard lives just for the reads. If it fires, the reader gets -1 and the comparison
      // below fails by name.
      CloseAfter guard(conn, kTestWait);
      got = ReadAll(conn, c.size, 100000);
    }
    sender.join();
    EXPECT_EQ(got, ReferenceLines(Join(c.pieces), c.size, 100000)) << c.name;
  }
}

TEST(IPConnectionTest, ReadLineMatchesByteWiseReadingOnRandomStreams) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  const std::string stream = RandomStream(40000, 11);
  std::mt19937 random(3);
  std::vector<std::string> pieces;
  for (size_t at = 0; at < stream.size();) {
    // Between 1 and 300 bytes, never 0, so the loop moves on; substr shortens the last piece.
    const size_t n = 1 + random() % 300;
    pieces.push_back(stream.substr(at, n));
    at += n;
  }
  for (int32 size : {2, 5, 4096}) {
    IPConnection conn;
    TestSocket peer = OpenTo(conn, server);
    ASSERT_TRUE(peer.ok());
    std::thread sender([&] {
      for (size_t i = 0; i < pieces.size(); ++i) {
        // Pausing before each sixteenth piece mixes bytes that arrive joined with bytes that
        // arrive apart.
        if (i % 16 == 0) std::this_thread::sleep_for(Millis(1));
        peer.Send(pieces[i]);
      }
      peer.Close();
    });
    std::vector<Line> got;
    {
      CloseAfter guard(conn, kTestWait);
      got = ReadAll(conn, size, stream.size() + 2);
    }
    sender.join();
    EXPECT_EQ(got, ReferenceLines(stream, size, stream.size() + 2)) << "size " << size;
  }
}

TEST(IPConnectionTest, SizeOneDoesNotTouchTheSocket) {
  LoopbackServer server;
  IPConnection conn;
  TestSocket peer = OpenTo(conn, server);
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(peer.Send("ab\n"));
  char buffer[4096] = "junk";
  // Size 1 has room for the NUL alone, so the call returns 1 with an empty string at once. The
  // later read must still find "ab" complete, which shows that no byte was taken.
  EXPECT_EQ(conn.ReadLine(buffer, 1), 1);
  EXPECT_STREQ(buffer, "");
  CloseAfter guard(conn, kTestWait);
  EXPECT_EQ(conn.ReadLine(buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "ab");
}

TEST(IPConnectionTest, ReadLine16AndReadLineShareOneStream) {
  LoopbackServer server;
  IPConnection conn;
  TestSocket peer = OpenTo(conn, server);
  ASSERT_TRUE(peer.ok());
  // U+010A ends in the byte 0A without being an LF. The line has 19 units, so it takes 38 bytes,
  // of which 34 are text.
  const std::string wide = Ucs2(u":a PRIVMSG #c :\u00E9\u010A\r\n");
  // One burst with a change of framing inside it, then a wide line cut at
  // odd bytes, then the end.
  ASSERT_TRUE(peer.Send(Ucs2(u"PING :a\r\n") + "abc\r\n" + wide.substr(0, 5)));
  std::thread sender([&] {
    peer.SendPieces(wide.substr(5), 3, Millis(2));
    peer.Close();
  });
  char buffer[4096];
  int32 length = -1;
  {
    CloseAfter guard(conn, kTestWait);
    EXPECT_EQ(conn.ReadLine16(buffer, sizeof buffer, &length), 18);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), Ucs2(u"PING :a"));
    EXPECT_EQ(conn.ReadLine(buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(conn.ReadLine16(buffer, sizeof buffer, &length), static_cast<int32>(wide.size()));
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), wide.substr(0, wide.size() - 4));
    EXPECT_EQ(conn.ReadLine16(buffer, sizeof buffer, &length), -1);
    // The end sets the length to 0 instead of leaving the value of the previous line.
    EXPECT_EQ(length, 0);
  }
  sender.join();
}

// A hostile server hides a command at the end of a line past the longest
// legal one: the whole line goes, its tail is never read as a line.
TEST(IPConnectionTest, OverLongLineIsDroppedWithItsTail) {
  LoopbackServer server;
  IPConnection conn;
  TestSocket peer = OpenTo(conn, server);
  ASSERT_TRUE(peer.ok());
  // Exactly QELVO_READ_LINE_MAX bytes, the 3 taken off being "@t=". With CR LF it takes two more,
  // and it must still come out whole.
  const std::string legal = "@t=" + std::string(QELVO_READ_LINE_MAX - 3, 'v');
  // The command is 7 bytes long, so the first line has 10000 before its CR. The third line starts
  // with one byte more than the longest legal line and also carries a command at its end.
  const std::string stream = std::string(10000 - 7, 'x') + "PING :x\r\n" + legal + "\r\n" +
                             std::string(QELVO_READ_LINE_MAX + 1, 'y') + ":m!m@h JOIN #x\r\n" +
                             ":srv NOTICE me :ok\r\n";
  std::thread sender([&] {
    peer.SendPieces(stream, 1500, Millis(1));
    peer.Close();
  });
  std::vector<Line> got;
  {
    CloseAfter guard(conn, kTestWait);
    got = ReadAll(conn, QELVO_READ_LINE_SIZE, 10);
  }
  sender.join();
  const int32 dropped = QELVO_READ_LINE_SIZE;
  EXPECT_EQ(got, (std::vector<Line>{{"", dropped},
                                    {Cr(legal), QELVO_READ_LINE_MAX + 2},
                                    {"", dropped},
                                    {Cr(":srv NOTICE me :ok"), 20},
                                    {"", -1}}));
}

// A reader whose framing no longer fits the stream (the set changed) gives
// the line back on Wake; the next read frames the same bytes another way,
// and a line being dropped stays dropped.
TEST(IPConnectionTest, ChangedWatchGivesTheLineBack) {
  LoopbackServer server;
  IPConnection conn;
  TestSocket peer = OpenTo(conn, server);
  ASSERT_TRUE(peer.ok());
  // The value a waiting read watches. Each read is given the value it was started for and returns
  // 0 once the two differ.
  std::atomic<uint32> set{1};
  char buffer[64];
  // Declared before the futures, so it is destroyed after them. If an assertion leaves the test
  // early, a future's destructor waits for its read, and this guard is still there to end that
  // read.
  CloseAfter guard(conn, 2 * kTestWait);

  // Eight-bit text read in two-byte units never ends.
  auto wide = std::async(std::launch::async, [&] {
    int32 length = -1;
    const int32 r = conn.ReadLine16(buffer, sizeof buffer, &length, &set, 1);
    return r == 0 && length == 0 ? 0 : -2;
  });
  // Paired into units, these 13 bytes hold no 00 0A, so the wide read keeps waiting although a
  // complete eight-bit line is there.
  ASSERT_TRUE(peer.Send("PING :a\r\nPING"));
  EXPECT_FALSE(Ready(wide, Millis(50)));
  // The value changes before Wake. The other way round, the woken reader could still see the old
  // value and go back to waiting.
  set = 2;
  conn.Wake();
  // Waiting for the result also ends the other thread's use of buffer, which the next read fills.
  EXPECT_EQ(Within(wide, "ReadLine16 after Wake"), 0);
  // The bytes taken by the abandoned read are framed afresh: 7 of text, then CR LF, make 9. The
  // "PING" behind them stays for the next read.
  EXPECT_EQ(conn.ReadLine(buffer, sizeof buffer, &set, 2), 9);
  EXPECT_STREQ(buffer, "PING :a");

  // Inside an over-long line ("PING" and more) when the set changes back.
  auto narrow = std::async(std::launch::async, [&] { return conn.ReadLine(buffer, 16, &set, 2); });
  // With the "PING" kept from before, the line is now 24 bytes long against a size of 16. It is
  // being dropped but not yet reported, since its LF has not come.
  ASSERT_TRUE(peer.Send(std::string(20, 'x')));
  EXPECT_FALSE(Ready(narrow, Millis(50)));
  set = 1;
  conn.Wake();
  EXPECT_EQ(Within(narrow, "ReadLine after Wake"), 0);
  ASSERT_TRUE(peer.Send(Ucs2(u"tail\nok\n")));
  int32 length = -1;
  // The wide read inherits the drop: everything up to the first 00 0A, "tail" included, belongs to
  // the dropped line. It gives 16, the size, and no text. The line after it is read normally.
  EXPECT_EQ(conn.ReadLine16(buffer, 16, &length, &set, 1), 16);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(conn.ReadLine16(buffer, 16, &length, &set, 1), 6);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), Ucs2(u"ok"));
}

TEST(IPConnectionTest, WaitForInputEndsWhenBytesComeOrOnClose) {
  LoopbackServer server;
  IPConnection conn;
  TestSocket peer = OpenTo(conn, server);
  ASSERT_TRUE(peer.ok());
  CloseAfter guard(conn, 2 * kTestWait);
  auto waiter = std::async(std::launch::async, [&] { conn.WaitForInput(); });
  EXPECT_FALSE(Ready(waiter, Millis(50)));
  ASSERT_TRUE(peer.Send("a\nb\n"));
  // Waiting takes nothing from the stream, as the read below still gets the first line.
  ASSERT_TRUE(Ready(waiter, kTestWait));
  char buffer[16];
  EXPECT_EQ(conn.ReadLine(buffer, sizeof buffer), 2);
  conn.WaitForInput();  // "b" is kept from that read: no wait
  EXPECT_EQ(conn.ReadLine(buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "b");
  auto idle = std::async(std::launch::async, [&] { conn.WaitForInput(); });
  EXPECT_FALSE(Ready(idle, Millis(50)));
  conn.Close();
  ASSERT_TRUE(Ready(idle, kTestWait));
  conn.WaitForInput();  // closed: returns at once
}

TEST(IPConnectionTest, OpenResults) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  LoopbackServer gone;
  // The port is noted and then given up, so nothing should be listening there when the row tries
  // it.
  const int refused = gone.port();
  gone.Close();
  struct Case {
    const char* host;
    int32 port;
    int32 expected;
  };
  // Open gives 0 when connected, 2 when the host name leads to no address and 3 when no connection
  // comes about, which covers ports outside the valid range.
  const Case cases[] = {
      {"127.0.0.1", server.port(), 0},
      {"localhost", server.port(), 0},  // may try ::1 first; 127.0.0.1 answers
      {"no-such-host.invalid", server.port(), 2},
      {"NO-SUCH-HOST.INVALID.", server.port(), 2},
      {"", server.port(), 2},
      {"127.0.0.1", refused, 3},
      {"127.0.0.1", 0, 3},
      {"127.0.0.1", -1, 3},
      {"127.0.0.1", 65536, 3},
      {"127.0.0.1", 70000, 3},
      // Cut to 16 bits, this port would be the server's own.
      {"127.0.0.1", 65536 + server.port(), 3},
  };
  for (const auto& c : cases) {
    IPConnection conn;
    conn.SetHost(c.host);
    conn.SetPort(c.port);
    EXPECT_EQ(conn.Open(), c.expected) << c.host << ":" << c.port;
    EXPECT_EQ(conn.IsConnected(), c.expected == 0) << c.host << ":" << c.port;
    if (c.expected == 0)
      EXPECT_TRUE(server.Accept().ok()) << c.host;
    else
      EXPECT_FALSE(server.HasPending()) << c.host << ":" << c.port;
  }
  // 70000 cut to 16 bits is 4464: nothing may arrive there either.
  LoopbackServer low("127.0.0.1", 70000 - 65536);
  // Port 4464 may be taken on this machine, and then there is nothing to listen with and the check
  // is left out.
  if (low.ok()) {
    IPConnection conn;
    conn.SetHost("127.0.0.1");
    conn.SetPort(70000);
    EXPECT_EQ(conn.Open(), 3);
    EXPECT_FALSE(low.HasPending());
  }
}

TEST(IPConnectionTest, SettersKeepValuesAndCutTheHost) {
  IPConnection conn;
  EXPECT_EQ(conn.GetPort(), 0);
  EXPECT_STREQ(conn.GetHost(), "");
  EXPECT_FALSE(conn.IsConnected());
  const std::string longName(600, 'h');
  conn.SetHost(longName.c_str());
  // Of 600 characters the first 511 are kept, which with a closing NUL makes 512.
  EXPECT_EQ(std::string(conn.GetHost()), longName.substr(0, 511));
  conn.SetPort(6667);
  EXPECT_EQ(conn.GetPort(), 6667);
}

TEST(IPConnectionTest, Ipv6Loopback) {
  LoopbackServer server("::1");
  // Machines without an IPv6 loopback address skip the test instead of failing it.
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  IPConnection conn;
  TestSocket peer = OpenTo(conn, server);
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(peer.Send("hello\r\n"));
  char buffer[64];
  CloseAfter guard(conn, kTestWait);
  EXPECT_EQ(conn.ReadLine(buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "hello");
}

TEST(IPConnectionTest, OpenSocketProbesASilentPeer) {
  LoopbackServer server;
  IPConnection conn;
  TestSocket peer = OpenTo(conn, server);
  ASSERT_TRUE(peer.ok());
  const int fd = conn.SocketForTests();
  ASSERT_GE(fd, 0);
  auto option = [fd](int level, int name) {
    // Starts at -1, which matches none of the expected values, so a failed query cannot pass as a
    // right one.
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  // After 60 seconds of silence come up to 6 probes 10 seconds apart, so a vanished peer is
  // noticed after about two minutes.
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 6);
}

TEST(IPConnectionTest, OpenClosesTheOldConnectionAndDropsItsBytes) {
  LoopbackServer server;
  IPConnection conn;
  TestSocket first = OpenTo(conn, server);
  ASSERT_TRUE(first.ok());
  // One line is read below. The second line and the unfinished third are left over, whether
  // already taken from the socket or not.
  ASSERT_TRUE(first.Send("old1\r\nold2\r\nold-part"));
  char buffer[4096];
  {
    CloseAfter guard(conn, kTestWait);
    ASSERT_EQ(conn.ReadLine(buffer, sizeof buffer), 6);
  }
  EXPECT_STREQ(buffer, "old1");
  // Opens again without calling Close, so Open itself has to end the first connection, which its
  // peer sees below.
  TestSocket second = OpenTo(conn, server);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(first.WaitClosed());
  ASSERT_TRUE(second.Send("new\r\n"));
  CloseAfter guard(conn, kTestWait);
  // 3 bytes of text and 2 for CR LF. Had the leftovers survived, this read would give "old2", or
  // "old-part" joined to "new".
  EXPECT_EQ(conn.ReadLine(buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "new");
}

TEST(IPConnectionTest, ClosedConnectionFailsEveryCall) {
  LoopbackServer server;
  IPConnection conn;
  TestSocket peer = OpenTo(conn, server);
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(peer.Send("unread\r\n"));
  ASSERT_TRUE(conn.IsConnected());
  conn.Close();
  // A second Close has to be accepted and change nothing.
  conn.Close();
  EXPECT_FALSE(conn.IsConnected());
  EXPECT_TRUE(peer.WaitClosed());
  char buffer[64];
  // The line sent before the close was complete but unread, and it is not delivered afterwards.
  EXPECT_EQ(conn.ReadLine(buffer, sizeof buffer), -1);
  EXPECT_EQ(conn.Read(buffer, sizeof buffer), -1);
  EXPECT_EQ(conn.WriteLine("x"), -1);
  EXPECT_EQ(conn.Write("x", 1), -1);
}

TEST(IPConnectionTest, ServerClosingMidLineGivesTheLineThenTheEnd) {
  LoopbackServer server;
  IPConnection conn;
  TestSocket peer = OpenTo(conn, server);
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(peer.Send("PING :a\r\nPRIVMSG #c :cut he"));
  peer.Close();
  char buffer[4096];
  CloseAfter guard(conn, kTestWait);
  EXPECT_EQ(conn.ReadLine(buffer, sizeof buffer), 9);
  EXPECT_STREQ(buffer, "PING :a");
  // 18 bytes of text and the added 1: a line cut off by the end is still delivered, and the end is
  // reported by the next call.
  EXPECT_EQ(conn.ReadLine(buffer, sizeof buffer), 19);
  EXPECT_STREQ(buffer, "PRIVMSG #c :cut he");
  // Ended: reported as a failure every time, never as empty lines.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(conn.ReadLine(buffer, sizeof buffer), -1);
}

TEST(IPConnectionTest, CloseWakesAReaderOfASilentServer) {
  LoopbackServer server;
  IPConnection conn;
  TestSocket peer = OpenTo(conn, server);  // accepted, never spoken to
  ASSERT_TRUE(peer.ok());
  char buffer[4096];
  // Twice the time that Within allows below. With the same limit, the guard's own Close could
  // produce the expected -1 and hide a Close that wakes nobody.
  CloseAfter guard(conn, 2 * kTestWait);
  auto reader = std::async(std::launch::async, [&] { return conn.ReadLine(buffer, sizeof buffer); });
  // Not returning within this time is taken as proof that the call is blocked.
  EXPECT_FALSE(Ready(reader, Millis(100)));  // it waits for data
  conn.Close();
  EXPECT_EQ(Within(reader, "ReadLine after Close"), -1);
  EXPECT_TRUE(peer.WaitClosed());
}

TEST(IPConnectionTest, WritingWhileTheReaderWaits) {
  LoopbackServer server;
  IPConnection conn;
  TestSocket peer = OpenTo(conn, server);
  ASSERT_TRUE(peer.ok());
  char buffer[4096];
  CloseAfter guard(conn, kTestWait);
  auto reader = std::async(std::launch::async, [&] { return conn.ReadLine(buffer, sizeof buffer); });
  EXPECT_FALSE(Ready(reader, Millis(50)));
  auto writer = std::async(std::launch::async, [&] { return conn.WriteLine("NICK ann\r\n"); });
  // The write finishes while the read is still blocked, so a reader must not hold anything a
  // writer needs for the length of its wait. The result is the number of bytes sent.
  EXPECT_EQ(Within(writer, "WriteLine beside a waiting reader"), 10);
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  EXPECT_EQ(line, "NICK ann\r\n");
  ASSERT_TRUE(peer.Send("PING :x\r\n"));
  EXPECT_EQ(Within(reader, "ReadLine"), 9);
  EXPECT_STREQ(buffer, "PING :x");
}

// Empty, yet needed: the default action of SIGUSR1 ends the process, and an ignored signal would
// not interrupt a system call.
void NoteSignal(int) {}

TEST(IPConnectionTest, InterruptedWaitsDoNotEndALine) {
  struct sigaction action {}, old{};
  action.sa_handler = NoteSignal;  // no SA_RESTART: poll and recv see EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

  LoopbackServer server;
  IPConnection conn;
  TestSocket peer = OpenTo(conn, server);
  ASSERT_TRUE(peer.ok());
  char buffer[4096];
  std::promise<pthread_t> self;
  auto readerThread = self.get_future();
  auto reader = std::async(std::launch::async, [&] {
    // Hands out the thread's handle, because std::async gives no way to ask for it and
    // pthread_kill must hit the thread that reads.
    self.set_value(pthread_self());
    return conn.ReadLine(buffer, sizeof buffer);
  });
  const pthread_t thread = readerThread.get();
  // Half a line first, so that the signals arrive while the reader holds "ab" and waits for the
  // rest. An interrupted wait must lose neither those bytes nor the line.
  EXPECT_TRUE(peer.Send("ab"));
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(Millis(20));
    pthread_kill(thread, SIGUSR1);
  }
  EXPECT_TRUE(peer.Send("c\r\n"));
  EXPECT_EQ(Within(reader, "ReadLine"), 5);
  EXPECT_STREQ(buffer, "abc");
  // Signal handlers belong to the whole process, so the old one is put back for the tests that
  // follow.
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(IPConnectionTest, WrittenLinesArriveByteExact) {
  LoopbackServer server;
  IPConnection conn;
  TestSocket peer = OpenTo(conn, server);
  ASSERT_TRUE(peer.ok());
  std::string all;
  // All byte values but 0, which would end the C string that WriteLine takes.
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  const std::string lines[] = {
      "NICK ann\r\n",
      "",
      all,
      std::string(4 << 20, 'w') + "\r\n",  // many short sends, one line
      "QUIT :bye\r\n",
  };
  CloseAfter guard(conn, 4 * kTestWait);
  for (const auto& text : lines) {
    // Written from another thread because 4 MiB can be more than the socket buffers hold. The call
    // would then block until the peer reads, and that happens here.
    auto writer = std::async(std::launch::async, [&] { return conn.WriteLine(text.c_str()); });
    std::string got;
    EXPECT_TRUE(peer.ReadExact(text.size(), &got));
    EXPECT_EQ(Within(writer, "WriteLine"), static_cast<int32>(text.size()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes.
    EXPECT_TRUE(got == text) << "a line of " << text.size() << " bytes arrived as " << got.size();
  }
  EXPECT_EQ(conn.Write("abc", 2), 2);
  std::string got;
  EXPECT_TRUE(peer.ReadExact(2, &got));
  EXPECT_EQ(got, "ab");
  // Nothing may follow: neither the third byte of "abc" nor a line end that the caller did not ask
  // for.
  EXPECT_FALSE(peer.Readable(Millis(0)));
}

TEST(IPConnectionTest, PeerResetDuringWritesFailsWithoutSignal) {
  LoopbackServer server;
  IPConnection conn;
  TestSocket peer = OpenTo(conn, server);
  ASSERT_TRUE(peer.ok());
  const std::string chunk(65536, 'r');
  ASSERT_EQ(conn.WriteLine(chunk.c_str()), 65536);
  peer.Reset();
  // The process is still here after the write that hits the reset: no SIGPIPE.
  int32 result = 0;
  // The first writes may still succeed before the reset is noticed, so the loop tries for about a
  // second at most.
  for (int i = 0; i < 200 && result >= 0; ++i) {
    result = conn.WriteLine(chunk.c_str());
    if (result >= 0) std::this_thread::sleep_for(Millis(5));
  }
  EXPECT_EQ(result, -1);
  // The failed write itself leaves the connection closed; nobody called Close.
  EXPECT_FALSE(conn.IsConnected());
}

TEST(IPConnectionTest, StalledWriteGivesUp) {
  LoopbackServer server;
  IPConnection conn;
  // The first limit is for Open and the second for a write that makes no progress. Here the second
  // is the short one; the test of the unanswered connect has them the other way round.
  conn.SetTimeLimits(20 * 1000000LL, 200 * 1000LL);
  TestSocket peer = OpenTo(conn, server);  // never reads
  ASSERT_TRUE(peer.ok());
  // 64 MiB, meant to be far more than the socket buffers take, so the write has to stall with a
  // peer that never reads.
  const std::string huge(64 << 20, 's');
  CloseAfter guard(conn, kTestWait);
  EXPECT_EQ(conn.WriteLine(huge.c_str()), -1);
  EXPECT_FALSE(guard.fired()) << "the write did not give up by itself";
  EXPECT_FALSE(conn.IsConnected());
}

TEST(IPConnectionTest, CloseWakesAStalledWriter) {
  LoopbackServer server;
  IPConnection conn;  // the default stall bound is far beyond the wait below
  TestSocket peer = OpenTo(conn, server);
  ASSERT_TRUE(peer.ok());
  const std::string huge(64 << 20, 's');
  CloseAfter guard(conn, 2 * kTestWait);
  auto writer = std::async(std::launch::async, [&] { return conn.WriteLine(huge.c_str()); });
  // Shows that the writer is really stuck before Close is asked to free it.
  EXPECT_FALSE(Ready(writer, Millis(200)));
  conn.Close();
  EXPECT_EQ(Within(writer, "WriteLine after Close"), -1);
}

TEST(IPConnectionTest, UnansweredConnectGivesUp) {
  UnansweringServer hanging;
  ASSERT_TRUE(hanging.Fill());
  IPConnection conn;
  conn.SetTimeLimits(300 * 1000LL, 30 * 1000000LL);
  conn.SetHost("127.0.0.1");
  conn.SetPort(hanging.server.port());
  auto open = std::async(std::launch::async, [&] { return conn.Open(); });
  // Running out of time gives the same 3 as a refused connection.
  EXPECT_EQ(Within(open, "Open of an unanswered connection"), 3);
  EXPECT_FALSE(conn.IsConnected());
}

TEST(IPConnectionTest, ChangedWatchGivesUpAConnectThatHangs) {
  UnansweringServer hanging;
  ASSERT_TRUE(hanging.Fill());
  IPConnection conn;
  conn.SetTimeLimits(120 * 1000000LL, 30 * 1000000LL);  // far past the wait below
  conn.SetHost("127.0.0.1");
  conn.SetPort(hanging.server.port());
  std::atomic<uint32> attempt{1};
  auto open = std::async(std::launch::async, [&] { return conn.Open(&attempt, 1); });
  EXPECT_FALSE(Ready(open, Millis(200)));  // it hangs
  // As with reads, the value changes first and Wake follows, so the woken Open finds the
  // difference.
  attempt.store(2);
  conn.Wake();
  // 4 sets an attempt given up on purpose apart from the 3 of one that failed.
  EXPECT_EQ(Within(open, "Open after its watch changed"), 4);
  EXPECT_FALSE(conn.IsConnected());
  // A watch that changed before the attempt stops it before any socket.
  EXPECT_EQ(conn.Open(&attempt, 1), 4);
  EXPECT_FALSE(conn.IsConnected());
}

// A reader and a writer busy on the connection while it is closed and opened
// again and again (for the thread sanitizer).
TEST(IPConnectionTest, ReaderAndWriterAcrossReconnects) {
  LoopbackServer server;
  IPConnection conn;
  std::atomic<bool> stop{false};
  auto reader = std::async(std::launch::async, [&] {
    char buffer[512];
    while (!stop) {
      // While no connection is open the call fails at once, and the pause keeps the loop from
      // spinning.
      if (conn.ReadLine(buffer, sizeof buffer) < 0) std::this_thread::sleep_for(Millis(1));
    }
  });
  auto writer = std::async(std::launch::async, [&] {
    while (!stop) {
      if (conn.WriteLine("PRIVMSG #c :x\r\n") < 0) std::this_thread::sleep_for(Millis(1));
    }
  });
  for (int round = 0; round < 40; ++round) {
    TestSocket peer = OpenTo(conn, server);
    if (!peer.ok()) {
      // Not an ASSERT, which would return with stop still false: the destructors of the two
      // futures would then wait for loops that never end.
      ADD_FAILURE() << "round " << round;
      break;
    }
    peer.Send("PING :a\r\nPING :b\r\n");
    std::string line;
    EXPECT_TRUE(peer.ReadLine(&line));
    // The first line on each new connection has to be complete. The rest of a line begun on the
    // old connection must not spill over into this one.
    EXPECT_EQ(line, "PRIVMSG #c :x\r\n");
    if (round % 2) conn.Close();  // else Open closes it
  }
  stop = true;
  // The loops look at stop between calls, so a read blocked on an open connection needs this Close
  // to return.
  conn.Close();
  Within(reader, "the reader loop");
  Within(writer, "the writer loop");
}

TEST(IPConnectionTest, ReceivesFromARealServer) {
  QELVO_REQUIRE_NGIRCD();
  Ngircd ircd;
  ASSERT_TRUE(ircd.ok()) << ircd.error();
  IPConnection conn;
  conn.SetHost(ircd.host().c_str());
  conn.SetPort(ircd.port());
  ASSERT_EQ(conn.Open(), 0);
  // Two lines in one call: WriteLine sends the text as it stands, and the line ends are the
  // caller's.
  const char* registration = "NICK qelvo_tester\r\nUSER q 0 * :Qelvo\r\n";
  ASSERT_EQ(conn.WriteLine(registration), static_cast<int32>(strlen(registration)));
  CloseAfter guard(conn, kTestWait);
  char buffer[4096];
  bool welcomed = false;
  for (int i = 0; i < 100 && !welcomed; ++i) {
    if (conn.ReadLine(buffer, sizeof buffer) < 0) break;
    // rfind with position 0 tests for a prefix. Other lines may come before the welcome, so up to
    // 100 are read.
    welcomed = std::string(buffer).rfind(":" + ircd.name() + " 001 qelvo_tester ", 0) == 0;
  }
  ASSERT_TRUE(welcomed) << ircd.Log();

  RawIrcClient bob;
  ASSERT_TRUE(bob.Connect(ircd.host(), ircd.port()));
  ASSERT_TRUE(bob.Register("bob"));
  // 22 characters and CR LF make 24. The second client shows that the server took the bytes as a
  // command, which a count alone would not.
  ASSERT_EQ(conn.WriteLine("PRIVMSG bob :hello bob\r\n"), 24);
  std::string line;
  ASSERT_TRUE(bob.WaitFor("PRIVMSG bob :hello bob", &line));
  EXPECT_EQ(line.rfind(":qelvo_tester!", 0), 0u) << line;
}

}  // namespace
