#include "core/ServerFeatures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ServerFeatures After(const std::string& line, ServerFeatures start = {}) {
  EXPECT_TRUE(ApplyIsupportLine(&start, line)) << line;
  return start;
}

std::string Line(const std::string& tokens) { return ":srv 005 me " + tokens + " :are supported by this server"; }

TEST(ServerFeatures, DefaultsUntilA005) {
  ServerFeatures f;
  EXPECT_EQ(f.prefixModes, "ov");
  EXPECT_EQ(f.prefixSymbols, "@+");
  EXPECT_EQ(f.chanTypes, "#&");
  EXPECT_EQ(f.caseMapping, CaseMapping::kRfc1459);
  EXPECT_EQ(f.statusMsg, "");
  EXPECT_EQ(f.lineLen, 512u);
  EXPECT_EQ(f.nickLen, 0u);
  EXPECT_FALSE(f.utf8Only);
  EXPECT_FALSE(ApplyIsupportLine(&f, ":srv 004 me irc.example 1.0 iow ovb"));
  EXPECT_FALSE(ApplyIsupportLine(&f, "not a line\r"));
  EXPECT_EQ(f, ServerFeatures());
}

// Each row: the tokens of one 005, and the field they leave as shown.
struct TokenCase {
  const char* tokens;
  std::string ServerFeatures::*field;
  const char* want;
};

TEST(ServerFeatures, EachTextTokenAndItsOddValues) {
  const TokenCase cases[] = {
      {"PREFIX=(qaohv)~&@%+", &ServerFeatures::prefixModes, "qaohv"},
      {"PREFIX=(qaohv)~&@%+", &ServerFeatures::prefixSymbols, "~&@%+"},
      {"PREFIX=", &ServerFeatures::prefixSymbols, ""},
      {"PREFIX", &ServerFeatures::prefixModes, ""},
      // Unreadable: lengths differ, a letter twice, no parentheses, a digit mode.
      {"PREFIX=(ov)@", &ServerFeatures::prefixModes, "ov"},
      {"PREFIX=(oo)@+", &ServerFeatures::prefixSymbols, "@+"},
      {"PREFIX=(ov)@@", &ServerFeatures::prefixSymbols, "@+"},
      {"PREFIX=ov@+", &ServerFeatures::prefixModes, "ov"},
      {"PREFIX=(o1)@+", &ServerFeatures::prefixModes, "ov"},
      {"PREFIX=(ov)@a", &ServerFeatures::prefixSymbols, "@+"},
      {"PREFIX=(qaohv)~&@%+ -PREFIX", &ServerFeatures::prefixSymbols, "@+"},
      {"CHANTYPES=#", &ServerFeatures::chanTypes, "#"},
      {"CHANTYPES=#&!+", &ServerFeatures::chanTypes, "#&!+"},
      {"CHANTYPES=##&", &ServerFeatures::chanTypes, "#&"},
      {"CHANTYPES=", &ServerFeatures::chanTypes, ""},
      {"CHANTYPES=#a", &ServerFeatures::chanTypes, "#&"},
      {"CHANTYPES=! -CHANTYPES", &ServerFeatures::chanTypes, "#&"},
      {"STATUSMSG=@+", &ServerFeatures::statusMsg, "@+"},
      {"STATUSMSG=@, ", &ServerFeatures::statusMsg, ""},
      {"NETWORK=Example\\x20Net", &ServerFeatures::network, "Example Net"},
      {"NETWORK=a\\x5Cb", &ServerFeatures::network, "a\\b"},
      // Escapes of controls stay as written; a broken one too.
      {"NETWORK=x\\x07y\\x0", &ServerFeatures::network, "x\\x07y\\x0"},
      {"NETWORK=a\\xZZ", &ServerFeatures::network, "a\\xZZ"},
      {"NETWORK=One NETWORK=Two", &ServerFeatures::network, "Two"},
      {"NETWORK=One -NETWORK", &ServerFeatures::network, ""},
      {"CHANMODES=beI,k,l,imnpst", &ServerFeatures::listModes, "beI"},
      {"CHANMODES=b,k,lf,imnpst,XYZ", &ServerFeatures::setModes, "lf"},
      {"CHANMODES=b,k,lf,imnpst,XYZ", &ServerFeatures::flagModes, "imnpst"},
      {"CHANMODES=b,,,", &ServerFeatures::alwaysModes, ""},
      {"CHANMODES=b%,k,l,n", &ServerFeatures::listModes, "beI"},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.tokens);
    ServerFeatures f = After(Line(c.tokens));
    EXPECT_EQ(f.*c.field, c.want);
    EXPECT_EQ(f.prefixModes.size(), f.prefixSymbols.size());
  }
}

