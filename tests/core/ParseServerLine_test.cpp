#include "core/ParseServerLine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// A null sender, receiver or msg means the field must be absent.
struct Case {
  const char* line;
  uint32 code;
  int32 type;
  const char* sender;
  const char* receiver;
  const char* msg;
};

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
    {":ann!ann@host PRIVMSG #lobby :hello there", QeRC, 0, "ann", "#lobby", "hello there"},
    {":ann!ann PRIVMSG bob :\x01VERSION\x01", QeAR, 11, "ann", "bob", "\x01VERSION\x01"},
    {"NOTICE AUTH :*** Looking up your hostname", QeRC, 1, nullptr, "AUTH", "*** Looking up your hostname"},
    {"PING :srv", QeAR, 10, nullptr, nullptr, "srv"},
    {":srv 001 ann :Welcome to IRC", QeRC, 15, "srv", "ann", "Welcome to IRC"},
    {":srv 332 ann #lobby :All about the lobby", QeRC, 9, "srv", "ann", "#lobby :All about the lobby"},
    {":srv 353 ann = #lobby :@bob +carl ann", QeRC, 13, "srv", "ann", "= #lobby :@bob +carl ann"},
    {":srv 366 ann #lobby :End of /NAMES list.", QeRC, 14, "srv", "ann", "#lobby :End of /NAMES list."},
    {":bob JOIN :#lobby", QeRC, 2, "bob", nullptr, "#lobby"},
    {":bob JOIN #lobby", QeRC, 2, "bob", "#lobby", nullptr},
    {":bob PART #lobby :bye", QeRC, 3, "bob", "#lobby", "bye"},
    {":bob!bob NICK :robert", QeRC, 5, "bob", nullptr, "robert"},
    {":op KICK #lobby bob :flooding", QeRC, 6, "op", "#lobby", "bob :flooding"},
    {":ann MODE #lobby +o bob", QeRC, 7, "ann", "#lobby", "+o bob"},
    {":bob QUIT", QeRC, 4, "bob", nullptr, nullptr},
    {"ERROR :Closing Link", QeRC, 15, nullptr, nullptr, "Closing Link"},
};

const Case kEdgeCases[] = {
    // Only a prefix.
    {":srv", QeRC, 15, "srv", nullptr, nullptr},
    {":", QeRC, 15, "", nullptr, nullptr},
    {":a!b", QeRC, 15, "a", nullptr, nullptr},
    // A prefix and a space: the command word is empty.
    {":srv ", QeRC, 15, "srv", nullptr, nullptr},
    // Two spaces after the prefix shift every later piece.
    {":srv  NOTICE x", QeRC, 15, "srv", "NOTICE", "x"},
    // An empty sender before the command word.
    {": PING :x", QeAR, 10, "", nullptr, "x"},
    // One leading space without a prefix is dropped.
    {" PING :x", QeAR, 10, nullptr, nullptr, "x"},
    {" ", QeRC, 15, nullptr, nullptr, nullptr},
    // A trailing space after the command word gives an empty receiver.
    {"PING ", QeAR, 10, nullptr, "", nullptr},
    // A trailing space after the receiver gives an empty message.
    {"PRIVMSG #c ", QeRC, 0, nullptr, "#c", ""},
    {"PRIVMSG #c :", QeRC, 0, nullptr, "#c", ""},
    // Command words match in any letter case.
    {"privmsg #c :hi", QeRC, 0, nullptr, "#c", "hi"},
    {"pInG :x", QeAR, 10, nullptr, nullptr, "x"},
    {"PRIVMSGX #c :hi", QeRC, 15, nullptr, "#c", "hi"},
    // Only one leading ':' of the message goes.
    {"PRIVMSG #c ::x", QeRC, 0, nullptr, "#c", ":x"},
    // Only the text before the first '!' of the sender stays.
    {":a!b!c@h PRIVMSG #c :x", QeRC, 0, "a", "#c", "x"},
    {":!x PRIVMSG #c :x", QeRC, 0, "", "#c", "x"},
    // A '!' outside the sender stays where it is.
    {":a PRIVMSG #c :x!y", QeRC, 0, "a", "#c", "x!y"},
    // 0x01 makes a CTCP request only as the first byte of a PRIVMSG text.
    {":a PRIVMSG #c :hi \x01there\x01", QeRC, 0, "a", "#c", "hi \x01there\x01"},
    {":a NOTICE b :\x01VERSION x\x01", QeRC, 1, "a", "b", "\x01VERSION x\x01"},
    {":a PRIVMSG b \x01PING 1", QeAR, 11, "a", "b", "\x01PING 1"},
    {":a PRIVMSG \x01PING", QeRC, 0, "a", "\x01PING", nullptr},
    // Literal CTCP and ACTION words keep QeRC.
    {":a CTCP b :x", QeRC, 11, "a", "b", "x"},
    {":a ACTION b :waves", QeRC, 12, "a", "b", "waves"},
    {":bob TOPIC #lobby :new topic", QeRC, 8, "bob", "#lobby", "new topic"},
    // A command word alone.
    {"QUIT", QeRC, 4, nullptr, nullptr, nullptr},
    // An empty line still gives RAW and TYPE.
    {"", QeRC, 15, nullptr, nullptr, nullptr},
};

TEST(ParseServerLine, WorkedExamples) {
  for (const Case& c : kWorkedExamples) Check(c);
}

TEST(ParseServerLine, EdgeCases) {
  for (const Case& c : kEdgeCases) Check(c);
}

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
