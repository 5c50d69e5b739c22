#include "core/Links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The links as "kind:text" words, for a readable table.
std::vector<std::string> Shown(const std::string& text, const std::string& chantypes = "") {
  std::vector<std::string> out;
  for (const LinkSpan& s : FindLinks(text, chantypes))
    out.push_back((s.kind == LinkKind::kUrl ? "u:" : "c:") + text.substr(s.offset, s.length));
  return out;
}

TEST(FindLinks, AddressesAndWhereTheyEnd) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string text;
    V links;
  } const cases[] = {
      {"plain", "see http://example.org/a?b=c#d now", V{"u:http://example.org/a?b=c#d"}},
      {"each scheme", "https://a.b irc://irc.x/#c ircs://y:6697", V{"u:https://a.b", "u:irc://irc.x/#c", "u:ircs://y:6697"}},
      {"scheme folded", "HTTPS://Example.ORG", V{"u:HTTPS://Example.ORG"}},
      {"www word", "go to www.example.org.", V{"u:www.example.org"}},
      {"trailing sentence marks", "http://a.b/c.,;:!?'\" next", V{"u:http://a.b/c"}},
      {"parenthesised", "(see http://a.b/x)", V{"u:http://a.b/x"}},
      {"its own parentheses", "https://en.wikipedia.org/wiki/Foo_(bar)", V{"u:https://en.wikipedia.org/wiki/Foo_(bar)"}},
      {"both", "(https://w.org/Foo_(bar))", V{"u:https://w.org/Foo_(bar)"}},
      {"ipv6 host", "at http://[::1]:8080/x.", V{"u:http://[::1]:8080/x"}},
      {"ipv6 host alone", "[http://[fe80::1]]", V{"u:http://[fe80::1]"}},
      {"angle brackets", "<http://a.b/c>", V{"u:http://a.b/c"}},
      {"quoted", "\"http://a.b\"", V{"u:http://a.b"}},
      {"cut at a control byte", "http://a.b\x02x", V{"u:http://a.b"}},
      {"cut at a tab", "http://a.b\tc", V{"u:http://a.b"}},
      {"utf-8 path kept", "http://a.b/caf\xC3\xA9 x", V{"u:http://a.b/caf\xC3\xA9"}},
      {"two", "http://a.b,http://c.d", V{"u:http://a.b,http://c.d"}},
      {"two apart", "http://a.b, http://c.d", V{"u:http://a.b", "u:http://c.d"}},
      {"scheme alone", "http:// and www. and https://.", V{}},
      {"inside a word", "xhttp://a.b wwww.a.b", V{}},
      {"other schemes", "javascript:alert(1) file:///etc/passwd ftp://a.b mailto:x@y", V{}},
      {"no slashes", "http:a.b", V{}},
      {"empty", "", V{}},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(c.text), c.links) << c.name;
}

TEST(FindLinks, ChannelNamesStartWordsOfTheServersTypes) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string text;
    V links;
  } const cases[] = {
      {"at the start", "#qelvo is nice", V{"c:#qelvo"}},
      {"after a blank", "join &local, #two.", V{"c:&local", "c:#two"}},
      {"not inside a word", "a#b x/#c", V{}},
      {"a type alone", "# and &", V{}},
      {"doubled type", "try ##c!", V{"c:##c"}},
      {"beside an address", "#c http://a.b/#d", V{"c:#c", "u:http://a.b/#d"}},
      {"cut at a comma", "#a,#b", V{"c:#a"}},
      {"other types", "!x +y", V{}},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(c.text, "#&"), c.links) << c.name;
  EXPECT_EQ(Shown("#qelvo"), V{});  // no channel types: no names
}

TEST(FindLinks, TooLongAnAddressIsNone) {
  const std::string path(QELVO_LINK_BYTES, 'p');
  EXPECT_TRUE(FindLinks("http://a.b/" + path).empty());
  EXPECT_TRUE(FindLinks("http://a.b/" + path + " www.c.d").size() == 1);
  EXPECT_TRUE(FindLinks("#" + std::string(QELVO_CHANNEL_LINK_BYTES, 'c'), "#").empty());
}

}  // namespace
