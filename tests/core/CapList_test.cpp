/*
 * Checks the reading of CAP replies, the building of CAP REQ lines, the set of enabled
 * capabilities and the reading of sts values. Replies and sts values are tables run as
 * parameterized tests, one named test for each row. A reply goes from its raw line through
 * ParseIrcMessage to ParseCapReply, and its entries are then formatted and parsed once more.
 */
#include "core/CapList.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/IrcMessage.h"

// gtest finds PrintTo by argument-dependent lookup, so it stands beside CapEntry and not in the
// unnamed namespace below; a failure then shows an entry as -"name"="value".
void PrintTo(const CapEntry& e, std::ostream* os) {
  *os << (e.removed ? "-" : "") << testing::PrintToString(e.name) << "=" << testing::PrintToString(e.value);
}

namespace {

using Entries = std::vector<CapEntry>;
using Kind = CapReply::Kind;

struct ReplyRow {
  const char* name;
  const char* line;
  std::optional<Kind> kind;  // nullopt: not a CAP reply
  bool more = false;
  Entries entries = {};
};

// A star before the list marks an LS as continued; the same star in an ACK does not. A leading
// minus marks an entry as removed. A word splits at its first =, so b==c is b with the value =c,
// and words without a name, such as - and =x, are dropped.
const ReplyRow kReplyRows[] = {
    {"LsFirstOfMany", ":srv CAP * LS * :multi-prefix sasl=PLAIN,EXTERNAL", Kind::kLs, true,
     {{"multi-prefix", ""}, {"sasl", "PLAIN,EXTERNAL"}}},
    {"LsLast", ":srv CAP * LS :sts=port=6697,duration=300 batch", Kind::kLs, false,
     {{"sts", "port=6697,duration=300"}, {"batch", ""}}},
    {"LsEmpty", ":srv CAP * LS :", Kind::kLs, false, {}},
    {"VendorNameAndEmptyValue", ":srv CAP * LS :inspircd.org/standard-replies draft/x=", Kind::kLs, false,
     {{"inspircd.org/standard-replies", ""}, {"draft/x", ""}}},
    {"AckWithDisabled", ":srv CAP ann ACK :server-time -away-notify", Kind::kAck, false,
     {{"server-time", ""}, {"away-notify", "", true}}},
    {"AckWithoutColon", "CAP ann ACK batch", Kind::kAck, false, {{"batch", ""}}},
    {"AckStarIsNoContinuation", ":srv CAP ann ACK * :batch", Kind::kAck, false, {{"batch", ""}}},
    {"NakOfAGroup", ":srv CAP ann NAK :a b", Kind::kNak, false, {{"a", ""}, {"b", ""}}},
    {"NewAndDel", ":srv CAP ann NEW :setname", Kind::kNew, false, {{"setname", ""}}},
    {"Del", ":srv CAP ann DEL :setname chghost", Kind::kDel, false, {{"setname", ""}, {"chghost", ""}}},
    {"SubcommandCaseIgnored", ":srv cap * ls :batch", Kind::kLs, false, {{"batch", ""}}},
    {"SpacesRunsAndNamelessWords", ":srv CAP * LS :  a  - =x  b==c ", Kind::kLs, false,
     {{"a", ""}, {"b", "=c"}}},
    {"NotCap", ":srv NOTICE * :CAP LS", std::nullopt},
    {"UnknownSubcommand", ":srv CAP * END :x", std::nullopt},
    {"NoList", ":srv CAP *", std::nullopt},
};

class CapReplyTest : public testing::TestWithParam<ReplyRow> {};

TEST_P(CapReplyTest, Reads) {
  const ReplyRow& row = GetParam();
  const std::optional<IrcMessage> message = ParseIrcMessage(row.line);
  ASSERT_TRUE(message);
  const std::optional<CapReply> reply = ParseCapReply(*message);
  // Compared before either optional is read: past the return below, both hold a value.
  ASSERT_EQ(reply.has_value(), row.kind.has_value());
  if (!reply) return;
  EXPECT_EQ(reply->kind, *row.kind);
  EXPECT_EQ(reply->more, row.more);
  EXPECT_EQ(reply->entries, row.entries);
  // Written back, the list reads the same.
  EXPECT_EQ(ParseCapList(FormatCapList(reply->entries)), reply->entries);
}

// gtest refuses blanks in these names, so the rows are named in one word.
INSTANTIATE_TEST_SUITE_P(Lines, CapReplyTest, testing::ValuesIn(kReplyRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CapReqLines, SplitBeforeTheLimitAndAskEveryNameOnce) {
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) names.push_back("vendor.example/capability-" + std::to_string(i));
  // "CAP REQ :" is 9 bytes, so this name fills a line to exactly kCapLineMax, and the y name is
  // one byte over.
  names.push_back(std::string(kCapLineMax - 9, 'x'));  // just fits a line alone
  names.push_back(std::string(kCapLineMax - 8, 'y'));  // cannot be asked
  // In a list these four would read back as something else: nothing, two names, a removal, and a
  // name with a value. They are left out of the lines.
  names.push_back("");
  names.push_back("two words");
  names.push_back("-removal");
  names.push_back("a=b");
  const std::vector<std::string> lines = CapReqLines(names);
  ASSERT_GE(lines.size(), 3u);
  std::vector<std::string> asked;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), kCapLineMax);
    ASSERT_EQ(line.rfind("CAP REQ :", 0), 0u) << line;
    for (const CapEntry& e : ParseCapList(line.substr(9))) asked.push_back(e.name);
  }
  // Every line but the last is full: the next name would not have fit.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // The 1 added below is the blank that would join the next name to this line.
    const std::string next = ParseCapList(lines[i + 1].substr(9)).front().name;
    EXPECT_GT(lines[i].size() + 1 + next.size(), kCapLineMax);
  }
  // Keeps the 60 numbered names and the x name, in the order they were given.
  names.resize(61);
  EXPECT_EQ(asked, names);
  EXPECT_TRUE(CapReqLines({}).empty());
}

