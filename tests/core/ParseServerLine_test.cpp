#include "core/ParseServerLine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

namespace {

// A null sender, receiver or msg means the field must be absent.
struct Case {
  const char* name;
  const char* line;
  uint32 code;
  int32 type;
  const char* sender;
  const char* receiver;
  const char* msg;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void ExpectField(const BMessage& m, const char* name, const char* want) {
  const char* got = nullptr;
  status_t st = m.FindString(name, &got);
  if (!want) {
    EXPECT_EQ(st, B_NAME_NOT_FOUND) << name << " should be absent, is <" << (got ? got : "") << ">";
    return;
  }
  ASSERT_EQ(st, B_OK) << name << " missing";
  EXPECT_EQ(std::string(got), std::string(want)) << name;
}

void Check(const Case& c) {
  SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
  char buffer[4096];
  std::strcpy(buffer, c.line);
  BMessage m = ParseServerLine(buffer);

  EXPECT_EQ(m.what, c.code);
  int32 type = -1;
  ASSERT_EQ(m.FindInt32(QELVO_TYPE, &type), B_OK);
  EXPECT_EQ(type, c.type);
  ExpectField(m, QELVO_RAW, c.line);
  ExpectField(m, QELVO_SENDER, c.sender);
  ExpectField(m, QELVO_RECEIVER, c.receiver);
  ExpectField(m, QELVO_MSG, c.msg);
  int32 expected = 2 + (c.sender != nullptr) + (c.receiver != nullptr) + (c.msg != nullptr);
  EXPECT_EQ(m.CountNames(), expected) << "unexpected extra fields";
}

const Case kWorkedExamples[] = {
    {"Privmsg", ":ann!ann@host PRIVMSG #lobby :hello there", QeRC, QV_PRIVMSG, "ann", "#lobby", "hello there"},
    {"CtcpRequest", ":ann!ann PRIVMSG bob :\x01VERSION\x01", QeAR, QV_CTCP, "ann", "bob", "\x01VERSION\x01"},
    {"NoticeWithoutSender", "NOTICE AUTH :*** Looking up your hostname", QeRC, QV_NOTICE, nullptr, "AUTH",
     "*** Looking up your hostname"},
    {"Ping", "PING :srv", QeAR, QV_PING, nullptr, nullptr, "srv"},
    {"Welcome", ":srv 001 ann :Welcome to IRC", QeRC, QV_OTHER, "srv", "ann", "Welcome to IRC"},
    {"Topic", ":srv 332 ann #lobby :All about the lobby", QeRC, QV_RPL_TOPIC, "srv", "ann",
     "#lobby :All about the lobby"},
    {"Names", ":srv 353 ann = #lobby :@bob +carl ann", QeRC, QV_RPL_NAMREPLY, "srv", "ann",
     "= #lobby :@bob +carl ann"},
    {"EndOfNames", ":srv 366 ann #lobby :End of /NAMES list.", QeRC, QV_RPL_ENDOFNAMES, "srv", "ann",
     "#lobby :End of /NAMES list."},
    {"JoinTrailing", ":bob JOIN :#lobby", QeRC, QV_JOIN, "bob", nullptr, "#lobby"},
    {"JoinMiddle", ":bob JOIN #lobby", QeRC, QV_JOIN, "bob", "#lobby", nullptr},
    {"Part", ":bob PART #lobby :bye", QeRC, QV_PART, "bob", "#lobby", "bye"},
    {"Nick", ":bob!bob NICK :robert", QeRC, QV_NICK, "bob", nullptr, "robert"},
    {"Kick", ":op KICK #lobby bob :flooding", QeRC, QV_KICK, "op", "#lobby", "bob :flooding"},
    {"Mode", ":ann MODE #lobby +o bob", QeRC, QV_MODE, "ann", "#lobby", "+o bob"},
    {"Quit", ":bob QUIT", QeRC, QV_QUIT, "bob", nullptr, nullptr},
    {"Error", "ERROR :Closing Link", QeRC, QV_OTHER, nullptr, nullptr, "Closing Link"},
};

const Case kEdgeCases[] = {
    // Only a prefix.
    {"OnlyPrefix", ":srv", QeRC, QV_OTHER, "srv", nullptr, nullptr},
    {"OnlyColon", ":", QeRC, QV_OTHER, "", nullptr, nullptr},
    {"OnlyPrefixWithBang", ":a!b", QeRC, QV_OTHER, "a", nullptr, nullptr},
    // A prefix and a space: the command word is empty.
    {"PrefixAndSpace", ":srv ", QeRC, QV_OTHER, "srv", nullptr, nullptr},
    // Two spaces after the prefix shift every later piece.
    {"TwoSpacesAfterPrefix", ":srv  NOTICE x", QeRC, QV_OTHER, "srv", "NOTICE", "x"},
    // An empty sender before the command word.
    {"EmptySender", ": PING :x", QeAR, QV_PING, "", nullptr, "x"},
    // One leading space without a prefix is dropped.
    {"LeadingSpace", " PING :x", QeAR, QV_PING, nullptr, nullptr, "x"},
    {"OnlySpace", " ", QeRC, QV_OTHER, nullptr, nullptr, nullptr},
    // A trailing space after the command word gives an empty receiver.
    {"SpaceAfterCommand", "PING ", QeAR, QV_PING, nullptr, "", nullptr},
    // A trailing space after the receiver gives an empty message.
    {"SpaceAfterReceiver", "PRIVMSG #c ", QeRC, QV_PRIVMSG, nullptr, "#c", ""},
    {"EmptyTrailing", "PRIVMSG #c :", QeRC, QV_PRIVMSG, nullptr, "#c", ""},
    // Spaces after a later word stay in the message, as do spaces before a ':'.
    {"SpaceAfterLastWord", "PRIVMSG #c x ", QeRC, QV_PRIVMSG, nullptr, "#c", "x "},
    {"TwoSpacesBeforeTrailing", "PRIVMSG #c  :x", QeRC, QV_PRIVMSG, nullptr, "#c", " :x"},
    {"SpacesInsideTrailing", "PRIVMSG #c :a  b ", QeRC, QV_PRIVMSG, nullptr, "#c", "a  b "},
    // Command words match in any letter case.
    {"LowerCaseCommand", "privmsg #c :hi", QeRC, QV_PRIVMSG, nullptr, "#c", "hi"},
    {"MixedCaseCommand", "pInG :x", QeAR, QV_PING, nullptr, nullptr, "x"},
    {"LongerCommandWord", "PRIVMSGX #c :hi", QeRC, QV_OTHER, nullptr, "#c", "hi"},
    {"ShorterCommandWord", "PRIVMS #c :hi", QeRC, QV_OTHER, nullptr, "#c", "hi"},
    // Only one leading ':' of the message goes.
    {"DoubleColon", "PRIVMSG #c ::x", QeRC, QV_PRIVMSG, nullptr, "#c", ":x"},
    {"DoubleColonAlone", "PING ::x", QeAR, QV_PING, nullptr, nullptr, ":x"},
    // Only the text before the first '!' of the sender stays.
    {"SenderWithTwoBangs", ":a!b!c@h PRIVMSG #c :x", QeRC, QV_PRIVMSG, "a", "#c", "x"},
    {"SenderStartingWithBang", ":!x PRIVMSG #c :x", QeRC, QV_PRIVMSG, "", "#c", "x"},
    {"SenderWithAtOnly", ":a@h PRIVMSG #c :x", QeRC, QV_PRIVMSG, "a@h", "#c", "x"},
    // A '!' outside the sender stays where it is.
    {"BangInMessage", ":a PRIVMSG #c :x!y", QeRC, QV_PRIVMSG, "a", "#c", "x!y"},
    // 0x01 makes a CTCP request only as the first byte of a PRIVMSG text.
    {"CtcpMarkerInsideText", ":a PRIVMSG #c :hi \x01there\x01", QeRC, QV_PRIVMSG, "a", "#c", "hi \x01there\x01"},
    {"CtcpInNotice", ":a NOTICE b :\x01VERSION x\x01", QeRC, QV_NOTICE, "a", "b", "\x01VERSION x\x01"},
    {"CtcpWithoutColon", ":a PRIVMSG b \x01PING 1", QeAR, QV_CTCP, "a", "b", "\x01PING 1"},
    {"CtcpMarkerInReceiver", ":a PRIVMSG \x01PING", QeRC, QV_PRIVMSG, "a", "\x01PING", nullptr},
    // Literal CTCP and ACTION words keep QeRC.
    {"LiteralCtcpWord", ":a CTCP b :x", QeRC, QV_CTCP, "a", "b", "x"},
    {"LiteralActionWord", ":a ACTION b :waves", QeRC, QV_ACTION, "a", "b", "waves"},
    {"TopicChange", ":bob TOPIC #lobby :new topic", QeRC, QV_TOPIC, "bob", "#lobby", "new topic"},
    // A command word alone.
    {"CommandAlone", "QUIT", QeRC, QV_QUIT, nullptr, nullptr, nullptr},
    // An empty line still gives RAW and TYPE.
    {"EmptyLine", "", QeRC, QV_OTHER, nullptr, nullptr, nullptr},
    // A stray CR is no line break here: the text keeps it.
    {"StrayCr", ":a PRIVMSG #c :x\ry", QeRC, QV_PRIVMSG, "a", "#c", "x\ry"},
    // A command word that reads as a prefix or tags.
    {"ColonCommandAfterPrefix", ":a :b c", QeRC, QV_OTHER, "a", "c", nullptr},
};

// Message tags are skipped: each line gives the event of the same line
// without them (the untagged twin is a row above).
const Case kTaggedLines[] = {
    {"Privmsg", "@time=2024-01-01T00:00:00.000Z;msgid=x :ann!ann@host PRIVMSG #lobby :hello there", QeRC,
     QV_PRIVMSG, "ann", "#lobby", "hello there"},
    {"CtcpRequest", "@+draft/reply=1 :ann!ann PRIVMSG bob :\x01VERSION\x01", QeAR, QV_CTCP, "ann", "bob",
     "\x01VERSION\x01"},
    {"Ping", "@a PING :srv", QeAR, QV_PING, nullptr, nullptr, "srv"},
    {"Names", "@a=b\\sc :srv 353 ann = #lobby :@bob +carl ann", QeRC, QV_RPL_NAMREPLY, "srv", "ann",
     "= #lobby :@bob +carl ann"},
    {"Kick", "@k=v :op KICK #lobby bob :flooding", QeRC, QV_KICK, "op", "#lobby", "bob :flooding"},
    {"EmptyTagBlock", "@ :bob JOIN #lobby", QeRC, QV_JOIN, "bob", "#lobby", nullptr},
    {"SpacesAfterTags", "@a=1   :ann MODE #lobby +o bob", QeRC, QV_MODE, "ann", "#lobby", "+o bob"},
    {"TwoSpacesAfterPrefix", "@a :srv  NOTICE x", QeRC, QV_OTHER, "srv", "NOTICE", "x"},
    {"SpaceAfterReceiver", "@a PRIVMSG #c ", QeRC, QV_PRIVMSG, nullptr, "#c", ""},
    {"OnlyPrefix", "@a :srv", QeRC, QV_OTHER, "srv", nullptr, nullptr},
    {"OnlyTags", "@a=b;c", QeRC, QV_OTHER, nullptr, nullptr, nullptr},
    {"OnlyTagsAndSpace", "@a=b ", QeRC, QV_OTHER, nullptr, nullptr, nullptr},
};

class ParseServerLineWorked : public testing::TestWithParam<Case> {};
class ParseServerLineEdge : public testing::TestWithParam<Case> {};
class ParseServerLineTagged : public testing::TestWithParam<Case> {};

TEST_P(ParseServerLineWorked, Splits) { Check(GetParam()); }
TEST_P(ParseServerLineEdge, Splits) { Check(GetParam()); }
TEST_P(ParseServerLineTagged, SkipsTags) { Check(GetParam()); }

std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Rows, ParseServerLineWorked, testing::ValuesIn(kWorkedExamples), CaseName);
INSTANTIATE_TEST_SUITE_P(Rows, ParseServerLineEdge, testing::ValuesIn(kEdgeCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Rows, ParseServerLineTagged, testing::ValuesIn(kTaggedLines), CaseName);

// Lines of the full 4095 bytes in a buffer of exactly 4096, so that the
// sanitizer builds catch any read or write beyond the terminator.
TEST(ParseServerLine, LongestLinesStayInTheBuffer) {
  const size_t kMax = 4095;
  struct Shape {
    const char* head;
    char fill;
  };
  const Shape shapes[] = {
      {"", 'x'}, {"", ' '}, {":", 'a'}, {":", ' '}, {":s ", ':'},
      {":s PRIVMSG ", 'r'}, {":s PRIVMSG #c ", ':'}, {"PRIVMSG #c ", 'm'},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(std::string(s.head) + "+" + s.fill);
    std::unique_ptr<char[]> buffer(new char[kMax + 1]);
    size_t head = std::strlen(s.head);
    std::memcpy(buffer.get(), s.head, head);
    std::memset(buffer.get() + head, s.fill, kMax - head);
    buffer[kMax] = '\0';
    std::string line(buffer.get(), kMax);

    BMessage m = ParseServerLine(buffer.get());
    const char* raw = nullptr;
    ASSERT_EQ(m.FindString(QELVO_RAW, &raw), B_OK);
    EXPECT_EQ(std::string(raw), line);
    EXPECT_TRUE(m.HasField(QELVO_TYPE));
  }
}

}  // namespace
