// Capability negotiation without I/O: a server's CAP lines read into
// names and values, the REQ lines asking for a list of names, the set of
// capabilities a connection has enabled, and the two values sign-on reads
// (sasl's mechanisms, sts's policy).
//
//   :srv CAP * LS * :multi-prefix sasl=PLAIN,EXTERNAL     (more lines follow)
//   :srv CAP * LS :sts=port=6697,duration=300 batch      (the last one)
//   :srv CAP me ACK :server-time -away-notify             ('-': now disabled)
//   :srv CAP me NAK :server-time away-notify
//   :srv CAP me NEW :setname                               (cap-notify)
//   :srv CAP me DEL :setname
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct IrcMessage;

// One word of a capability list: "name", "name=value" or "-name".
struct CapEntry {
  std::string name;      // never empty; holds no space and no '='
  std::string value;     // after the first '='; "" when none
  bool removed = false;  // written "-name": the capability is disabled

  bool operator==(const CapEntry&) const = default;
};

// The words of a list, split at runs of spaces. A word that is only '-' or
// starts with '=' (no name) is skipped; values keep any '=' after the first.
std::vector<CapEntry> ParseCapList(std::string_view text);
// The list written back, one space between words; ParseCapList of it gives
// the entries back.
std::string FormatCapList(const std::vector<CapEntry>& entries);

struct CapReply {
  enum class Kind { kLs, kList, kAck, kNak, kNew, kDel };
  Kind kind = Kind::kLs;
  // "*" before the list of an LS or LIST: more lines of it follow.
  bool more = false;
  std::vector<CapEntry> entries;
};

// A CAP line from the server; nullopt for another command, a subcommand
// this client never gets an answer of (REQ, END ...), or no list.
std::optional<CapReply> ParseCapReply(const IrcMessage& message);

// The longest line a client may send, CR LF not counted.
inline constexpr size_t kCapLineMax = 510;

// "CAP REQ :a b c" lines asking for every name in order, as few lines as
// fit, each at most kCapLineMax bytes. A name that cannot fit a line alone,
// is empty, starts with '-' or holds a space or '=', is left out (it could
// never be asked as itself).
std::vector<std::string> CapReqLines(const std::vector<std::string>& names);

// The capabilities a connection has enabled, with the values the server
// offered them with. Names are compared exactly, as servers send them.
class CapSet {
 public:
  bool Has(std::string_view name) const { return caps_.find(name) != caps_.end(); }
  // The value the capability was offered with; "" when none or not enabled.
  std::string_view Value(std::string_view name) const;
  void Enable(const std::string& name, const std::string& value = "") { caps_[name] = value; }
  void Disable(std::string_view name);
  bool Empty() const { return caps_.empty(); }
  // The names, sorted, with one space between them.
  std::string Names() const;
  const std::map<std::string, std::string, std::less<>>& All() const { return caps_; }

  bool operator==(const CapSet&) const = default;

 private:
  std::map<std::string, std::string, std::less<>> caps_;
};

// The comma-separated words of a value: "PLAIN,EXTERNAL"; empty ones skipped.
std::vector<std::string> CapValueWords(std::string_view value);

// The sts capability's value: "port=6697,duration=300". An upgrade offer
// (plain link) names a port; a policy (TLS link) names a duration, seconds.
struct StsPolicy {
  std::optional<uint16_t> port;       // 1..65535
  std::optional<uint64_t> duration;   // seconds; 0 drops a stored policy
  bool preload = false;

  bool operator==(const StsPolicy&) const = default;
};
// Keys it does not know are passed over; a port or duration that is not a
// plain decimal number in range is left absent.
StsPolicy ParseStsValue(std::string_view value);