// Names compare by exact case. A name that is not there has an empty value and can be disabled
// without effect, and Names gives batch before sasl although sasl was enabled first.
TEST(CapSet, EnablesDisablesAndKeepsValues) {
  CapSet caps;
  caps.Enable("sasl", "PLAIN,EXTERNAL");
  caps.Enable("batch");
  EXPECT_TRUE(caps.Has("sasl"));
  EXPECT_FALSE(caps.Has("SASL"));
  EXPECT_EQ(caps.Value("sasl"), "PLAIN,EXTERNAL");
  EXPECT_EQ(caps.Names(), "batch sasl");
  caps.Disable("sasl");
  caps.Disable("never-there");
  EXPECT_FALSE(caps.Has("sasl"));
  EXPECT_EQ(caps.Value("sasl"), "");
  EXPECT_EQ(caps.Names(), "batch");
  EXPECT_EQ(CapValueWords("PLAIN,,EXTERNAL,"), (std::vector<std::string>{"PLAIN", "EXTERNAL"}));
}

struct StsRow {
  const char* name;
  const char* value;
  StsPolicy want;
};

// A field with a bad value stays unset rather than being cut or clamped: 65536 is one past the
// highest port, and 66a is not read as 66.
const StsRow kStsRows[] = {
    {"Upgrade", "port=6697,duration=300", {6697, 300, false}},
    {"PolicyWithPreload", "duration=31536000,preload", {std::nullopt, 31536000, true}},
    {"UnknownKeysPassedOver", "foo=bar,port=7000", {7000, std::nullopt, false}},
    {"PortOutOfRange", "port=65536", {}},
    {"PortZero", "port=0", {}},
    {"NotANumber", "port=66a,duration=-1", {}},
    {"DurationTooBig", "duration=99999999999999999999999", {}},
    {"Empty", "", {}},
};

class StsValueTest : public testing::TestWithParam<StsRow> {};

TEST_P(StsValueTest, Reads) { EXPECT_EQ(ParseStsValue(GetParam().value), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Values, StsValueTest, testing::ValuesIn(kStsRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
