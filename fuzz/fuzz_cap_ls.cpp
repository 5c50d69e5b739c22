// Any bytes as server lines (split at LF): each CAP line's words come from
// the line itself, written back they read the same, the REQ lines for them
// fit and ask exactly them; and a sign-on fed all the lines only ever sends
// well-formed lines, asks only for what it supports, and never loops.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/CapList.h"
#include "core/IrcMessage.h"
#include "net/SignOn.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

bool Supported(const std::string& name) {
  const auto& caps = SignOnSupportedCaps();
  return std::find(caps.begin(), caps.end(), name) != caps.end();
}

void CheckCapLine(std::string_view line, const CapReply& reply) {
  std::vector<std::string> names;
  for (const CapEntry& e : reply.entries) {
    Require(!e.name.empty());
    Require(e.name.find_first_of(std::string_view(" =\0", 3)) == std::string::npos);
    Require(e.value.find_first_of(std::string_view(" \0", 2)) == std::string::npos);
    // Nothing made up: the word is in the line as written.
    std::string word = (e.removed ? "-" : "") + e.name;
    if (!e.value.empty()) word += "=" + e.value;
    Require(line.find(word) != std::string_view::npos);
    names.push_back(e.name);
  }
  Require(ParseCapList(FormatCapList(reply.entries)) == reply.entries);

  std::vector<std::string> asked;
  for (const std::string& req : CapReqLines(names)) {
    Require(req.size() <= kCapLineMax);
    Require(req.rfind("CAP REQ :", 0) == 0);
    for (const CapEntry& e : ParseCapList(std::string_view(req).substr(9))) {
      Require(!e.removed && e.value.empty());
      asked.push_back(e.name);
    }
  }
  std::vector<std::string> fitting;
  for (const std::string& n : names)
    if (n.size() + 9 <= kCapLineMax && n[0] != '-') fitting.push_back(n);
  Require(asked == fitting);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  SignOnConfig config;
  config.nick = "ann";
  config.user = "u";
  config.host = "h";
  config.server = "s";
  config.realName = "Ann";
  config.saslAccount = "acct";
  config.saslPassword = "pw";
  config.serverHost = "127.0.0.1";
  SignOn signOn(config);
  std::vector<std::string> sent = signOn.Start().send;

  size_t at = 0;
  while (at <= input.size()) {
    size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::optional<IrcMessage> message = ParseIrcMessage(line);
    if (!message) continue;
    if (std::optional<CapReply> reply = ParseCapReply(*message)) CheckCapLine(line, *reply);
    const SignOnStep step = signOn.Receive(*message);
    sent.insert(sent.end(), step.send.begin(), step.send.end());
  }
  const SignOnStep last = signOn.WaitEnded();
  sent.insert(sent.end(), last.send.begin(), last.send.end());

  int nicks = 0, modes = 0, ends = 0, payloads = 0;
  for (const std::string& s : sent) {
    Require(s.size() <= kCapLineMax);
    Require(s.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos);
    if (s.rfind("NICK ", 0) == 0) ++nicks;
    if (s.rfind("MODE ", 0) == 0) ++modes;
    if (s == "CAP END") ++ends;
    if (s.rfind("AUTHENTICATE ", 0) == 0 && s != "AUTHENTICATE PLAIN" && s != "AUTHENTICATE *") ++payloads;
    if (s.rfind("CAP REQ :", 0) == 0)
      for (const CapEntry& e : ParseCapList(std::string_view(s).substr(9))) Require(Supported(e.name));
  }
  // One NICK and nine tries at most, one user mode, one end, one payload.
  Require(nicks <= 10 && modes <= 1 && ends <= 1 && payloads <= 1);
  for (const auto& [name, value] : signOn.Caps().All()) Require(Supported(name));
  return 0;
}
