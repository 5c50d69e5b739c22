/*
 * Exercises a text format that keeps one typed value per line as key, type name and value, and the
 * splitter that cuts a byte stream into lines of bounded length. The parser is given a line
 * without its line feed, whereas the formatter appends one, so the round trip has to strip it in
 * between. Parsing is pinned by a table of inputs and outcomes; formatting is checked by reading
 * its output back and by values it must refuse. The splitter gets the same input in several chunk
 * sizes and must give identical lines each time.
 */
#include "platform/storage/TypedKeyLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/storage/BoundedLineSplitter.h"

namespace {

// The kind, text and number are compared only when the result is Entry; in the other rows they are
// fillers.
struct ParseCase {
  std::string line;
  TypedLineParse result;
  TypedKind kind;
  std::string text;
  // Wide enough for both ends of the table's range, -2147483648 for int32 and 4294967295 for
  // uint32.
  int64 number;
};

TEST(TypedKeyLine, ParsesTable) {
  using P = TypedLineParse;
  using K = TypedKind;
  // A doubled backslash in these literals is one backslash to the parser, so "\\x20" arrives as
  // four characters and decodes to a space. Raw control characters inside a value are refused, but
  // one carriage return at the end is dropped. Exactly one space separates key, type and value,
  // and blanks after that belong to the value, as in "a b  c".
  const std::vector<ParseCase> cases = {
      {"NICK string ann", P::Entry, K::String, "ann", 0},
      {"NICK string", P::Entry, K::String, "", 0},
      {"NICK string ", P::Entry, K::String, "", 0},
      {"NAME string a b  c", P::Entry, K::String, "a b  c", 0},
      {"NAME string \\x20a\\x20", P::Entry, K::String, " a ", 0},
      {"NAME string a\\\\b\\nc\\rd\\x1b\\x7F", P::Entry, K::String, "a\\b\nc\rd\x1b\x7f", 0},
      {"NAME string caf\xc3\xa9", P::Entry, K::String, "caf\xc3\xa9", 0},
      {"NICK string ann\r", P::Entry, K::String, "ann", 0},
      {"PASSWORD secret secret-service", P::Entry, K::Secret, "secret-service", 0},
      {"PORT int32 7000", P::Entry, K::Int32, "", 7000},
      {"PORT int32 -2147483648", P::Entry, K::Int32, "", -2147483648LL},
      {"PORT int32 2147483647", P::Entry, K::Int32, "", 2147483647},
      {"CHARSET uint32 4294967295", P::Entry, K::UInt32, "", 4294967295LL},
      {"CHARSET uint32 0025", P::Entry, K::UInt32, "", 25},
      {"", P::Blank, K::String, "", 0},
      {" \t ", P::Blank, K::String, "", 0},
      {"# note", P::Comment, K::String, "", 0},
      {"  # note", P::Comment, K::String, "", 0},
      {" NICK string ann", P::BadKey, K::String, "", 0},
      {"NI/CK string ann", P::BadKey, K::String, "", 0},
      {"\xff\xfe\x01", P::BadKey, K::String, "", 0},
      {"NICK", P::BadType, K::String, "", 0},
      {"NICK\tstring ann", P::BadType, K::String, "", 0},
      {"NICK  string ann", P::BadType, K::String, "", 0},
      {"NICK text ann", P::BadType, K::String, "", 0},
      {"NICK String ann", P::BadType, K::String, "", 0},
      {"PORT int32 2147483648", P::BadValue, K::String, "", 0},
      {"PORT int32 -2147483649", P::BadValue, K::String, "", 0},
      {"PORT int32 99999999999999999999999999", P::BadValue, K::String, "", 0},
      {"PORT int32", P::BadValue, K::String, "", 0},
      {"PORT int32 -", P::BadValue, K::String, "", 0},
      {"PORT int32 +7", P::BadValue, K::String, "", 0},
      {"PORT int32 7000 ", P::BadValue, K::String, "", 0},
      {"PORT int32 0x10", P::BadValue, K::String, "", 0},
      {"CHARSET uint32 -1", P::BadValue, K::String, "", 0},
      {"CHARSET uint32 4294967296", P::BadValue, K::String, "", 0},
      {"NICK string a\\", P::BadValue, K::String, "", 0},
      {"NICK string a\\q", P::BadValue, K::String, "", 0},
      {"NICK string a\\x4", P::BadValue, K::String, "", 0},
      {"NICK string a\\xg0", P::BadValue, K::String, "", 0},
      {"NICK string a\\x00b", P::BadValue, K::String, "", 0},
      {"NICK string a\tb", P::BadValue, K::String, "", 0},
      {"NICK string a\x1b[2Jb", P::BadValue, K::String, "", 0},
      {std::string("NICK string a\0b", 15), P::NulByte, K::String, "", 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.line);
    ParsedTypedLine parsed;
    // The size is passed explicitly, so the 15-byte row with a NUL in it reaches the parser whole
    // instead of ending at the NUL.
    ASSERT_EQ(ParseTypedKeyLine(c.line.data(), c.line.size(), &parsed), c.result)
        << TypedLineParseName(ParseTypedKeyLine(c.line.data(), c.line.size(), &parsed));
    if (c.result != P::Entry) continue;
    EXPECT_EQ(parsed.value.kind, c.kind);
    // The key comes back as a pointer and a length, so it has to be built into a string with that
    // length before it is compared.
    EXPECT_EQ(std::string(parsed.key, parsed.keyLen), c.line.substr(0, c.line.find(' ')));
    if (c.kind == K::String || c.kind == K::Secret) {
      EXPECT_EQ(parsed.value.text, c.text);
    } else if (c.kind == K::Int32) {
      EXPECT_EQ(parsed.value.int32Value, c.number);
    } else {
      EXPECT_EQ(parsed.value.uint32Value, c.number);
    }
  }
}

TEST(TypedKeyLine, EveryByteButNulRoundTrips) {
  std::string all;
  // Starts at 1 because the text is passed on through c_str(), which would end at a NUL.
  for (int c = 1; c < 256; c++) all.push_back(static_cast<char>(c));
  // The text "\\x41" looks like an escape itself: unless its backslash is escaped on writing, it
  // would read back as "A".
  const std::vector<std::string> texts = {all, " ", "  x  ", "\\", "\\x41", "\n\r\n", "ann", ""};
  for (const std::string& text : texts) {
    std::string line;
    ASSERT_TRUE(FormatTypedKeyLine("NAME", TypedValue::String(text.c_str()), &line));
    ASSERT_EQ(line.back(), '\n');
    std::string body = line.substr(0, line.size() - 1);
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
    // fail the comparison with 0x20.
    for (unsigned char c : body) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << int(c);
    // A blank at the end of a text must be written as an escape, and an empty text must leave no
    // separator after the type name.
    EXPECT_NE(body.back(), ' ');
    ParsedTypedLine parsed;
    ASSERT_EQ(ParseTypedKeyLine(body.data(), body.size(), &parsed), TypedLineParse::Entry) << body;
    EXPECT_EQ(parsed.value.text, text);
  }
}

TEST(TypedKeyLine, FormatRefusesWhatCannotBeReadBack) {
  // Starts non-empty to show two things: a refused call leaves the output as it was, and a
  // successful one appends to it.
  std::string out = "kept";
  EXPECT_FALSE(FormatTypedKeyLine("", TypedValue::Int32(1), &out));
  EXPECT_FALSE(FormatTypedKeyLine("TWO WORDS", TypedValue::Int32(1), &out));
  EXPECT_FALSE(FormatTypedKeyLine("NEW\nLINE", TypedValue::Int32(1), &out));
  TypedValue withNul = TypedValue::String("");
  // Set directly on the field, since a C string would stop at the NUL.
  withNul.text = std::string("a\0b", 3);
  EXPECT_FALSE(FormatTypedKeyLine("NICK", withNul, &out));
  // The value alone already has the maximum line length, so the key and type name push the line
  // past it.
  std::string huge(kTypedKeyMaxLine, 'x');
  EXPECT_FALSE(FormatTypedKeyLine("NICK", TypedValue::String(huge.c_str()), &out));
  EXPECT_EQ(out, "kept");

  EXPECT_TRUE(FormatTypedKeyLine("PORT", TypedValue::Int32(-7), &out));
  EXPECT_TRUE(FormatTypedKeyLine("CHARSET", TypedValue::UInt32(4294967295u), &out));
  EXPECT_TRUE(FormatTypedKeyLine("NICK", TypedValue::String(""), &out));
  EXPECT_EQ(out, "keptPORT int32 -7\nCHARSET uint32 4294967295\nNICK string\n");
}

// Lines come out the same whatever the chunk sizes; long ones are cut to
// the limit and flagged.
TEST(BoundedLineSplitter, SameLinesForAnyChunking) {
  // With the limit of 8 used below, the runs of b and d are cut to eight characters. The last line
  // has no line feed and so counts as incomplete.
  const std::string input = "a\n\nbbbbbbbbbb\nccc\r\nddddddddddddddddddddd\ntail";
  struct Want {
    std::string data;
    bool overlong, complete;
  };
  // The splitter leaves the carriage return in "ccc\r"; dropping it is the parser's part.
  const std::vector<Want> want = {{"a", false, true},          {"", false, true},
                                  {"bbbbbbbb", true, true},    {"ccc\r", false, true},
                                  {"dddddddd", true, true},    {"tail", false, false}};
  // A chunk of 1 puts every line feed in a push of its own, while the last size hands over the
  // whole input at once.
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, input.size()}) {
    SCOPED_TRACE(chunk);
    BoundedLineSplitter splitter(8);
    std::vector<SplitLine> got;
    std::vector<std::string> texts;
    SplitLine line;
    for (size_t at = 0; at < input.size(); at += chunk) {
      splitter.Push(input.data() + at, std::min(chunk, input.size() - at));
      while (splitter.Next(&line)) {
        got.push_back(line);
        // Copied right away, so the later comparison does not rely on line.data staying valid
        // across further calls.
        texts.emplace_back(line.data, line.len);
      }
    }
    // The unterminated "tail" is expected only once the end of input is announced, hence the
    // second drain.
    splitter.Finish();
    while (splitter.Next(&line)) {
      got.push_back(line);
      texts.emplace_back(line.data, line.len);
    }
    ASSERT_EQ(got.size(), want.size());
    // The lines must cover the input without gaps: each starts where the one before ended, line
    // feeds and cut-off bytes included. The third line runs from 3 to 14 although its data is 8
    // bytes long.
    uint64 offset = 0;
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_EQ(texts[i], want[i].data) << i;
      EXPECT_EQ(got[i].overlong, want[i].overlong) << i;
      EXPECT_EQ(got[i].complete, want[i].complete) << i;
      EXPECT_EQ(got[i].number, i + 1);
      EXPECT_EQ(got[i].start, offset);
      offset = got[i].end;
    }
    EXPECT_EQ(offset, input.size());
  }
}

}  // namespace
