// The server window: the first window and the last to close. It owns the
// server link, the router, the settings and their store; it shows what
// belongs to no conversation, answers PING and CTCP requests, and takes the
// configuration and connection commands.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/CapList.h"
#include "core/CtcpGuard.h"
#include "core/IgnoreMask.h"
#include "net/Qelvo_lib.h"
#include "net/SignOn.h"
#include "platform/app/BMessenger.h"
#include "router/Qelvo_Handler.h"
#include "router/QvWindowFactory.h"
#include "settings/QvSettings.h"
#include "settings/StsPolicies.h"
#include "settings/Qelvo_Settings.h"
#include "ui/Qelvo_MsgWin.h"
#include "ui/Reconnect.h"
#include "ui/SecretWorker.h"

inline constexpr const char* QELVO_NOT_CONNECTED = "Qelvo: not connected";
inline constexpr const char* QELVO_QUIT_LINE = "QUIT :Qelvo for BeOS";
inline constexpr const char* QELVO_VERSION = "Qelvo1.0 BeOSr4I";

// Where the server window puts the lines it sends: the server link, or a
// stand-in a test records them with.
class QvLineOut {
 public:
  virtual ~QvLineOut() = default;
  // The open connection's generation; 0 when none is open.
  virtual int32 Generation() const = 0;
  // As Qelvo::Send and Qelvo::SendMessage: true when the line was queued.
  virtual bool Send(const char* line, Qelvo::SendKind kind = Qelvo::SendKind::kTyped) = 0;
  virtual bool SendMessage(BMessage* request) = 0;
};

class MainWindow : public Qelvo_MsgWin, public QvWindowFactory {
 public:
  explicit MainWindow(BRect frame);
  ~MainWindow() override;

  void ShowSettings();
  void ShowCharsetSetting();
  void Connect();

  void ProcessInput(char* command, char* argument) override;
  void MessageReceived(BMessage* message) override;
  void DispatchMessage(BMessage* message, BHandler* handler) override;
  bool QuitRequested() override;
  // On this window's thread, which runs the router.
  void ShowRouted(BMessage* event) override;

  QvRoutedWindow* NewQueryWindow(BRect frame, const char* target) override;
  QvRoutedWindow* NewChannelWindow(BRect frame, const char* target) override;
  QvRoutedWindow* NewListWindow(BRect frame) override;

  // For tests, on the window's thread.
  Qelvo_Handler& Router() { return router_; }
  Qelvo& Link() { return link_; }
  const Qelvo_Settings& Settings() const { return settings_; }
  // For tests, before the window runs: lines go to out instead of the link
  // (null: to the link again).
  void SetLineOut(QvLineOut* out);

  // The capabilities the connection has enabled; empty when not connected.
  // On the window's thread.
  const CapSet& Caps() const { return signOn_.Caps(); }
  bool CapEnabled(std::string_view name) const { return signOn_.CapEnabled(name); }
  // For tests: how long sign-on waits for the capability negotiation
  // (10 seconds); set before /connect.
  void SetCapWait(bigtime_t wait) { capWait_ = wait; }
  // For tests, before /connect: the silence after which we PING the server
  // (90 s), and how long after it a silent link is taken for dead (60 s).
  void SetDeadLinkTimes(bigtime_t idle, bigtime_t answer) {
    linkIdle_ = idle;
    linkAnswer_ = answer;
  }
  // For tests, before /connect: the CTCP guard's window (20 s; 0 answers
  // every request).
  void SetCtcpWindow(bigtime_t window) {
    ctcpWindow_ = window;
    ctcpGuard_ = CtcpGuard(window);
  }
  // For tests, on the window's thread: the burst under way ends now, as if
  // the window had reopened, and its summary is shown.
  void EndCtcpBurst();
  // The round trip of our last answered PING, -1 before any; on the
  // window's thread.
  bigtime_t LastLag() const { return lag_; }
  // For tests: the reconnect waits times scale (1 by default); set before
  // the window runs.
  void SetReconnectScale(double scale) { retryScale_ = scale; }

