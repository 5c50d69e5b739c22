#include "core/IrcMessage.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

// Readable failures: the whole message on one line.
void PrintTo(const IrcMessage& m, std::ostream* os) {
  *os << "{tags {";
  for (const auto& [key, value] : m.tags) *os << testing::PrintToString(key) << "=" << testing::PrintToString(value) << " ";
  *os << "} source " << testing::PrintToString(m.source) << " command " << testing::PrintToString(m.command)
      << " params {";
  for (const std::string& p : m.params) *os << testing::PrintToString(p) << " ";
  *os << "}}";
}

void PrintTo(const IrcSource& s, std::ostream* os) {
  *os << "{" << testing::PrintToString(s.nick) << " " << testing::PrintToString(s.user) << " "
      << testing::PrintToString(s.host) << "}";
}

namespace {

using Tags = std::vector<std::pair<std::string, std::string>>;
using Params = std::vector<std::string>;

IrcMessage Msg(Tags tags, std::string source, std::string command, Params params) {
  return IrcMessage{std::move(tags), std::move(source), std::move(command), std::move(params)};
}

template <typename Row>
std::string RowName(const testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

// ---- Parsing: a line and the message it gives, or nullopt when rejected.

struct ParseRow {
  const char* name;
  std::string line;
  std::optional<IrcMessage> want;
};

const ParseRow kParseRows[] = {
    {"Privmsg", ":ann!a@host PRIVMSG #lobby :hello there",
     Msg({}, "ann!a@host", "PRIVMSG", {"#lobby", "hello there"})},
    {"NoSource", "PING :srv", Msg({}, "", "PING", {"srv"})},
    {"CommandAlone", "QUIT", Msg({}, "", "QUIT", {})},
    {"MiddleParamsOnly", ":ann MODE #lobby +o bob", Msg({}, "ann", "MODE", {"#lobby", "+o", "bob"})},
    {"NumericWithTrailing", ":srv 353 ann = #lobby :@bob +carl",
     Msg({}, "srv", "353", {"ann", "=", "#lobby", "@bob +carl"})},
    {"CommandKeepsItsCase", "privmsg #a b", Msg({}, "", "privmsg", {"#a", "b"})},
    {"EmptyTrailingKept", "PRIVMSG #a :", Msg({}, "", "PRIVMSG", {"#a", ""})},
    {"TrailingAlone", "PRIVMSG :", Msg({}, "", "PRIVMSG", {""})},
    {"TrailingKeepsColonsAndSpaces", "PRIVMSG #a ::x  :y ", Msg({}, "", "PRIVMSG", {"#a", ":x  :y "})},
    {"ColonInsideMiddleParam", "MODE #a b:c", Msg({}, "", "MODE", {"#a", "b:c"})},
    {"ManySpacesBetweenPieces", "@a=1   :srv   NOTICE   x    :hi", Msg({{"a", "1"}}, "srv", "NOTICE", {"x", "hi"})},
    {"LeadingAndTrailingSpaces", "   PING   x   ", Msg({}, "", "PING", {"x"})},
    {"SourceWithoutUserOrHost", ":irc.example.net 001 ann :Welcome",
     Msg({}, "irc.example.net", "001", {"ann", "Welcome"})},
    {"SourceStartingWithColon", "::odd PING", Msg({}, ":odd", "PING", {})},
    // Every parameter is kept, past the old 15 as well.
    {"SeventeenParams", "CMD 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 :17 x",
     Msg({}, "", "CMD", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17 x"})},
    // Tags.
    {"Tags", "@id=123;flag;+example.com/x=y :n PRIVMSG #a :hi",
     Msg({{"id", "123"}, {"flag", ""}, {"+example.com/x", "y"}}, "n", "PRIVMSG", {"#a", "hi"})},
    {"TagEmptyValueIsNoValue", "@a=;b PING", Msg({{"a", ""}, {"b", ""}}, "", "PING", {})},
    {"TagValueEscapes", R"(@k=a\:b\sc\\d\re\nf PING)", Msg({{"k", "a;b c\\d\re\nf"}}, "", "PING", {})},
    {"TagUnknownEscapeDropsBackslash", R"(@k=\a\b\0 PING)", Msg({{"k", "ab0"}}, "", "PING", {})},
    {"TagLoneBackslashAtEndDropped", R"(@k=ab\ PING)", Msg({{"k", "ab"}}, "", "PING", {})},
    {"TagEscapedBackslashAtEnd", R"(@k=ab\\ PING)", Msg({{"k", "ab\\"}}, "", "PING", {})},
    {"TagValueKeepsEquals", "@k=a=b PING", Msg({{"k", "a=b"}}, "", "PING", {})},
    {"TagDuplicateLastWinsAtFirstPlace", "@a=1;b=2;a=3;a PING", Msg({{"a", ""}, {"b", "2"}}, "", "PING", {})},
    {"TagEmptyEntriesSkipped", "@;a=1;;=x;b; PING", Msg({{"a", "1"}, {"b", ""}}, "", "PING", {})},
    {"TagBlockEmpty", "@ PING", Msg({}, "", "PING", {})},
    {"TagKeysAreOpaque", "@K_y.z/\\w!=v PING", Msg({{"K_y.z/\\w!", "v"}}, "", "PING", {})},
    {"TagValueKeepsBytes", "@k=\xC3\xA9\x01 PING", Msg({{"k", "\xC3\xA9\x01"}}, "", "PING", {})},
    // Rejected.
    {"Empty", "", std::nullopt},
    {"OnlySpaces", "   ", std::nullopt},
    {"OnlyTags", "@a=b", std::nullopt},
    {"OnlyTagsAndSpaces", "@a=b   ", std::nullopt},
    {"OnlySource", ":srv", std::nullopt},
    {"SourceAndSpaces", ":srv   ", std::nullopt},
    {"TagsAndSource", "@a :srv", std::nullopt},
    {"EmptySource", ": PING", std::nullopt},
    {"LoneColon", ":", std::nullopt},
    {"CommandStartingWithColon", "@a :srv :PING", std::nullopt},
    {"CommandStartingWithAt", "@ @PING", std::nullopt},
    {"HoldsNul", std::string("PRIVMSG #a :x\0y", 15), std::nullopt},
    {"HoldsCr", "PRIVMSG #a :x\ry", std::nullopt},
    {"HoldsLf", "PRIVMSG #a :x\ny", std::nullopt},
    {"HoldsCrInTags", "@a=\r PING", std::nullopt},
};

void PrintTo(const ParseRow& row, std::ostream* os) { *os << row.name; }

class ParseIrcMessageTable : public testing::TestWithParam<ParseRow> {};

TEST_P(ParseIrcMessageTable, Parses) {
  const ParseRow& row = GetParam();
  EXPECT_EQ(ParseIrcMessage(row.line), row.want) << testing::PrintToString(row.line);
}

INSTANTIATE_TEST_SUITE_P(Rows, ParseIrcMessageTable, testing::ValuesIn(kParseRows), RowName<ParseRow>);

// ---- Serializing: a message and its line.

struct SerializeRow {
  const char* name;
  IrcMessage message;
  std::string want;
};

const SerializeRow kSerializeRows[] = {
    {"Privmsg", Msg({}, "ann!a@h", "PRIVMSG", {"#lobby", "hello there"}), ":ann!a@h PRIVMSG #lobby :hello there"},
    {"NoParams", Msg({}, "", "QUIT", {}), "QUIT"},
    {"LastWithoutSpaceHasNoColon", Msg({}, "", "JOIN", {"#a"}), "JOIN #a"},
    {"LastEmptyGetsColon", Msg({}, "", "PRIVMSG", {"#a", ""}), "PRIVMSG #a :"},
    {"LastStartingWithColonGetsColon", Msg({}, "", "PRIVMSG", {"#a", ":)"}), "PRIVMSG #a ::)"},
    {"OnlyLastGetsColon", Msg({}, "", "MODE", {"#a", "+o", "bob"}), "MODE #a +o bob"},
    {"Tags", Msg({{"a", "1"}, {"flag", ""}, {"+x/y", "z"}}, "s", "PING", {"p"}), "@a=1;flag;+x/y=z :s PING p"},
    {"TagValueEscaped", Msg({{"k", "a;b c\\d\re\nf"}}, "", "PING", {}), R"(@k=a\:b\sc\\d\re\nf PING)"},
    {"TagValueDropsNul", Msg({{"k", std::string("a\0b", 3)}}, "", "PING", {}), "@k=ab PING"},
    {"TagKeyLosesFramingCharacters", Msg({{"a b;c=d\r\n", "v"}}, "", "PING", {}), "@abcd=v PING"},
    {"TagWithEmptyKeyLeftOut", Msg({{"", "v"}, {" ", "w"}, {"k", ""}}, "", "PING", {}), "@k PING"},
    {"OnlyTagsWithEmptyKeysLeaveNoTagBlock", Msg({{"", "v"}}, "", "PING", {}), "PING"},
    {"LineBreaksDroppedFromParams", Msg({}, "", "PRIVMSG", {"#a\r\n", std::string("x\r\ny\0z", 6)}), "PRIVMSG #a xyz"},
    {"LineBreaksDroppedFromSourceAndCommand", Msg({}, "s\n", "PI\rNG", {}), ":s PING"},
    {"SourceOfOnlyLineBreaksLeftOut", Msg({}, "\r\n", "PING", {}), "PING"},
    {"SourceEndingInColon", Msg({}, "a:", "PING", {}), ":a: PING"},
    {"LastEmptyOnceCleanedGetsColon", Msg({}, "", "PRIVMSG", {"#a", "\r\n"}), "PRIVMSG #a :"},
};

void PrintTo(const SerializeRow& row, std::ostream* os) { *os << row.name; }

class SerializeIrcMessageTable : public testing::TestWithParam<SerializeRow> {};

TEST_P(SerializeIrcMessageTable, Writes) {
  const SerializeRow& row = GetParam();
  EXPECT_EQ(SerializeIrcMessage(row.message), row.want);
}

INSTANTIATE_TEST_SUITE_P(Rows, SerializeIrcMessageTable, testing::ValuesIn(kSerializeRows), RowName<SerializeRow>);

// ---- Round trip: messages that can be written read back equal.

struct RoundTripRow {
  const char* name;
  IrcMessage message;
};

const RoundTripRow kRoundTripRows[] = {
    {"Privmsg", Msg({}, "ann!a@h", "PRIVMSG", {"#lobby", "hello there"})},
    {"Numeric", Msg({}, "irc.example.net", "353", {"ann", "=", "#lobby", "@bob +carl"})},
    {"EmptyTrailing", Msg({}, "", "PRIVMSG", {"#a", ""})},
    {"TrailingWithColons", Msg({}, "", "PRIVMSG", {"#a", "::x : y"})},
    {"TagsWithEveryEscape", Msg({{"a", "; \\\r\n"}, {"b", ""}, {"+v.example/c", "\\s"}}, "n!u@h", "TAGMSG", {"#a"})},
    {"ManyParams", Msg({}, "", "005", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
                                         "16", "are supported"})},
    {"NoParams", Msg({{"k", "v"}}, "", "QUIT", {})},
};

void PrintTo(const RoundTripRow& row, std::ostream* os) { *os << row.name; }

class IrcMessageRoundTrip : public testing::TestWithParam<RoundTripRow> {};

TEST_P(IrcMessageRoundTrip, ReadsBackEqual) {
  const IrcMessage& m = GetParam().message;
  std::string line = SerializeIrcMessage(m);
  EXPECT_EQ(ParseIrcMessage(line), m) << line;
}

INSTANTIATE_TEST_SUITE_P(Rows, IrcMessageRoundTrip, testing::ValuesIn(kRoundTripRows), RowName<RoundTripRow>);

// A line with more tags than the linear duplicate search handles still keeps
// one entry a key, the last value at the first place.
TEST(ParseIrcMessage, ManyTagsWithDuplicates) {
  std::string line = "@";
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 40; ++i) line += "k" + std::to_string(i) + "=" + std::to_string(round) + ";";
  line += " PING";
  std::optional<IrcMessage> m = ParseIrcMessage(line);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->tags.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(m->tags[i], std::make_pair("k" + std::to_string(i), std::string("1")));
}

// ---- Sources.

struct SourceRow {
  const char* name;
  const char* source;
  IrcSource want;
};

const SourceRow kSourceRows[] = {
    {"Full", "ann!ann@host.example", {"ann", "ann", "host.example"}},
    {"NickAndHost", "ann@host.example", {"ann", "", "host.example"}},
    {"NickAndUser", "ann!ann", {"ann", "ann", ""}},
    {"NickAlone", "ann", {"ann", "", ""}},
    {"ServerName", "irc.example.net", {"irc.example.net", "", ""}},
    {"Empty", "", {"", "", ""}},
    {"SecondBangStaysInUser", "a!b!c@h", {"a", "b!c", "h"}},
    {"SecondAtStaysInHost", "a!b@c@d", {"a", "b", "c@d"}},
    {"BangAfterAtIsHost", "a@h!x", {"a", "", "h!x"}},
    {"EmptyPieces", "!@", {"", "", ""}},
};

void PrintTo(const SourceRow& row, std::ostream* os) { *os << row.name; }

class SplitIrcSourceTable : public testing::TestWithParam<SourceRow> {};

TEST_P(SplitIrcSourceTable, Splits) {
  const SourceRow& row = GetParam();
  EXPECT_EQ(SplitIrcSource(row.source), row.want) << row.source;
}

INSTANTIATE_TEST_SUITE_P(Rows, SplitIrcSourceTable, testing::ValuesIn(kSourceRows), RowName<SourceRow>);

}  // namespace
