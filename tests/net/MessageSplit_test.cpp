/*
 * Checks how a long IRC message is cut into pieces that still fit the line limit after a server
 * has put the sender's prefix in front. A table gives text, character set and expected piece
 * lengths; one loop runs each row through SplitMessage, rebuilds the lines it should have made and
 * compares. Further tests cover JIS shift sequences, a limit other than the default, and input
 * that must be refused with no pieces left over. The last test sends the pieces through a real
 * ngIRCd and joins what a second client receives.
 */
#include "net/MessageSplit.h"
#include "net/WireLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/TextEncoding.h"
#include "support/Ngircd.h"
#include "support/RawIrcClient.h"

namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Puts a zero byte before each character, so "hi" becomes 00 68 00 69. This gives correct
// big-endian UCS-2 for ASCII input only. The zero is built with a count because a plain "\0"
// literal would append nothing.
std::string Ucs2(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string(1, '\0') + c;
  return out;
}

// dstLen goes in as the room and comes back as the bytes written, which out is then cut to. The
// 4096 bytes are ample here: 300 kana take 900 bytes in UTF-8 and 606 in JIS (600 plus two 3-byte
// shifts).
std::string Through(status_t (*convert)(uint32, const char*, int32*, char*, int32*), const std::string& in) {
  std::string out(4096, '\0');
  int32 srcLen = static_cast<int32>(in.size()), dstLen = static_cast<int32>(out.size());
  EXPECT_EQ(convert(B_JIS_CONVERSION, in.data(), &srcLen, out.data(), &dstLen), B_OK);
  out.resize(static_cast<size_t>(dstLen));
  return out;
}

std::string Jis(const std::string& utf8) { return Through(convert_from_utf8, utf8); }
std::string JisToUtf8(const std::string& jis) { return Through(convert_to_utf8, jis); }

// The literal is in two parts because a hex escape takes every hex digit after it, and would
// swallow the A and C of ACTION. These constants must stay above kRows, which uses them while it
// is being initialized.
const std::string kAction = "\x01" "ACTION ";
// 100 of prefix, 8 for "PRIVMSG ", 396 of target, 2 for " :" and 2 for CR LF make 508 of 512.
const std::string kTarget396 = "#" + std::string(395, 'x');  // leaves room for 4 bytes
const std::string kTarget397 = "#" + std::string(396, 'x');  // leaves 3

// With a 100-byte prefix, PRIVMSG and "#chan" a line has 395 bytes of text.
struct Row {
  const char* name;
  uint32 set;
  std::string text;
  // Counted in bytes of the source text: the ACTION framing and any JIS shifts added to a line are
  // left out.
  std::vector<size_t> lengths;  // of the pieces in order
  // Bytes the server puts before the relayed line, its closing space included.
  size_t prefix = 100;
  std::string command = "PRIVMSG";
  std::string target = "#chan";
};

