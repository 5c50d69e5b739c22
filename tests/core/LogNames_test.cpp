#include "core/LogNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every lead byte has all its continuation bytes.
bool WholeCharacters(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(LogNames, HostileNamesStayOneHarmlessComponent) {
  struct Case {
    const char* name;
    std::string in;
    std::string file;
  };
  const Case cases[] = {
      {"a channel", "#Qelvo", "#qelvo.log"},
      {"a nick, folded", "Ann[away]", "ann{away}.log"},
      {"up and out", "../x", "%2E.%2Fx.log"},
      {"a path", "a/b", "a%2Fb.log"},
      {"hidden", ".hidden", "%2Ehidden.log"},
      {"dot", ".", "%2E.log"},
      {"dot dot", "..", "%2E..log"},
      {"control bytes", std::string("a\x01\x1b[31mb\x7f", 9), "a%01%1B{31mb%7F.log"},
      {"NUL", std::string("a\0b", 3), "a%00b.log"},
      {"the escape itself", "100%", "100%25.log"},
      {"empty", "", "%.log"},
      {"UTF-8 kept", "#caf\xc3\xa9", "#caf\xc3\xa9.log"},
      {"a broken character", "x\xc3(", "x%C3(.log"},
      {"an overlong slash", "\xc0\xaf", "%C0%AF.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogFileName(CaseMapping::kRfc1459, c.in), c.file) << c.name;
  EXPECT_EQ(LogFolderName(CaseMapping::kRfc1459, "Libera.Chat"), "libera.chat");
  EXPECT_EQ(LogFolderName(CaseMapping::kRfc1459, ".."), "%2E.");
}

TEST(LogNames, FoldingFollowsTheServer) {
  EXPECT_EQ(LogFileName(CaseMapping::kRfc1459, "A~"), LogFileName(CaseMapping::kRfc1459, "a^"));
  EXPECT_NE(LogFileName(CaseMapping::kAscii, "a~"), LogFileName(CaseMapping::kAscii, "a^"));
  EXPECT_NE(LogFileName(CaseMapping::kStrictRfc1459, "a~"), LogFileName(CaseMapping::kStrictRfc1459, "a^"));
}

TEST(LogNames, LongNamesAreCutBetweenCharactersAndKeptApart) {
  std::string longName(600, 'n');
  std::string other = longName + "x";
  std::string a = LogFileName(CaseMapping::kAscii, longName);
  std::string b = LogFileName(CaseMapping::kAscii, other);
  EXPECT_LE(a.size(), kLogNameBytes);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(a.size() - 4), ".log");
  // Cut where a character or an escape would be split: the rest stays whole.
  for (const std::string& text : {std::string(300, '/'), std::string(150, 'e') + std::string(100, '\xe2') + "\x82\xac",
                                  [] {
                                    std::string s;
                                    for (int i = 0; i < 200; ++i) s += "\xe2\x82\xac";
                                    return s;
                                  }()}) {
    std::string f = LogFolderName(CaseMapping::kAscii, text);
    EXPECT_LE(f.size(), kLogNameBytes);
    std::string kept = f.substr(0, f.find('~'));
    for (size_t i = 0; i < kept.size(); ++i)
      if (kept[i] == '%') EXPECT_LE(i + 3, kept.size()) << f;
    EXPECT_TRUE(WholeCharacters(kept)) << f;
  }
}

}  // namespace