 private:
  // Our own JOIN's prefix, for the link.
  void NoteServerWords(const BMessage* event);
  // What the server's 005 lines ask of the link and the user, once the
  // router has taken them.
  void FollowFeatures();
  // Tells the user when the nick is longer than the server's NICKLEN.
  void CheckNickLength();
  void AutomaticReply(BMessage* event);
  // Queues an automatic answer if its wire line fits one IRC line.
  bool SendAnswer(const std::string& line);
  // Queues a line the user typed here; true when queued. A QUIT line then
  // arms the check that closes a connection the server keeps open.
  bool SendTyped(const char* line);
  void ArmQuitCheck();
  // A QeSM from a window: queued, then answered to the window that typed it
  // with the line's echo, or with why it was not sent.
  void SendRequest(BMessage* request);
  // /nick: keeps the nick as the setting and says so; true when that is all
  // (not connected), false when the NICK goes too.
  bool KeepsNick(BMessage* request);
  // /part: the parted channel's window closes.
  void CloseParted(BMessage* request);
  // The open conversation window of target, or null.
  QvRoutedWindow* OpenWindowOf(const char* target);
  // Shows shown in window from (this one when null or gone); ownNick: how
  // it shows the user, drawn in the own nick's colour.
  void AnswerWindow(const void* from, const char* shown, const char* ownNick = nullptr);
  // Away or back: from the AWAY we sent and the server's 305/306.
  void NoteAwayLine(const char* line);
  void NoteAway(const BMessage* event);
  void ShowAway();
  void LoseConnection();
  // Dead links: a check per period of the connection generation; a PING
  // after linkIdle_ of silence, the link closed after linkAnswer_ more.
  void ArmLinkCheck(int32 generation, bigtime_t delay);
  void CheckLink(int32 generation);
  void SendLinkPing();
  // :srv PONG srv :qelvo-<n> -- the answer to our PING: the lag measured,
  // nothing shown. True when the line was one.
  bool TakeOwnPong(const BMessage* event);
  void ShowLag();
  // An automatic CTCP answer, unless the guard holds it back.
  void SendCtcpAnswer(const char* sender, const std::string& line);
  // Reconnecting: the next attempt after its wait, the lines it tells the
  // conversation windows, and what ends the attempts.
  void ScheduleRetry(const std::string& reason);
  void StopRetries();
  void TellWindows(const char* line);
  // A server line of no conversation (ERROR, 001) that reconnecting follows.
  void NoteLinkWords(const BMessage* event);
  // After 001: JOINs for every open channel window, with the keys known.
  void Rejoin();
  // Channel keys from a JOIN the user sent or a MODE +k/-k seen.
  void NoteJoinKeys(const char* line);
  void NoteModeKey(const BMessage* event);
  // A QUIT to the open link before it is closed for another.
  void QuitOpenLink();
  // A connection attempt has ended (QeCO): registers, or says it failed.
  void FinishConnect(BMessage* result);
  void ShowTextSetting(const char* label, const char* value);
  // TLS on or off, the certificate trusted for the current server, the
  // client certificate; TrustedPin is that server's pin, "" for none.
  void ShowTls();
  std::string TrustedPin();
  void ShowPort();
  void ShowPacing();
  void ShowScrollback();
  // The scrollback of the settings, here and in every open window.
  void ApplyScrollback();
  // Hands the pace of the settings to the link.
  void ApplyPacing();
  // After a line was queued: says once, in the window it came from (null:
  // this one), that more than a few lines wait; again only after they no
  // longer did.
  void NoteWaiting(const void* from);
  // Says how many waiting lines a QUIT overtook, if any.
  void ShowDiscarded();
  void ShowPassword();
  void ShowSasl();
  void ShowAutoSettings();
  void ShowHighlights();
  void ShowOrJoinChannel(BMessage* message);
  // The open channel windows' channels, oldest first, with the keys known.
  std::vector<ChannelKey> OpenChannels();
  // Sign-on: started once connected, then fed every line from the server;
  // true when the line was its own and goes no further.
  // Connects to the server set, on port, over TLS or not; a host with a
  // strict transport security policy in force goes over TLS on its port.
  void ConnectOn(int32 port, bool useTls);
  StsPolicies LoadStsPolicies();
  // What the server's sts capability asks: an upgrade now, or a policy kept.
  void FollowSts(const StsOffer& offer);
  void StartSignOn();
  bool SignOnTakes(const BMessage* event);
  void ApplySignOn(const SignOnStep& step);
  bool IsLinkUp() const { return out_->Generation() != 0; }
  void SetText(const char* key, char* field, const char* argument);
  void NoteDroppedLine();
  void NotePasswordFallback();
  // "Logging:" in the settings; the writer started or stopped as LOGGING
  // says, its folder the network's (from 005) or else the server's.
  void ShowLogging();
  // The on|off answer of a /set command, null for none: stored in field
  // and under key; any other word shows the question and usage (false).
  bool TakeOnOff(const char* argument, uint32* field, const char* key, const char* question, const char* usage);
  // The number of a /set command, null for none: stored in field and under
  // key when within [least, most]; else "Out of bounds:" and usage (false).
  bool TakeNumber(const char* argument, uint32 least, uint32 most, uint32* field, const char* key,
                  const char* usage);
  void FollowLogging();
  void FollowLogNetwork();
  // Ignoring: a message, notice, CTCP request or invite whose sender's
  // nick!user@host an ignore mask matches; never a server's (a source
  // without user and host), never our own.
  bool IsIgnored(const BMessage* event) const;
  // /ignore, /unignore and the list (QELVO_IGNORE_REQUEST), answered to
  // the window that typed them; a change is saved at once.
  void ChangeIgnores(BMessage* request);
  // "Ignoring: ann!*@* ..." in lines that fit, or "Ignoring nobody"; in
  // the settings block "Ignoring:", a tab, the masks or "(nobody)".
  std::vector<std::string> IgnoreLines(bool inSettings) const;
  // Saves a password: through the keyring's worker when there is a keyring
  // (it may ask the user), else at once; RecordSecret takes the answer.
  void SaveSecret(const char* key, const char* value);
  void RecordSecret(BMessage* message);