const Row kRows[] = {
    {"ascii", B_UTF8_CONVERSION, "hello", {5}},
    {"exactly at the limit", B_UTF8_CONVERSION, std::string(395, 'a'), {395}},
    {"one byte over", B_UTF8_CONVERSION, std::string(396, 'a'), {395, 1}},
    {"no spaces", B_UTF8_CONVERSION, std::string(1000, 'a'), {395, 395, 210}},
    // Servers drop a line's last spaces: the cut goes before the space (at
    // 391), which starts the next piece.
    {"spaces", B_UTF8_CONVERSION, Repeat("abcdefg ", 125), {391, 392, 217}},
    {"space too early", B_UTF8_CONVERSION, std::string(10, 'a') + " " + std::string(989, 'a'),
     {395, 395, 210}},
    // The last quarter of 395 bytes starts after 297.
    {"space at the start of the last quarter", B_UTF8_CONVERSION,
     std::string(297, 'a') + " " + std::string(500, 'a'), {297, 395, 106}},
    {"space just before the last quarter", B_UTF8_CONVERSION,
     std::string(296, 'a') + " " + std::string(501, 'a'), {395, 395, 8}},
    {"run of spaces", B_UTF8_CONVERSION, std::string(300, 'a') + std::string(200, ' ') + "bb", {300, 202}},
    // The hard cut would end in spaces: the piece ends on the last word.
    {"spaces through the cut", B_UTF8_CONVERSION, std::string(200, 'a') + std::string(300, ' ') + "bb", {200, 302}},
    {"accents", B_UTF8_CONVERSION, Repeat("\xC3\xA9", 300), {394, 206}},
    {"emoji", B_UTF8_CONVERSION, Repeat("\xF0\x9F\x98\x80", 200), {392, 392, 16}},
    {"cjk", B_UTF8_CONVERSION, Repeat("\xE6\xBC\xA2", 300), {393, 393, 114}},
    {"cjk with spaces", B_UTF8_CONVERSION, Repeat("\xE6\xBC\xA2\xE5\xAD\x97 ", 100), {391, 309}},
    // Ill-formed, but cut it would read as two bad characters instead of one.
    {"start of a character cut short", B_UTF8_CONVERSION, std::string(394, 'a') + "\xE3\x81" "b", {394, 3}},
    {"Latin-1 in ISO1", B_ISO1_CONVERSION, std::string(400, '\xE9'), {395, 5}},
    {"SJIS", B_SJIS_CONVERSION, Repeat("\x82\xA0", 300), {394, 206}},
    {"SJIS after one ASCII byte", B_SJIS_CONVERSION, "a" + Repeat("\x82\xA0", 300), {395, 206}},
    {"EUC", B_EUC_CONVERSION, Repeat("\xA4\xA2", 300), {394, 206}},
    // UNICODE: the command and separators take two bytes each; 379 bytes of
    // room, cut at 378.
    {"UCS-2", B_UNICODE_CONVERSION, Ucs2(std::string(300, 'a')), {378, 222}, 101, "PRIVMSG", Ucs2("#chan")},
    // JIS: the first piece ends with ESC ( B, the second starts with ESC $ B.
    {"JIS", B_JIS_CONVERSION, Jis(Repeat("あ", 300)), {391, 215}},
    {"JIS around ASCII", B_JIS_CONVERSION, Jis("x" + Repeat("あ", 200) + " y"), {392, 17}},
    // The framing costs 9 bytes of every line.
    {"ACTION framing", B_UTF8_CONVERSION, kAction + std::string(1000, 'a') + "\x01", {386, 386, 228}},
    {"ACTION that fits", B_UTF8_CONVERSION, kAction + "waves\x01", {5}},
    {"NOTICE", B_UTF8_CONVERSION, std::string(1000, 'a'), {396, 396, 208}, 100, "NOTICE"},
    {"target near the limit", B_UTF8_CONVERSION, Repeat("\xF0\x9F\x98\x80", 3), {4, 4, 4}, 100, "PRIVMSG",
     kTarget396},
};

TEST(MessageSplit, Table) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::vector<MessagePiece> pieces;
    ASSERT_TRUE(SplitMessage(row.prefix, row.command, row.target, row.text, row.set, &pieces));
    std::vector<size_t> lengths;
    const bool action = row.text.compare(0, kAction.size(), kAction) == 0;
    // Offsets count from the start of the whole text, so with ACTION the first piece begins at 8,
    // after the framing.
    size_t at = action ? kAction.size() : 0;
    const std::string sep = row.set == B_UNICODE_CONVERSION ? Ucs2(" ") : " ";
    const std::string colon = row.set == B_UNICODE_CONVERSION ? Ucs2(" :") : " :";
    const std::string command = row.set == B_UNICODE_CONVERSION ? Ucs2(row.command) : row.command;
    const std::string head = command + sep + row.target + colon + (action ? kAction : "");
    std::string decoded;
    for (const MessagePiece& p : pieces) {
      lengths.push_back(p.length);
      // Each piece must start where the one before ended, so no byte is skipped or sent twice.
      EXPECT_EQ(p.offset, at);
      at += p.length;
      EXPECT_LE(row.prefix + p.line.size(), QELVO_RELAYED_LINE_MAX);
      const std::string slice = row.text.substr(p.offset, p.length);
      // A JIS line can hold shifts that its slice of the source lacks, so the bytes can't be
      // compared directly. Each line is decoded by itself, which also shows that it needs no shift
      // state from the line before.
      if (row.set == B_JIS_CONVERSION) {
        // Has to stop the test on failure: the substr below relies on the line being at least as
        // long as head.
        ASSERT_EQ(p.line.compare(0, head.size(), head), 0);
        ASSERT_EQ(p.line.compare(p.line.size() - 2, 2, "\r\n"), 0);
        decoded += JisToUtf8(p.line.substr(head.size(), p.line.size() - head.size() - 2));
      } else {
        // CR LF stays two single bytes even in UCS-2, which is part of how 379 bytes of room come
        // about.
        EXPECT_EQ(p.line, head + slice + (action ? "\x01" : "") + "\r\n");
      }
    }
    EXPECT_EQ(lengths, row.lengths);
    // The closing \x01 belongs to no piece: "waves" in its framing is 14 bytes, and at ends at 13.
    EXPECT_EQ(at, row.text.size() - (action ? 1 : 0));
    if (row.set == B_JIS_CONVERSION) {
      EXPECT_EQ(decoded, JisToUtf8(row.text));
    }
  }
}

