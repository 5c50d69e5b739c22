#include "core/NamesReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Name {
  std::string ranks, nick, userHost;
  bool operator==(const Name&) const = default;
};

void PrintTo(const Name& n, std::ostream* os) { *os << "{" << n.ranks << "|" << n.nick << "|" << n.userHost << "}"; }

std::vector<Name> Split(const char* text, const char* symbols) {
  std::vector<NamesEntry> entries;
  SplitNames(text, symbols, &entries);
  std::vector<Name> out;
  for (const NamesEntry& e : entries)
    out.push_back({std::string(e.ranks), std::string(e.nick), std::string(e.userHost)});
  return out;
}

TEST(NamesReply, RanksNicksAndUserHosts) {
  struct Case {
    const char* text;
    const char* symbols;
    std::vector<Name> want;
  };
  const Case cases[] = {
      {"= #a :@ann +bob carl", "@+", {{"@", "ann", ""}, {"+", "bob", ""}, {"", "carl", ""}}},
      // multi-prefix: every rank; only announced symbols are ranks.
      {"= #a :@+ann %bob", "@+", {{"@+", "ann", ""}, {"", "%bob", ""}}},
      {"= #a :~&@%+own", "~&@%+", {{"~&@%+", "own", ""}}},
      // userhost-in-names
      {"= #a :@ann!a@host.example bob!~b@10.0.0.1", "@+",
       {{"@", "ann", "a@host.example"}, {"", "bob", "~b@10.0.0.1"}}},
      {"* #a :ann!", "@+", {{"", "ann", ""}}},
      // The nick ends at the first '!' or '@'; user@host only after a '!'.
      {"= #a :ann@h!x bob!u!v@h", "@+", {{"", "ann", ""}, {"", "bob", "u!v@h"}}},
      // Names of ranks only, or of nothing, are left out.
      {"= #a :@ + !x@y  ", "@+", {}},
      {"= #a ann", "@+", {{"", "ann", ""}}},
      {"#a", "@+", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Split(c.text, c.symbols), c.want);
  }
}

}  // namespace