  Qelvo link_;
  // The link as the line out.
  class LinkOut : public QvLineOut {
   public:
    explicit LinkOut(Qelvo* link) : link_(link) {}
    int32 Generation() const override { return link_->Generation(); }
    bool Send(const char* line, Qelvo::SendKind kind) override { return link_->Send(line, kind); }
    bool SendMessage(BMessage* request) override { return link_->SendMessage(request); }

   private:
    Qelvo* link_;
  };
  LinkOut linkOut_{&link_};
  QvLineOut* out_ = &linkOut_;
  Qelvo_Handler router_;
  Qelvo_Settings settings_;
  QvSettings store_;
  // Made for the first secret saved with a keyring; before store_ goes.
  std::unique_ptr<SecretWorker> secretWorker_;
  BMessenger messenger_;
  SignOn signOn_;
  // The sign-on's enabled set as the router was last given it.
  CapSet routerCaps_;
  // The connection being made or held: over TLS, with a client certificate,
  // on which port (the settings' or one strict transport security chose).
  bool linkTls_ = false;
  bool linkCertificate_ = false;
  int32 linkPort_ = 0;
  // The server's request to come back over TLS was followed for this connect.
  bool stsUpgraded_ = false;
  bigtime_t capWait_ = 10000000;
  // Close-box clicks the display had taken when the last quit alert was
  // answered; those up to it ask nothing more.
  int32 answeredClicks_ = 0;
  // The user wants a link (connected, not quit): a lost one is reconnected.
  bool wantLink_ = false;
  int32 retryAttempt_ = 0;  // attempts since the link was lost; 0 once registered
  int32 retryTimer_ = 0;    // names the one pending wait; an older one does nothing
  bool windowsTold_ = false;  // the windows were told the link is gone
  bool rejoinDue_ = false;    // a new link: its 001 takes the channels back
  double retryScale_ = 1.0;
  std::string lastError_;  // the server's ERROR text on this link
  // Folded channel -> its key, for the rejoin.
  std::unordered_map<std::string, std::string> channelKeys_;
  bool waitingShown_ = false;  // "lines waiting" said and not yet over
  uint32 followedFeatures_ = 0;  // the router's features version followed
  size_t followedNickLen_ = 0;
  IgnoreList ignores_;
  CtcpGuard ctcpGuard_;
  bigtime_t ctcpWindow_ = CtcpGuard::kWindow;
  bigtime_t linkIdle_ = 90000000;
  bigtime_t linkAnswer_ = 60000000;
  // Our PINGs: the last one's number and when it went; the link is watched
  // for any line from then while watchSince_ is not 0.
  int32 pingNumber_ = 0;
  bigtime_t pingSentAt_ = 0;
  bool pingAnswered_ = true;
  bigtime_t watchSince_ = 0;
  bigtime_t lag_ = -1;
  bigtime_t lagAt_ = 0;
  // Marked away by the server (306), with the text of our last AWAY.
  bool away_ = false;
  std::string awayText_;
  std::string awaySent_;
};