TEST(MessageSplit, JisLinesStartAndEndInAscii) {
  std::vector<MessagePiece> pieces;
  ASSERT_TRUE(SplitMessage(100, "PRIVMSG", "#chan", Jis(Repeat("あ", 300)), B_JIS_CONVERSION, &pieces));
  ASSERT_EQ(pieces.size(), 2u);
  const std::string head = "PRIVMSG #chan :";
  EXPECT_EQ(pieces[0].line.substr(head.size(), 3), "\x1B$B");
  EXPECT_EQ(pieces[0].line.substr(pieces[0].line.size() - 5), "\x1B(B\r\n");
  // The kana is 24 22 in JIS, so a whole character must follow the shift; a cut between its two
  // bytes would show here.
  EXPECT_EQ(pieces[1].line.substr(head.size(), 5), "\x1B$B$\"");
  EXPECT_EQ(pieces[1].line.substr(pieces[1].line.size() - 5), "\x1B(B\r\n");
}

// A server's LINELEN moves the bound: each line relayed fits exactly it.
TEST(MessageSplit, TheServersLineLengthIsTheBound) {
  const std::string text(1500, 'x');
  for (size_t lineMax : {size_t(256), size_t(512), size_t(1023)}) {
    SCOPED_TRACE(lineMax);
    std::vector<MessagePiece> pieces;
    ASSERT_TRUE(SplitMessage(60, "PRIVMSG", "#chan", text, B_UTF8_CONVERSION, &pieces, lineMax));
    size_t total = 0;
    for (const MessagePiece& p : pieces) {
      EXPECT_LE(60 + p.line.size(), lineMax);
      total += p.length;
    }
    EXPECT_EQ(total, text.size());
    // Holds because the text has no spaces or wide characters to pull the cut back. At 256, 60 of
    // prefix and 17 of command, target and line end leave 179 bytes of text.
    EXPECT_EQ(60 + pieces[0].line.size(), lineMax);  // nothing left unused
  }
  std::vector<MessagePiece> pieces;
  std::string scratch;
  // False means no split was needed: 60 + 15 + 900 + 2 is 977, within 1023 but over the default
  // limit used in the next call.
  EXPECT_FALSE(SplitLongMessage(("PRIVMSG #chan :" + std::string(900, 'y')).c_str(), B_UTF8_CONVERSION, 60,
                                &scratch, &pieces, 1023));  // fits in one line
  EXPECT_TRUE(SplitLongMessage(("PRIVMSG #chan :" + std::string(900, 'y')).c_str(), B_UTF8_CONVERSION, 60,
                               &scratch, &pieces));
}

