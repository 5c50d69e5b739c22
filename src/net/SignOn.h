// Signing on to a server, as pure logic: fed the server's lines, it says
// which lines to send and which to show; no socket, no thread, no clock.
//
//   >> CAP LS 302, [PASS], NICK, USER          Start()
//   << CAP * LS * :...  << CAP * LS :...       collected until the last line
//   >> CAP REQ :<what we support of it>        << CAP me ACK :... / NAK
//   >> AUTHENTICATE PLAIN  << AUTHENTICATE +   when SASL is used
//   >> AUTHENTICATE <base64, 400-byte chunks>  << 900, 903 (or 902/904...)
//   >> CAP END                                 << 001  >> MODE <nick> +i
//
// A server without CAP answers 421 (or nothing) and sends 001 after USER;
// the negotiation never holds registration: a 001, a 421 for CAP or the
// caller's wait ending (WaitEnded) stops it. Nick faults before 001 (433,
// 432, 436) try the nick with "_", then "2".."9" for the "_", then ask the
// user. After 001, cap-notify's NEW and DEL keep the enabled set current.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CapList.h"

struct IrcMessage;

struct SignOnConfig {
  std::string nick;
  std::string user, host, server, realName;  // the USER line's words
  std::string password;                      // PASS when not empty
  std::string saslAccount, saslPassword;
  // The link has a client certificate: EXTERNAL when no SASL password is set.
  bool clientCertificate = false;
  // The link is encrypted: PLAIN may then go to any host.
  bool linkIsTls = false;
  // The host the link went to, as the user named it.
  std::string serverHost;
};

// What the server offered with sts: on a plain link, to come back on the
// port over TLS; on a TLS link, the policy's duration.
struct StsOffer {
  std::optional<uint16_t> port;
  std::optional<uint64_t> duration;
  bool operator==(const StsOffer&) const = default;
};

struct SignOnStep {
  std::vector<std::string> send;  // lines for the server, in order
  std::vector<std::string> show;  // markup for the server window
  // The line belongs to the sign-on and is not routed further.
  bool consumed = false;
  std::optional<StsOffer> sts;
};

// The capabilities the client can use, in the order it asks for them; sasl
// is asked only when SASL will be used.
const std::vector<std::string>& SignOnSupportedCaps();
// 127.0.0.0/8, ::1 and "localhost": a plain link there never leaves the machine.
bool IsLoopbackHost(std::string_view host);

class SignOn {
 public:
  enum class Mechanism { kNone, kPlain, kExternal };

  // Idle: every line is passed on, nothing is sent.
  SignOn() = default;
  explicit SignOn(SignOnConfig config);

  // The registration lines, once connected.
  SignOnStep Start();
  // Every line from the server while the link lasts.
  SignOnStep Receive(const IrcMessage& line);
  // The caller's wait for the negotiation has run out: whatever it waits for
  // (the end of LS, an ACK, the SASL exchange) is given up, registration goes on.
  SignOnStep WaitEnded();

  const CapSet& Caps() const { return caps_; }
  bool CapEnabled(std::string_view name) const { return caps_.Has(name); }
  // Since 001.
  bool Registered() const { return registered_; }
  // The nick the server confirmed in 001, else the one last tried.
  const std::string& Nick() const { return nick_; }
  // The negotiation is still open: CAP END not sent, no 001 yet.
  bool Negotiating() const { return phase_ != Phase::kIdle && phase_ != Phase::kDone; }
  Mechanism ChosenMechanism() const { return mechanism_; }

 private:
  enum class Phase { kIdle, kListing, kRequesting, kAuthenticating, kDone };
  enum class Sasl { kNotStarted, kMechanismSent, kPayloadSent, kOver };

  void Show(SignOnStep* step, std::string line);
  void Request(SignOnStep* step, const std::vector<std::string>& names);
  // The offered list is complete: what to ask for.
  void ListComplete(SignOnStep* step);
  void CapReplyReceived(SignOnStep* step, const CapReply& reply);
  // An ACK's word: enabled with the value it was offered with, or disabled.
  void Acknowledged(const CapEntry& entry);
  // Every REQ answered: SASL, or the end.
  void RequestsAnswered(SignOnStep* step);
  void Authenticate(SignOnStep* step, const IrcMessage& line);
  void SaslNumeric(SignOnStep* step, const IrcMessage& line, int code);
  void SendPayload(SignOnStep* step);
  void End(SignOnStep* step);
  void NickRefused(SignOnStep* step, const IrcMessage& line, int code);
  void Welcome(SignOnStep* step, const IrcMessage& line);
  void NoteSts(SignOnStep* step, const CapEntry& entry);
  // Why the chosen mechanism cannot be used here; empty when it can.
  std::string SaslRefusal(const std::vector<std::string>& offered) const;

  SignOnConfig config_;
  Phase phase_ = Phase::kIdle;
  Sasl sasl_ = Sasl::kNotStarted;
  Mechanism mechanism_ = Mechanism::kNone;
  bool registered_ = false;
  std::string nick_;
  int nickTries_ = 0;  // 0: the nick as set; 1: with "_"; 2..9: with that digit
  bool nickGivenUp_ = false;
  std::vector<CapEntry> offered_;  // collected from LS
  // REQ groups not answered yet, each as sent.
  std::vector<std::vector<std::string>> pending_;
  CapSet caps_;
};
