/*
 * Drives an IRC registration as a state machine: each entry point builds a fresh SignOnStep, and
 * the private handlers append to it the lines to send and the text to show. Start opens the
 * capability listing; from then on Receive sorts server lines into capability replies, SASL
 * messages and numerics. phase_ moves from listing through requesting and, when a login is
 * possible, authenticating to done, while sasl_ tracks the login exchange. pending_ holds the
 * requests still unanswered, and the negotiation moves on once it is empty. Before Start, Receive
 * and WaitEnded return empty steps.
 */
#include "net/SignOn.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "core/IrcMessage.h"
#include "core/Markup.h"
#include "platform/kernel/Log.h"

namespace {

// AUTHENTICATE carries at most this much of the payload a line.
constexpr size_t kSaslChunk = 400;
// After the nick as set: "_", then "2".."9" in its place.
constexpr int kNickTries = 9;

constexpr char kWithoutLogin[] = "; signing on without login";
// Servers offer a few dozen; a list without end is not kept past this.
constexpr size_t kOfferedMax = 1024;

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One byte left over gives two characters and "==", two give three and "=". The single byte "M"
  // (0x4D) splits into 19 and 16, so it becomes "TQ==".
  if (i < bytes.size()) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Compares without regard to case and changes neither string. The length test comes first, so that
// only whole words match and strncasecmp never reads past the end of the view.
bool Upper(std::string_view a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// A three-digit numeric's code, else -1.
int Numeric(const std::string& command) {
  if (command.size() != 3) return -1;
  int code = 0;
  for (char c : command) {
    if (c < '0' || c > '9') return -1;
    code = code * 10 + (c - '0');
  }
  // Leading zeros vanish: "001" gives 1, the value Receive switches on.
  return code;
}

// The text a numeric ends with, where servers explain themselves.
std::string LastText(const IrcMessage& line) { return line.params.empty() ? "" : line.params.back(); }

const char* MechanismName(SignOn::Mechanism m) {
  return m == SignOn::Mechanism::kPlain ? "PLAIN" : m == SignOn::Mechanism::kExternal ? "EXTERNAL" : "";
}

// A nick a server names can go into a line of ours as one word.
bool IsOneWord(const std::string& nick) {
  // A leading ':' would start a trailing parameter, and a space or comma would split the word in
  // the MODE line that Welcome builds.
  return !nick.empty() && nick[0] != ':' && nick.find_first_of(" ,") == std::string::npos;
}

// Compares the names in whatever order the reply has them; the values of the entries play no part.
bool SameNames(const std::vector<std::string>& group, const std::vector<CapEntry>& entries) {
  if (group.size() != entries.size()) return false;
  for (const CapEntry& e : entries)
    if (std::find(group.begin(), group.end(), e.name) == group.end()) return false;
  return true;
}

}  // namespace

const std::vector<std::string>& SignOnSupportedCaps() {
  static const std::vector<std::string> kCaps = {
      "multi-prefix",  "userhost-in-names", "server-time",     "message-tags",
      "echo-message",  "away-notify",       "account-notify",  "extended-join",
      "account-tag",   "chghost",           "setname",         "invite-notify",
      "batch",         "standard-replies",  "inspircd.org/standard-replies",
      "cap-notify",    "sasl"};
  return kCaps;
}

bool IsLoopbackHost(std::string_view host) {
  if (Upper(host, "localhost")) return true;
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

SignOn::SignOn(SignOnConfig config) : config_(std::move(config)) {}

void SignOn::Show(SignOnStep* step, std::string line) { step->show.push_back(std::move(line)); }

SignOnStep SignOn::Start() {
  SignOnStep step;
  phase_ = Phase::kListing;
  nick_ = config_.nick;
  // PLAIN needs both the account and the password. A password without an account selects no
  // mechanism at all, since EXTERNAL is chosen only when the password is empty.
  const bool plain = !config_.saslAccount.empty() && !config_.saslPassword.empty();
  if (plain)
    mechanism_ = Mechanism::kPlain;
  else if (config_.clientCertificate && config_.saslPassword.empty())
    mechanism_ = Mechanism::kExternal;
  // The password would cross the network readable by anyone on the way.
  if (mechanism_ == Mechanism::kPlain && !config_.linkIsTls && !IsLoopbackHost(config_.serverHost)) {
    Show(&step, Bold("SASL:") + " the account's password is not sent over an unencrypted link to " +
                    config_.serverHost + kWithoutLogin);
    mechanism_ = Mechanism::kNone;
  }
  // CAP LS goes first because it makes a server that knows it hold registration until CAP END;
  // after a bare NICK and USER the server could register us before anything is negotiated. PASS
  // has to come before NICK and USER to count.
  step.send.push_back("CAP LS 302");
  if (!config_.password.empty()) step.send.push_back("PASS " + config_.password);
  step.send.push_back("NICK " + nick_);
  step.send.push_back("USER " + config_.user + " " + config_.host + " " + config_.server + " :" +
                      config_.realName);
  return step;
}

// Lines not marked consumed are still routed on by the caller, 001 among them. CAP and
// AUTHENTICATE are consumed even when they cannot be parsed or come at the wrong time.
SignOnStep SignOn::Receive(const IrcMessage& line) {
  SignOnStep step;
  if (phase_ == Phase::kIdle) return step;
  if (Upper(line.command, "CAP")) {
    step.consumed = true;
    if (std::optional<CapReply> reply = ParseCapReply(line)) CapReplyReceived(&step, *reply);
    return step;
  }
  if (Upper(line.command, "AUTHENTICATE")) {
    step.consumed = true;
    Authenticate(&step, line);
    return step;
  }
  const int code = Numeric(line.command);
  switch (code) {
    case 1:
      Welcome(&step, line);
      break;
    // :srv 421 * CAP :Unknown command (451 from some: not registered)
    case 421:
    case 451:
      // params[0] is our nick or "*" and params[1] the command refused. Only a refusal of CAP ends
      // the negotiation, and no CAP END follows, as the server does not know the command.
      if (Negotiating() && line.params.size() >= 2 && Upper(line.params[1], "CAP")) {
        Log(LogLevel::kInfo, "sign-on: the server does not negotiate capabilities");
        phase_ = Phase::kDone;
        step.consumed = true;
      }
      break;
    // :srv 433 * ann :Nickname is already in use
    case 432:
    case 433:
    case 436:
      // After 001 a nick error answers a change the user asked for, so it passes through and
      // starts no retries.
      if (!registered_) NickRefused(&step, line, code);
      break;
    default:
      if (code >= 900 && code <= 908 && !registered_ && sasl_ != Sasl::kNotStarted)
        SaslNumeric(&step, line, code);
      break;
  }
  return step;
}

SignOnStep SignOn::WaitEnded() {
  SignOnStep step;
  // A wait that runs out after the negotiation has ended changes nothing.
  if (!Negotiating()) return step;
  if (phase_ == Phase::kAuthenticating)
    Show(&step, Bold("SASL:") + " no answer from the server in time" + kWithoutLogin);
  else
    Show(&step, "The server did not finish the capability negotiation in time; registration goes on");
  End(&step);
  return step;
}

void SignOn::Request(SignOnStep* step, const std::vector<std::string>& names) {
  for (std::string& line : CapReqLines(names)) {
    std::vector<std::string> group;
    // The group is read back from the finished line, so pending_ holds just the names that this
    // one line asks for and the server's answer can be matched to it.
    for (const CapEntry& e : ParseCapList(std::string_view(line).substr(line.find(':') + 1)))
      group.push_back(e.name);
    pending_.push_back(std::move(group));
    step->send.push_back(std::move(line));
  }
}

// Empty means go ahead. With EXTERNAL and SCRAM-SHA-256 offered and PLAIN chosen, the text says
// that the server takes "EXTERNAL, SCRAM-SHA-256, not PLAIN".
std::string SignOn::SaslRefusal(const std::vector<std::string>& offered) const {
  const char* mine = MechanismName(mechanism_);
  // No list (before 302): the server says at AUTHENTICATE.
  if (offered.empty() || std::find(offered.begin(), offered.end(), mine) != offered.end()) return "";
  std::string list;
  for (const std::string& m : offered) list += (list.empty() ? "" : ", ") + m;
  return Bold("SASL:") + " the server takes " + list + ", not " + mine + kWithoutLogin;
}

void SignOn::ListComplete(SignOnStep* step) {
  auto offer = [this](const std::string& name) -> const CapEntry* {
    for (const CapEntry& e : offered_)
      if (e.name == name) return &e;
    return nullptr;
  };
  if (const CapEntry* sts = offer("sts")) NoteSts(step, *sts);
  // The login is settled before the wanted list is built, because that list includes sasl only
  // while mechanism_ is still set.
  if (mechanism_ != Mechanism::kNone) {
    const CapEntry* sasl = offer("sasl");
    const std::string refusal =
        sasl ? SaslRefusal(CapValueWords(sasl->value)) : Bold("SASL:") + " the server offers no login" + kWithoutLogin;
    if (!refusal.empty()) {
      Show(step, refusal);
      mechanism_ = Mechanism::kNone;
    }
  }
  std::vector<std::string> wanted;
  for (const std::string& name : SignOnSupportedCaps())
    if (offer(name) && (name != "sasl" || mechanism_ != Mechanism::kNone)) wanted.push_back(name);
  // With nothing to ask no reply would come to move things on, so CAP END has to go out now.
  if (wanted.empty()) {
    End(step);
    return;
  }
  phase_ = Phase::kRequesting;
  Request(step, wanted);
}

void SignOn::NoteSts(SignOnStep* step, const CapEntry& entry) {
  const StsPolicy policy = ParseStsValue(entry.value);
  // On a plain link only the port counts, on TLS only the duration.
  StsOffer offer;
  if (!config_.linkIsTls && policy.port)
    offer.port = policy.port;
  else if (config_.linkIsTls && policy.duration)
    offer.duration = policy.duration;
  else
    return;
  step->sts = offer;
}

void SignOn::CapReplyReceived(SignOnStep* step, const CapReply& reply) {
  using Kind = CapReply::Kind;
  switch (reply.kind) {
    case Kind::kLs:
      // A listing that arrives after the first one was completed is ignored.
      if (phase_ != Phase::kListing) return;
      for (const CapEntry& e : reply.entries)
        if (offered_.size() < kOfferedMax) offered_.push_back(e);
      if (!reply.more) ListComplete(step);
      return;
    case Kind::kList:
      return;
    case Kind::kAck:
    case Kind::kNak: {
      const bool ack = reply.kind == Kind::kAck;
      // A reply is first matched against a whole request, which is the normal case; only then are
      // its names looked up one by one.
      auto same = std::find_if(pending_.begin(), pending_.end(),
                               [&](const std::vector<std::string>& g) { return SameNames(g, reply.entries); });
      std::vector<std::string> again;
      if (same != pending_.end()) {
        // A group is refused whole: its halves are asked again, until each
        // refused cap stands alone.
        if (!ack && same->size() > 1) again = *same;
        // again was copied before this, because erasing invalidates same.
        pending_.erase(same);
        if (ack)
          for (const CapEntry& e : reply.entries) Acknowledged(e);
      } else {
        // Not as asked: each name is taken from the group that asked it.
        for (const CapEntry& e : reply.entries)
          for (std::vector<std::string>& g : pending_) {
            auto it = std::find(g.begin(), g.end(), e.name);
            if (it == g.end()) continue;
            // With {a, b, c} pending, an ACK of a and b leaves {c} to wait for. A name that no
            // group holds is skipped, so an ACK nobody asked for enables nothing.
            g.erase(it);
            if (ack) Acknowledged(e);
            break;
          }
        std::erase_if(pending_, [](const std::vector<std::string>& g) { return g.empty(); });
      }
      if (!again.empty()) {
        // A refused group of 5 is asked again as 2 and 3. A refused single name is dropped, so the
        // splitting comes to an end.
        const size_t half = again.size() / 2;
        Request(step, std::vector<std::string>(again.begin(), again.begin() + half));
        Request(step, std::vector<std::string>(again.begin() + half, again.end()));
      }
      // This has to follow the new requests, which refill pending_. The phase test keeps a late
      // answer, after CAP END, from starting SASL or ending the negotiation again.
      if (pending_.empty() && phase_ == Phase::kRequesting) RequestsAnswered(step);
      return;
    }
    case Kind::kNew: {
      std::vector<std::string> wanted;
      for (const CapEntry& e : reply.entries) {
        if (e.name == "sts") NoteSts(step, e);
        // The new entry replaces the old one, so Acknowledged finds the current value.
        std::erase_if(offered_, [&](const CapEntry& o) { return o.name == e.name; });
        if (offered_.size() < kOfferedMax) offered_.push_back(e);
        // SASL belongs to registration only.
        if (e.name == "sasl" || caps_.Has(e.name)) continue;
        const auto& supported = SignOnSupportedCaps();
        if (std::find(supported.begin(), supported.end(), e.name) == supported.end()) continue;
        bool asked = false;
        // A cap whose request is still unanswered is not asked for twice.
        for (const auto& g : pending_) asked = asked || std::find(g.begin(), g.end(), e.name) != g.end();
        if (!asked) wanted.push_back(e.name);
      }
      // Before the list is complete, the new caps are in it.
      if (phase_ == Phase::kListing) return;
      Request(step, wanted);
      return;
    }
    case Kind::kDel:
      for (const CapEntry& e : reply.entries) {
        caps_.Disable(e.name);
        std::erase_if(offered_, [&](const CapEntry& o) { return o.name == e.name; });
      }
      return;
  }
}

void SignOn::Acknowledged(const CapEntry& entry) {
  if (entry.removed) {
    caps_.Disable(entry.name);
    return;
  }
  std::string value;
  // An ACK's own entry is used only for its name; the value comes from the offer and stays empty
  // when none is kept.
  for (const CapEntry& o : offered_)
    if (o.name == entry.name) value = o.value;
  caps_.Enable(entry.name, value);
}

void SignOn::RequestsAnswered(SignOnStep* step) {
  // sasl_ never returns to kNotStarted, so the login is tried only once.
  if (mechanism_ != Mechanism::kNone && sasl_ == Sasl::kNotStarted) {
    if (caps_.Has("sasl")) {
      phase_ = Phase::kAuthenticating;
      sasl_ = Sasl::kMechanismSent;
      step->send.push_back(std::string("AUTHENTICATE ") + MechanismName(mechanism_));
      return;
    }
    Show(step, Bold("SASL:") + " the server refused it" + kWithoutLogin);
  }
  End(step);
}

// :srv AUTHENTICATE +   (ready for the payload)
void SignOn::Authenticate(SignOnStep* step, const IrcMessage& line) {
  if (phase_ != Phase::kAuthenticating) return;
  const bool ready = !line.params.empty() && line.params[0] == "+";
  if (sasl_ == Sasl::kMechanismSent && ready) {
    SendPayload(step);
    sasl_ = Sasl::kPayloadSent;
    return;
  }
  // Neither mechanism has a second round: the exchange is given up once,
  // and the server's 906 ends it.
  if (sasl_ == Sasl::kMechanismSent || sasl_ == Sasl::kPayloadSent) {
    step->send.push_back("AUTHENTICATE *");
    sasl_ = Sasl::kOver;
  }
}

// PLAIN sends the account twice and then the password, separated by NUL bytes. 300 such bytes
// encode to 400 characters: one full chunk, then "+" to mark the end. 301 bytes give 404, a chunk
// of 400 and one of 4, with no "+". EXTERNAL has an empty payload, so only the "+" goes out.
void SignOn::SendPayload(SignOnStep* step) {
  std::string payload;
  if (mechanism_ == Mechanism::kPlain)
    payload = Base64(config_.saslAccount + '\0' + config_.saslAccount + '\0' + config_.saslPassword);
  for (size_t at = 0; at < payload.size(); at += kSaslChunk)
    step->send.push_back("AUTHENTICATE " + payload.substr(at, kSaslChunk));
  // A last chunk of full length would leave the server waiting for more.
  if (payload.size() % kSaslChunk == 0) step->send.push_back("AUTHENTICATE +");
}

// :srv 900 me me!u@h account :You are now logged in as account
// :srv 903 me :SASL authentication successful
// :srv 904 me :SASL authentication failed (902 905 906 907 908 alike)
void SignOn::SaslNumeric(SignOnStep* step, const IrcMessage& line, int code) {
  step->consumed = true;
  // 900 and 901 only report the login state; the exchange goes on until one of the other codes
  // arrives.
  if (code == 900) {
    Show(step, line.params.size() >= 4 ? "Logged in as " + line.params[2] : LastText(line));
    return;
  }
  if (code == 901) {
    Show(step, LastText(line));
    return;
  }
  std::string text = LastText(line);
  // :srv 908 me PLAIN,EXTERNAL :are available SASL mechanisms
  if (code == 908 && line.params.size() >= 3) text = line.params[1] + " " + text;
  const bool ending = phase_ == Phase::kAuthenticating;
  if (code != 903 && ending) text += kWithoutLogin;
  Show(step, text);
  // Set before End, which would otherwise take the exchange for unfinished and send "AUTHENTICATE
  // *". If a second failure code follows, as a 904 after a 908, it is shown but sends nothing
  // more.
  sasl_ = Sasl::kOver;
  if (ending) End(step);
}

// Several paths lead here, and the phase test lets only the first send CAP END. A login still
// under way is aborted before that.
void SignOn::End(SignOnStep* step) {
  if (!Negotiating()) return;
  if (phase_ == Phase::kAuthenticating && (sasl_ == Sasl::kMechanismSent || sasl_ == Sasl::kPayloadSent)) {
    step->send.push_back("AUTHENTICATE *");
    sasl_ = Sasl::kOver;
  }
  step->send.push_back("CAP END");
  // REQs still unanswered stay pending: a late ACK still enables its caps.
  phase_ = Phase::kDone;
  if (!caps_.Empty()) Show(step, "Capabilities: " + caps_.Names());
}

void SignOn::NickRefused(SignOnStep* step, const IrcMessage& line, int code) {
  step->consumed = true;
  if (nickGivenUp_) return;
  const std::string why = code == 432 ? " is not allowed here (" + LastText(line) + ")" : " is in use";
  // For "ann" the tries are "ann_", then "ann2" to "ann9"; the refusal of "ann9" finds nickTries_
  // at 9 and gives up. Later refusals are consumed silently.
  if (nickTries_ == kNickTries) {
    nickGivenUp_ = true;
    const std::string ask = code == 432 ? " is not allowed here" : " is in use";
    Show(step, "Nick " + config_.nick + ask + "; type /setnick <other> and /connect");
    return;
  }
  const std::string tried = nick_;
  ++nickTries_;
  // The suffix goes on the configured nick, not on the last one tried, so "ann_" is followed by
  // "ann2" and not "ann_2".
  nick_ = config_.nick + (nickTries_ == 1 ? std::string("_") : std::to_string(nickTries_));
  Show(step, "Nick " + tried + why + "; trying " + nick_);
  step->send.push_back("NICK " + nick_);
}

// :srv 001 ann :Welcome to the network, ann
void SignOn::Welcome(SignOnStep* step, const IrcMessage& line) {
  if (registered_) return;
  registered_ = true;
  // The server may have registered a different nick, for instance a shortened one, and the MODE
  // below must name that one.
  if (!line.params.empty() && IsOneWord(line.params[0])) nick_ = line.params[0];
  // A server that registers us while we negotiate never wanted CAP END.
  if (Negotiating()) phase_ = Phase::kDone;
  step->send.push_back("MODE " + nick_ + " +i");
}