TEST(ServerFeatures, CaseMappingNumbersAndFlags) {
  EXPECT_EQ(After(Line("CASEMAPPING=ascii")).caseMapping, CaseMapping::kAscii);
  EXPECT_EQ(After(Line("CASEMAPPING=strict-rfc1459")).caseMapping, CaseMapping::kStrictRfc1459);
  EXPECT_EQ(After(Line("CASEMAPPING=rfc7613")).caseMapping, CaseMapping::kRfc1459);
  EXPECT_EQ(After(Line("CASEMAPPING=ascii -CASEMAPPING")).caseMapping, CaseMapping::kRfc1459);

  struct NumberCase {
    const char* tokens;
    size_t ServerFeatures::*field;
    size_t want;
  };
  const NumberCase numbers[] = {
      {"NICKLEN=30", &ServerFeatures::nickLen, 30},
      {"NICKLEN=0", &ServerFeatures::nickLen, 0},
      {"NICKLEN=x9", &ServerFeatures::nickLen, 0},
      {"NICKLEN=99999999999999", &ServerFeatures::nickLen, 0},
      {"NICKLEN=9999999", &ServerFeatures::nickLen, QELVO_FEATURE_LENGTH_MAX},
      {"TOPICLEN=307", &ServerFeatures::topicLen, 307},
      {"TOPICLEN=307 TOPICLEN=", &ServerFeatures::topicLen, 0},
      {"TOPICLEN=307 -TOPICLEN", &ServerFeatures::topicLen, 0},
      {"LINELEN=4096", &ServerFeatures::lineLen, 4096},
      {"LINELEN=10", &ServerFeatures::lineLen, QELVO_LINELEN_MIN},
      {"LINELEN=", &ServerFeatures::lineLen, 512},
      {"LINELEN=4096 -LINELEN", &ServerFeatures::lineLen, 512},
  };
  for (const NumberCase& c : numbers) {
    SCOPED_TRACE(c.tokens);
    EXPECT_EQ(After(Line(c.tokens)).*c.field, c.want);
  }
  EXPECT_TRUE(After(Line("UTF8ONLY")).utf8Only);
  EXPECT_FALSE(After(Line("UTF8ONLY -UTF8ONLY")).utf8Only);
  // Lines add up; an unknown token changes nothing.
  ServerFeatures f = After(Line("PREFIX=(qaohv)~&@%+ FOO=bar"));
  f = After(Line("NETWORK=Net -BAR"), f);
  EXPECT_EQ(f.prefixModes, "qaohv");
  EXPECT_EQ(f.network, "Net");
}

TEST(ServerFeatures, RanksAndTheSnapshotRoundTrip) {
  ServerFeatures f = After(Line("PREFIX=(qaohv)~&@%+ CHANTYPES=#! STATUSMSG=@% CASEMAPPING=ascii NICKLEN=31 "
                                "TOPICLEN=300 LINELEN=1024 NETWORK=My\\x20Net\\x5Cx20 CHANMODES=beI,k,l,imnpst "
                                "UTF8ONLY"));
  EXPECT_EQ(f.RankOfMode('q'), 0);
  EXPECT_EQ(f.RankOfMode('v'), 4);
  EXPECT_EQ(f.RankOfSymbol('%'), 3);
  EXPECT_EQ(f.RankOfSymbol('#'), -1);
  EXPECT_EQ(f.RankOfMode('\0'), -1);
  EXPECT_TRUE(f.IsChannel("!chan"));
  EXPECT_FALSE(f.IsChannel("&chan"));
  EXPECT_FALSE(f.IsChannel(""));
  EXPECT_EQ(f.network, "My Net\\x20");
  for (const ServerFeatures& one : {f, ServerFeatures(), After(Line("PREFIX= CHANTYPES= CHANMODES=,,,"))}) {
    ServerFeatures copy;
    ApplyIsupportTokens(&copy, SplitTokens(IsupportTokens(one)));
    EXPECT_EQ(copy, one) << IsupportTokens(one);
  }
}

TEST(ServerFeatures, ModeChangesTakeTheirParameters) {
  ServerFeatures f = After(Line("PREFIX=(qaohv)~&@%+ CHANMODES=beI,k,l,imnpst"));
  struct Want {
    bool plus;
    char mode;
    const char* argument;
  };
  struct ModeCase {
    const char* text;
    std::vector<Want> want;
  };
  const ModeCase cases[] = {
      {"+o ann", {{true, 'o', "ann"}}},
      {"+ov-h ann bob carl", {{true, 'o', "ann"}, {true, 'v', "bob"}, {false, 'h', "carl"}}},
      // l takes one only when set; k and b always; n never.
      {"+lk-l 10 key", {{true, 'l', "10"}, {true, 'k', "key"}, {false, 'l', ""}}},
      {"-k+nb key *!*@h", {{false, 'k', "key"}, {true, 'n', ""}, {true, 'b', "*!*@h"}}},
      {"+o :ann", {{true, 'o', "ann"}}},
      {"+oo ann", {{true, 'o', "ann"}, {true, 'o', ""}}},
      {"+Z x", {{true, 'Z', ""}}},
      {"", {}},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<ModeChange> got = ReadModeChanges(c.text, f);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].plus, c.want[i].plus);
      EXPECT_EQ(got[i].mode, c.want[i].mode);
      EXPECT_EQ(got[i].argument, c.want[i].argument);
    }
  }
}

TEST(CaseMapping, FoldingPerMapping) {
  struct FoldCase {
    const char* a;
    const char* b;
    bool ascii, rfc1459, strict;
  };
  const FoldCase cases[] = {
      {"Ann", "aNN", true, true, true},
      {"[a]", "{a}", false, true, true},
      {"a\\b", "A|B", false, true, true},
      {"x~", "X^", false, true, false},
      {"ann", "anna", false, false, false},
      {"\xC3\x89", "\xC3\xA9", false, false, false},  // beyond ASCII: as the bytes are
      {"", "", true, true, true},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const std::pair<CaseMapping, bool> each[] = {
        {CaseMapping::kAscii, c.ascii}, {CaseMapping::kRfc1459, c.rfc1459}, {CaseMapping::kStrictRfc1459, c.strict}};
    for (auto [mapping, equal] : each) {
      EXPECT_EQ(FoldEquals(mapping, c.a, c.b), equal);
      EXPECT_EQ(FoldEquals(mapping, c.b, c.a), equal);
      EXPECT_EQ(FoldName(mapping, c.a) == FoldName(mapping, c.b), equal);
      if (equal) {
        EXPECT_EQ(FoldHash(mapping, c.a), FoldHash(mapping, c.b));
      }
      EXPECT_EQ(FoldName(mapping, FoldName(mapping, c.a)), FoldName(mapping, c.a));
    }
  }
}

}  // namespace
