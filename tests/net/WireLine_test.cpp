/*
 * Checks how lines of chat text become wire bytes and come back as markup, how lines are made
 * printable for diagnostics, and how long messages are cut into pieces. Most tests are tables of
 * input and expected bytes, run row by row through the small helpers at the top. The two
 * conversion helpers check the returned length and the terminator, then return a string of that
 * exact length, so embedded NULs take part in the comparison. In markup a style code is an 0x06
 * byte followed by a letter, while on the wire bold is the single byte 0x02.
 */
#include "net/WireLine.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/TextEncoding.h"
#include "support/Fixtures.h"

namespace {

using qvtest::Ucs2;

using namespace std::string_literals;

// The size is passed along with the data, so a NUL is shown as ^@ instead of ending the input.
// Failure messages below use this too, which keeps raw control bytes out of the test output.
std::string Shown(const std::string& bytes) {
  std::string out;
  AppendTerminalSafe(&out, bytes.data(), bytes.size());
  return out;
}

// One text serves both as the command to inspect and as the bytes to show. The UCS-2 test needs
// the two to differ, so it calls the function directly.
std::string Outgoing(const std::string& text) {
  std::string out;
  AppendOutgoingDiagnostic(&out, text.c_str(), text.data(), text.size());
  return out;
}

std::string Wire(const std::string& raw, uint32 encoding) {
  std::string scratch;
  char wire[QELVO_SEND_LINE_SIZE];
  char out[QELVO_SEND_LINE_SIZE];
  const int32 n = WireLineFromRaw(raw.c_str(), encoding, &scratch, wire, out);
  // An empty raw line still yields CR LF, so 2 is the least length. The count includes the line
  // end but not the terminator at out[n].
  EXPECT_GE(n, 2);
  EXPECT_LE(n, QELVO_SEND_TEXT_MAX + 2);
  EXPECT_EQ(out[n], '\0');
  return std::string(out, static_cast<size_t>(n));
}


std::string Markup(const std::string& line, uint32 encoding) {
  char utf8[QELVO_READ_TEXT_SIZE];
  char markup[QELVO_READ_TEXT_SIZE];
  const int32 n = MarkupFromWireLine(line.data(), static_cast<int32>(line.size()), encoding, utf8, markup);
  // Strictly less, because the terminator at markup[n] needs a byte of the buffer too.
  EXPECT_LT(n, QELVO_READ_TEXT_SIZE);
  EXPECT_EQ(markup[n], '\0');
  return std::string(markup, static_cast<size_t>(n));
}

// A control byte is shown as a caret and the byte with bit 0x40 flipped: 0x1B gives 0x5B, '[', and
// 0x7F gives 0x3F, '?'. Some literals are broken in two because a hex escape takes in every hex
// digit that follows, so an unbroken "\x06Bbold" would swallow the B.
TEST(WireLine, TerminalSafeShowsControlsAsCarets) {
  struct Case {
    std::string bytes, shown;
  } cases[] = {
      {"abc <x>", "abc <x>"},
      {"a\x1b[31mred", "a^[[31mred"},
      {"\x1b]0;title\x07", "^[]0;title^G"},
      {"\0"s, "^@"},
      {"\t\r\n\x7f", "^I^M^J^?"},
      {"\x06" "Bbold", "^FBbold"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC2\x9B" "2J", "\\xC2\\x9B2J"},  // C1 CSI written as UTF-8
      {"\xC2\xA0", "\xC2\xA0"},           // no-break space stays
      {"caf\xE9", "caf\\xE9"},            // not UTF-8: an 8-bit set's byte
      {"\x9B" "2J", "\\x9B2J"},
      {"\xE2\x82", "\\xE2\\x82"},         // cut character
      {"\xC0\xAF", "\\xC0\\xAF"},         // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(c.bytes), c.shown) << c.shown;
}

// Commands and service names match in any case but as whole words: PASSWORD is not PASS, and
// "observer" is shown although it contains "serv". One service in a list of recipients is enough
// to mask the text. AUTHENTICATE keeps known mechanism names and the + and * replies readable and
// masks other payloads.
TEST(WireLine, OutgoingDiagnosticMasksSecrets) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"PASS hunter2", "PASS ****"},
      {"pass hunter2", "pass ****"},
      {"PASS", "PASS ****"},
      {"PASS :with spaces", "PASS ****"},
      {"OPER admin hunter2", "OPER ****"},
      {":me PASS hunter2", ":me PASS ****"},
      {"PRIVMSG NickServ :IDENTIFY hunter2", "PRIVMSG NickServ :****"},
      {"privmsg chanserv :IDENTIFY #c hunter2", "privmsg chanserv :****"},
      {"PRIVMSG NickServ IDENTIFY", "PRIVMSG NickServ ****"},
      {"PRIVMSG NickServ@services.example :IDENTIFY hunter2",
       "PRIVMSG NickServ@services.example :****"},
      {"PRIVMSG #lobby,NickServ :hunter2", "PRIVMSG #lobby,NickServ :****"},
      {"PRIVMSG #lobby :PASS hunter2", "PRIVMSG #lobby :PASS hunter2"},
      {"PRIVMSG observer :hi", "PRIVMSG observer :hi"},
      {"NOTICE NickServ :hi", "NOTICE NickServ :hi"},
      {"PASSWORD x", "PASSWORD x"},
      {"AUTHENTICATE YWNjdABhY2N0AHB3", "AUTHENTICATE ****"},
      {"AUTHENTICATE PLAIN", "AUTHENTICATE PLAIN"},
      {"AUTHENTICATE EXTERNAL", "AUTHENTICATE EXTERNAL"},
      {"AUTHENTICATE +", "AUTHENTICATE +"},
      {"AUTHENTICATE *", "AUTHENTICATE *"},
      {"authenticate PLAINx", "authenticate ****"},
      {"PRIVMSG #c :\x1b[2Jgone", "PRIVMSG #c :^[[2Jgone"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Outgoing(c.text), c.shown) << c.text;
}

TEST(WireLine, OutgoingDiagnosticShowsTheConvertedBytes) {
  // Not a secret: the wire bytes are shown (here UCS-2, NULs escaped).
  const std::string converted = "\0H\0i"s;
  std::string out;
  AppendOutgoingDiagnostic(&out, "Hi", converted.data(), converted.size());
  EXPECT_EQ(out, "^@H^@i");
  // A secret: only the command is shown, whatever the set.
  out.clear();
  // Seven characters of two bytes each make 14. The secret is recognised from the readable text
  // argument, since in the wire bytes NULs stand between the letters of PASS.
  AppendOutgoingDiagnostic(&out, "PASS pw", "\0P\0A\0S\0S\0 \0p\0w", 14);
  EXPECT_EQ(out, "PASS ****");
}

// CR and LF inside the raw text are dropped, not treated as line ends, so the QUIT row stays part
// of the message and cannot become a second command. Even in UCS-2 the final CR LF is two single
// bytes.
TEST(WireLine, OutgoingLineBytes) {
  struct Case {
    std::string raw;
    uint32 encoding;
    std::string wire;
  } cases[] = {
      {"JOIN #lobby", B_ISO1_CONVERSION, "JOIN #lobby\r\n"},
      {"", B_ISO1_CONVERSION, "\r\n"},
      {"PRIVMSG #a :hi\r\nQUIT :bye", B_ISO1_CONVERSION, "PRIVMSG #a :hiQUIT :bye\r\n"},
      {"a\rb\nc\r", B_ISO1_CONVERSION, "abc\r\n"},
      {"\r\n", B_ISO1_CONVERSION, "\r\n"},
      {"caf\xC3\xA9", B_ISO1_CONVERSION, "caf\xE9\r\n"},
      {"\xE2\x82\xAC", B_ISO1_CONVERSION, "?\r\n"},
      {"\xD0\x98", B_KOI8R_CONVERSION, "\xE9\r\n"},
      {"\x06" "Bhi\x06" "b", B_ISO1_CONVERSION, "\x02hi\x02\r\n"},
      {"AB", B_UNICODE_CONVERSION, "\0A\0B\r\n"s},
      {"A\r\nB", B_UNICODE_CONVERSION, "\0A\0B\r\n"s},
      {std::string(2000, 'x'), B_ISO1_CONVERSION, std::string(1021, 'x') + "\r\n"},
      // UCS-2 never splits a character: 510 of them fill 1020 bytes.
      {std::string(600, 'x'), B_UNICODE_CONVERSION, [] {
         std::string s;
         // The 2000-character row shows room for 1021 text bytes. That is odd, so after 510
         // two-byte characters one byte stays unused.
         for (int i = 0; i < 510; ++i) s += "\0x"s;
         return s + "\r\n";
       }()},
  };
  for (const auto& c : cases) {
    const std::string wire = Wire(c.raw, c.encoding);
    EXPECT_EQ(wire, c.wire) << Shown(c.raw);
    // The only CR and LF are the line end.
    const std::string text = wire.substr(0, wire.size() - 2);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << Shown(c.raw);
    // In UCS-2 every ASCII character has a zero high byte, so the NUL check fits the other sets
    // only.
    if (c.encoding != B_UNICODE_CONVERSION) {
      EXPECT_EQ(text.find('\0'), std::string::npos);
    }
  }
}

// A second 0x02 switches bold off and gives the reset code N. Colour numbers are padded to two
// digits, so 12,4 becomes P12 and Q04, and a style still open at the end of the line is closed
// with N.
TEST(WireLine, ReceivedLineToMarkup) {
  struct Case {
    std::string line;
    uint32 encoding;
    std::string markup;
  } cases[] = {
      {":a PRIVMSG b :caf\xE9", B_ISO1_CONVERSION, ":a PRIVMSG b :caf\xC3\xA9"},
      {"\xE9", B_KOI8R_CONVERSION, "\xD0\x98"},
      {":a PRIVMSG b :\x02hi\x02", B_ISO1_CONVERSION, ":a PRIVMSG b :\x06" "Bhi\x06" "N"},
      {":a PRIVMSG b :\x03" "12,4x", B_ISO1_CONVERSION, ":a PRIVMSG b :\x06" "P12\x06" "Q04x\x06" "N"},
      {"plain", B_MS_WINDOWS_CONVERSION, "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(Markup(c.line, c.encoding), c.markup) << Shown(c.line);

  // The longest line, whose UTF-8 form would not fit, keeps whole characters.
  const std::string markup = Markup(std::string(QELVO_READ_LINE_MAX, '\xE9'), B_ISO1_CONVERSION);
  // One byte goes to the terminator and one is left over, because half of a two-byte character
  // must not be written.
  EXPECT_EQ(markup.size(), static_cast<size_t>(QELVO_READ_TEXT_SIZE - 2));
  EXPECT_EQ(markup.substr(0, 4), "\xC3\xA9\xC3\xA9");
  std::u16string wide(QELVO_READ_LINE_MAX, u'\u20AC');
  const std::string euros = Markup(Ucs2(wide), B_UNICODE_CONVERSION);
  // Three-byte characters fill the space before the terminator exactly.
  EXPECT_EQ(euros.size(), static_cast<size_t>(QELVO_READ_TEXT_SIZE - 1));
  EXPECT_EQ(euros.substr(euros.size() - 3), "\xE2\x82\xAC");
}

// Remote text cannot style the display: an escape byte received is shown as
// U+FFFD, in every set; only the wire's own codes become markup.
TEST(WireLine, ReceivedEscapeIsShownNeverApplied) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string line;
    std::string markup;
  } cases[] = {
      {"\x06" "Bfake bold", r + "Bfake bold"},
      {"\x06" "CF4red", r + "CF4red"},
      {"\x06" "F1x", r + "F1x"},
      {"\x06" "Nreset", r + "Nreset"},
      {"end\x06", "end" + r},
      {"\x06\x06" "B", r + r + "B"},
      {"\x06", r},
      // Next to real codes: those alone give escapes.
      {":a PRIVMSG b :\x02\x06" "B\x02", ":a PRIVMSG b :\x06" "B" + r + "B\x06" "N"},
      {":a PRIVMSG b :\x03\x06" "CXA", ":a PRIVMSG b :" + r + "CXA"},
      {":a PRIVMSG b :\x03" "4\x06" "I\x0F", ":a PRIVMSG b :\x06" "P04" + r + "I\x06" "N"},
  };
  for (const auto& c : cases) {
    std::u16string wide;
    // Each byte becomes the code point of the same value, which holds because the rows are pure
    // ASCII. The unsigned type prevents sign extension.
    for (unsigned char b : c.line) wide += static_cast<char16_t>(b);
    for (uint32 set : {B_ISO1_CONVERSION, B_UNICODE_CONVERSION, B_JIS_CONVERSION, B_SJIS_CONVERSION,
                       B_KOI8R_CONVERSION}) {
      const std::string line = set == B_UNICODE_CONVERSION ? Ucs2(wide) : c.line;
      EXPECT_EQ(Markup(line, set), c.markup) << Shown(c.line) << " set " << set;
    }
  }
}

}  // namespace

