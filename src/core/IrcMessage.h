// One IRC protocol line as a value: tags, source, command and parameters.
//
// Parsing follows the modern message format with message tags:
//   [@tags SPACE] [:source SPACE] command *(SPACE param) [SPACE :trailing]
//   - Any number of spaces separates the pieces; spaces before the first one
//     and after the last middle parameter are ignored.
//   - Tags: "@key=value;key2;+vendor.example/key3=x". Keys are opaque: kept as
//     they are, never checked against the key grammar. A tag without a value
//     and one with an empty value ("key=") are the same: value "". Values are
//     unescaped (\: ; \s space \\ backslash \r CR \n LF; a backslash before
//     any other character is dropped, a lone one at the end too). Of several
//     tags with one key the last value wins, kept at the first one's place.
//     Empty entries ("a;;b") and entries with an empty key ("=x") are skipped.
//   - Every parameter is kept, however many: modern servers may send more
//     than the old limit of 15, and they are not folded into the last one.
//   - The trailing parameter (after " :") is the last of params, kept even
//     when empty: "PRIVMSG #a :" has params {"#a", ""}.
// Rejected (nullopt): a line holding NUL, CR or LF (the reader cuts lines at
// CR LF, so any left over means a broken or hostile line); a line of only
// spaces or only tags; a source that is empty or has nothing after it; a
// command that is missing or starts with ':' or '@' (it would read back as a
// source or tags).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct IrcMessage {
  std::vector<std::pair<std::string, std::string>> tags;  // values unescaped; "" when a tag has no value
  std::string source;                                      // without the leading ':'; "" when absent
  std::string command;                                     // as received
  std::vector<std::string> params;                         // the trailing one included as the last

  bool operator==(const IrcMessage&) const = default;
};

// line: one line, CR LF already removed.
std::optional<IrcMessage> ParseIrcMessage(std::string_view line);

// The line for a message, without CR LF. Tag values are escaped; the last
// parameter gets a ':' when it is empty, holds a space or starts with ':'.
// Nothing is refused, but the line never holds CR, LF or NUL: tag values
// escape CR and LF and drop NUL; everywhere else the three are dropped. Tag
// keys also lose ' ', ';' and '=', and a tag whose key ends up empty is left
// out. The rest is written as given: a middle parameter with a space would
// read back as two, so callers put free text last.
std::string SerializeIrcMessage(const IrcMessage& message);

// The items of a comma-separated parameter ("#a,#b", "key1,key2"), empty
// ones kept: one item for a list without a comma.
std::vector<std::string> SplitCommas(std::string_view list);

// "nick!user@host", "nick@host", "nick!user" or "nick"; a server name has
// neither '!' nor '@' and so comes back as the nick. The nick ends at the
// first '!' or '@'; after a '!' the user runs to the next '@'; the host is
// the rest.
struct IrcSource {
  std::string nick, user, host;

  bool operator==(const IrcSource&) const = default;
};
IrcSource SplitIrcSource(std::string_view source);