TEST(MessageSplit, Refused) {
  struct Case {
    const char* name;
    size_t prefix;
    std::string target;
    std::string text;
    uint32 set;
  };
  // Strings holding a NUL are given an explicit length, since they would otherwise end at it.
  const Case cases[] = {
      {"empty text", 100, "#chan", "", B_UTF8_CONVERSION},
      {"empty target", 100, "", "hi", B_UTF8_CONVERSION},
      {"CR in the text", 100, "#chan", "hi\rQUIT", B_UTF8_CONVERSION},
      {"LF in the text", 100, "#chan", "hi\nQUIT", B_ISO1_CONVERSION},
      {"NUL in the text", 100, "#chan", std::string("hi\0x", 4), B_UTF8_CONVERSION},
      {"LF unit in UCS-2", 100, Ucs2("#c"), Ucs2("hi\n"), B_UNICODE_CONVERSION},
      {"space in the target", 100, "#a b", "hi", B_UTF8_CONVERSION},
      {"odd UCS-2 target", 100, std::string("\0#\0", 3), Ucs2("hi"), B_UNICODE_CONVERSION},
      // 3 bytes of room: an emoji never fits, and nothing is sent of it.
      {"character wider than the room", 100, kTarget397, "ab\xF0\x9F\x98\x80", B_UTF8_CONVERSION},
      {"no room at all", 400, kTarget396, "a", B_UTF8_CONVERSION},
      {"prefix past the limit", 600, "#chan", "a", B_UTF8_CONVERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with one stale element, so the test sees that a refusal empties the vector.
    std::vector<MessagePiece> pieces(1);
    EXPECT_FALSE(SplitMessage(c.prefix, "PRIVMSG", c.target, c.text, c.set, &pieces));
    EXPECT_TRUE(pieces.empty());
  }
}

// A real server relays every line whole: with the prefix it showed, a text
// without spaces fills lines to exactly 512 bytes, and nothing is cut off.
TEST(MessageSplit, RealServerRelaysEveryLineWhole) {
  QELVO_REQUIRE_NGIRCD();
  Ngircd server;
  ASSERT_TRUE(server.ok()) << server.error();
  RawIrcClient ann, bob;
  ASSERT_TRUE(ann.Connect(server.host(), server.port()));
  ASSERT_TRUE(ann.Register("ann"));
  ASSERT_TRUE(bob.Connect(server.host(), server.port()));
  ASSERT_TRUE(bob.Register("bob"));
  // The host the server will show isn't known beforehand, so a probe message reveals the prefix
  // before anything is split.
  ASSERT_TRUE(ann.SendLine("PRIVMSG bob :probe"));
  std::string line;
  ASSERT_TRUE(bob.WaitFor(" PRIVMSG bob :probe", &line));
  // For ":ann!~ann@host " the space is at 14, giving 15 bytes.
  const size_t prefix = line.find(' ') + 1;  // ":ann!~ann@host "

  const std::string texts[] = {
      std::string(1100, 'a'),
      // (Not ending in a space: the server drops that from any line.)
      Repeat("caf\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80 words ", 50) + "end",
  };
  for (const std::string& text : texts) {
    std::vector<MessagePiece> pieces;
    ASSERT_TRUE(SplitMessage(prefix, "PRIVMSG", "bob", text, B_UTF8_CONVERSION, &pieces));
    // With a single piece the test would prove nothing about cutting.
    ASSERT_GE(pieces.size(), 2u);
    for (const MessagePiece& p : pieces) ASSERT_TRUE(ann.SendLine(p.line.substr(0, p.line.size() - 2)));
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
      ASSERT_TRUE(bob.WaitFor(" PRIVMSG bob :", &line)) << server.Log();
      EXPECT_LE(line.size() + 2, QELVO_RELAYED_LINE_MAX);
      // Only this text must fill its first line; the other may be cut earlier, at a space or
      // before a wide character.
      if (text[0] == 'a' && i == 0) {
        EXPECT_EQ(line.size() + 2, QELVO_RELAYED_LINE_MAX);
      }
      // The colon that opens the prefix has no space before it, so the first " :" is where the
      // text starts. Spaces that begin a piece are kept, and the joined text needs them.
      joined += line.substr(line.find(" :") + 2);
    }
    EXPECT_EQ(joined, text);
  }
}

}  // namespace