TEST(WireLine, OnlyLongMessagesAreSplit) {
  const std::string body(600, 'x');
  struct Row {
    const char* name;
    std::string raw;
    bool split;
  } const rows[] = {
      {"short message", "PRIVMSG #c :hi", false},
      {"long message", "PRIVMSG #c :" + body, true},
      {"long notice, any case", "notice ann :" + body, true},
      {"long action keeps its framing", "PRIVMSG #c :\x01" "ACTION " + body + "\x01", true},
      {"a CTCP answer is one unit", "NOTICE ann :\x01PING " + body + "\x01", false},
      {"not a message", "TOPIC #c :" + body, false},
      {"a command that only starts like one", "PRIVMS #c :" + body, false},
      {"no text", "PRIVMSG " + body, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string text;
    std::vector<MessagePiece> pieces;
    // Fatal on purpose: the checks below make sense only when the outcome matches the row.
    ASSERT_EQ(SplitLongMessage(r.raw.c_str(), B_UTF8_CONVERSION, 80, &text, &pieces), r.split);
    if (!r.split) {
      EXPECT_TRUE(pieces.empty());
      continue;
    }
    ASSERT_GE(pieces.size(), 2u);
    for (const MessagePiece& p : pieces) {
      // The 80 bytes given to the split count against the limit together with each piece.
      EXPECT_LE(80 + p.line.size(), QELVO_RELAYED_LINE_MAX);
      if (r.raw.find("ACTION") != std::string::npos) {
        // Each piece must open its own action, or the later ones would arrive as ordinary text.
        EXPECT_NE(p.line.find(":\x01" "ACTION "), std::string::npos) << p.line;
      }
    }
  }
}
