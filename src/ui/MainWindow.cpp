#include "ui/MainWindow.h"

#include <strings.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ui/ConvertToRuns.h"
#include "core/EventNeeds.h"
#include "core/IrcMessage.h"
#include "core/Markup.h"
#include "core/Mentions.h"
#include "core/QelvoEvents.h"
#include "core/SafeText.h"
#include "net/TlsLayer.h"
#include "net/WireLine.h"
#include "platform/interface/BAlert.h"
#include "platform/app/BApplication.h"
#include "platform/kernel/Log.h"
#include "platform/storage/ProgramFiles.h"
#include "platform/storage/TypedKeyLine.h"
#include "settings/Charsets.h"
#include "settings/LoadQelvoSettings.h"
#include "platform/storage/LogWriter.h"
#include "ui/ConversationLog.h"
#include "ui/Qelvo_ChanWin.h"
#include "ui/Qelvo_ListWin.h"
#include "ui/SecretWorker.h"
#include "ui/Reconnect.h"

namespace {

constexpr const char* kCtcpCommands = "VERSION PING CLIENTINFO ACTION";
// An automatic answer is one IRC line: 510 bytes on the wire before CR LF.
constexpr int32 kAnswerMax = 510;

std::string NotConnected() { return Bold("Not sent:") + " not connected (type /connect)"; }
std::string NotReading(const char* line) {
  return Bold("Not sent:") + " the server is not reading: " + line;
}

// Posted to itself once a QUIT line is queued; the generation names the
// connection that should be gone by the time it is handled.
constexpr uint32 kQuitCheck = QvFourCC("QeQC");
constexpr const char* kQuitGeneration = "QELVO:QUITGEN";
constexpr bigtime_t kQuitGrace = 2000000;

// A PRIVMSG or NOTICE, which the server echoes with echo-message.
bool IsMessageLine(const char* line) {
  if (!line) return false;
  const size_t word = strcspn(line, " ");
  return (word == 7 && strncasecmp(line, "PRIVMSG", 7) == 0) || (word == 6 && strncasecmp(line, "NOTICE", 6) == 0);
}
// Posted to itself when sign-on starts; the negotiation of that connection
// is over, whatever it waited for, by the time it is handled.
constexpr uint32 kCapWaitEnded = QvFourCC("QeCW");
constexpr const char* kSignOnGeneration = "QELVO:SIGNONGEN";

// Posted to itself per period of a connection: the dead-link check, and the
// end of a burst of CTCP requests the guard held back.
constexpr uint32 kLinkCheck = QvFourCC("QeLK");
constexpr uint32 kCtcpSummary = QvFourCC("QeCS");
constexpr const char* kLinkGeneration = "QELVO:LINKGEN";
constexpr const char* kPingPrefix = "qelvo-";
// Posted to itself when a lost link is to be tried again; the id names the
// one wait in force, so a wait a connect or /disconnect overtook does nothing.
constexpr uint32 kRetry = QvFourCC("QeRT");
constexpr const char* kRetryId = "QELVO:RETRYID";
// Posted to itself at start when AUTOCONNECT is on.
constexpr uint32 kAutoConnect = QvFourCC("QeAC");
constexpr const char* kAutoConnectLabel = "Auto-connect:";
constexpr const char* kAutoJoinLabel = "Auto-join:";
constexpr const char* kHighlightsLabel = "Highlights:";
constexpr const char* kSetAutoConnectUsage = "/setautoconnect on|off  connect when Qelvo starts";
constexpr const char* kSetLoggingUsage = "/setlogging on|off      keep a log of every conversation";
constexpr const char* kLoggingLabel = "Logging:";
constexpr const char* kSetNotifyUsage = "/setnotify on|off       desktop notifications of mentions and private messages";
constexpr const char* kNotifyLabel = "Notifications:";
constexpr const char* kSetStampsUsage = "/settimestamps on|off|seconds  a time before every line";
constexpr const char* kStampsLabel = "Time stamps:";
// From the log writer's thread: one line about a log that cannot be written.
constexpr uint32 kLogTrouble = QvFourCC("QeLT");

double Jitter() {
  static thread_local std::mt19937 random{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(random);
}

bool IsQuitLine(const char* line) {
  return line && strncasecmp(line, "QUIT", 4) == 0 && (line[4] == '\0' || line[4] == ' ');
}

// The fields the reader took from the line's tags, for an event made of it.
void CopyTagFields(const BMessage& from, BMessage* to) {
  int64 time = 0;
  bool past = false;
  const char* text = nullptr;
  if (from.FindInt64(QELVO_TIME, &time) == B_OK) to->AddInt64(QELVO_TIME, time);
  if (from.FindBool(QELVO_PAST, &past) == B_OK) to->AddBool(QELVO_PAST, past);
  if (from.FindString(QELVO_ACCOUNT, &text) == B_OK && text) to->AddString(QELVO_ACCOUNT, text);
  if (from.FindString(QELVO_BATCH, &text) == B_OK && text) to->AddString(QELVO_BATCH, text);
}

// Copies a setting into its 128-byte field, cut before a partial character.
void CopySetting(char* field, const char* value) {
  Qelvo_MsgWin::FormatLine(field, QV_TARGET_BYTES, "%s", value ? value : "");
}

// A text setting: its key in the settings file, its field, and the label
// the settings block and its set command show it with.
struct TextSetting {
  const char* key;
  char (Qelvo_Settings::*field)[QV_TARGET_BYTES];
  const char* label;
};

constexpr TextSetting kNick = {"NICK", &Qelvo_Settings::nick, "Nickname:"};
constexpr const char* kAwayLabel = "Away:";
constexpr TextSetting kIrcServer = {"IRCSERVER", &Qelvo_Settings::ircserver, "Server:"};
constexpr TextSetting kName = {"NAME", &Qelvo_Settings::name, "Real name:"};
constexpr TextSetting kHost = {"HOST", &Qelvo_Settings::host, "Local host:"};
constexpr TextSetting kUser = {"USER", &Qelvo_Settings::user, "User:"};
constexpr TextSetting kLocalServer = {"SERVER", &Qelvo_Settings::server, "Local server:"};
constexpr TextSetting kContact = {"CONTACT", &Qelvo_Settings::contact, "Contact:"};
// /setserver has always answered with this label instead.
constexpr const char* kIrcServerSetLabel = "IRC Server:";
constexpr const char* kPortLabel = "Port:";
constexpr const char* kSendBurstLabel = "Send burst:";
constexpr const char* kSendIntervalLabel = "Send interval:";
constexpr const char* kScrollbackLabel = "Scrollback:";
constexpr const char* kSetScrollbackUsage = "/setscrollback <lines>  lines each window keeps (100-1000000)";
// More lines than this waiting are worth a word.
constexpr int32 kWaitingShown = 5;
constexpr const char* kLayoutLabel = "Layout:";
constexpr const char* kSetLayoutUsage = "/setlayout windows|tabs  a window each, or one main window with a tree";
constexpr const char* kSetSendBurstUsage = "/setsendburst <lines>   lines sent at once before pacing (1-100)";
constexpr const char* kSetSendIntervalUsage =
    "/setsendinterval <ms>   milliseconds between paced lines (0-60000, 0 unpaced)";
constexpr const char* kPasswordLabel = "Password:";
constexpr const char* kSaslUserLabel = "SASL account:";
constexpr const char* kSaslPassLabel = "SASL password:";
constexpr const char* kEncodingLabel = "Encoding:";
constexpr const char* kTlsLabel = "TLS:";
constexpr const char* kPinLabel = "Trusted certificate:";
constexpr const char* kCertLabel = "Client certificate:";
constexpr const char* kSetTlsUsage = "/settls on|off          connect over TLS, or in the clear";
constexpr const char* kServerUsage = "/server <host> [port] [tls]  set the server and connect";

// What a failed attempt shows: for TLS the reason, the certificate and the
// command that trusts it.
std::string ConnectFailedLine(const TlsFailure& tls) {
  if (!tls.Failed()) return Bold("Connect failed");
  std::string line = Bold("Connect failed (TLS):") + " " + SafeText(tls.reason.c_str());
  if (tls.fingerprint.empty()) return line;
  return line + "; certificate " + SafeText(tls.subject.c_str()) + ", SHA-256 " + tls.fingerprint +
         "; to trust it, type /trust " + tls.fingerprint;
}

// A typed argument without the blanks after it; null stays null.
char* Trimmed(char* argument) {
  if (!argument) return argument;
  size_t n = std::strlen(argument);
  while (n > 0 && argument[n - 1] == ' ') argument[--n] = '\0';
  return n > 0 ? argument : nullptr;
}

// "on" or "off", in any case: the choice; any other word none.
std::optional<bool> OnOrOff(const char* word) {
  if (SameCommandWord(word, "on")) return true;
  if (SameCommandWord(word, "off")) return false;
  return std::nullopt;
}
constexpr const char* kNetworkLabel = "Network:";

// One line of the settings: the label in bold, a tab, the value. Values
// are shorter than a field, so the line always fits.
std::string SettingLine(const char* label, const std::string& value) {
  return Bold(label) + "\t" + value;
}

}  // namespace

MainWindow::MainWindow(BRect frame)
    : Qelvo_MsgWin(frame, QELVO_NOT_CONNECTED, this, &settings_),
      router_(this, &settings_, this),
      store_("Qelvo.prefs") {
  AddHandler(&router_);
  messenger_ = BMessenger(&router_, this);
  link_.SetMessenger(messenger_);

  LoadQelvoSettings(&store_, &settings_);
  link_.SetEncoding(settings_.charset);
  SetScrollback(settings_.scrollback);
  SetMentionWords(router_.OwnNick(), settings_.highlights);
  FollowLogging();
  SetDesktopNotices(settings_.notify != 0);
  ApplyStamps();
  size_t ignoresDropped = 0;
  ignores_ = IgnoreList::FromText(settings_.ignore, router_.Features().caseMapping, &ignoresDropped);

  ShowSettings();
  AddLine("");
  AddLine("Type /connect to connect to server");
  AddLine("");
  // Installed, the readme is in <prefix>/share/qelvo: say where.
  std::string readme = SlantCode() + ColorCode('4') + "Read ";
  std::string readmePath = FindProgramFile("readme.Qelvo.txt");
  markup_detail::AppendText(&readme, readmePath.empty() ? "readme.Qelvo.txt" : readmePath);
  AddLine((readme + " for more commands").c_str());
  NotePasswordFallback();
  // The file keeps them until the list is next changed.
  if (ignoresDropped > 0)
    AddLine((Bold("Note:") + " " + std::to_string(ignoresDropped) +
             (ignoresDropped == 1 ? " word" : " words") +
             " of the stored ignore list (IGNORE) left out: no valid mask, a repeat, or past the list's bounds")
                .c_str());
  Qelvo_MsgWin::FrameResized(frame.Width(), frame.Height());
  if (settings_.autoconnect) PostMessage(kAutoConnect);
}

MainWindow::~MainWindow() {
  // What is still to be written goes out now.
  if (settings_.logging) SetConversationLogs(nullptr);
  messenger_ = BMessenger();
  RemoveHandler(&router_);
}

void MainWindow::ShowSettings() {
  auto show = [this](const TextSetting& setting) {
    ShowTextSetting(setting.label, settings_.*setting.field);
  };
  AddLine("Current settings:");
  show(kNick);
  show(kIrcServer);
  // The server's name for its network, once its 005 said it.
  if (!router_.Features().network.empty())
    AddLine(SettingLine(kNetworkLabel, router_.Features().network).c_str());
  ShowPort();
  ShowTls();
  ShowPassword();
  ShowSasl();
  ShowAutoSettings();
  ShowHighlights();
  ShowLogging();
  AddLine(SettingLine(kNotifyLabel, settings_.notify ? "on" : "off").c_str());
  AddLine(SettingLine(kStampsLabel, StampsWord(settings_.timestamps)).c_str());
  ShowAway();
  for (const std::string& line : IgnoreLines(true)) AddLine(line.c_str());
  show(kName);
  AddLine("The following settings might not have to be changed.");
  AddLine("Some servers demands it, others don't");
  show(kHost);
  show(kUser);
  show(kLocalServer);
  show(kContact);
  ShowPacing();
  AddLine(SettingLine(kLayoutLabel, LayoutWord(settings_.layout)).c_str());
  ShowScrollback();
  AddLine("Charset encoding used when sending/receiving text. Use whatever");
  AddLine("your friends on IRC are using. Trial and error.");
  ShowCharsetSetting();
}

void MainWindow::ShowTextSetting(const char* label, const char* value) {
  AddLine(SettingLine(label, value).c_str());
}

void MainWindow::ShowPort() {
  AddLine(SettingLine(kPortLabel, std::to_string(settings_.port)).c_str());
}

void MainWindow::ShowPacing() {
  AddLine(SettingLine(kSendBurstLabel, std::to_string(settings_.sendBurst) + " lines").c_str());
  AddLine(SettingLine(kSendIntervalLabel, std::to_string(settings_.sendInterval) + " ms").c_str());
}

void MainWindow::ShowScrollback() {
  AddLine(SettingLine(kScrollbackLabel, std::to_string(settings_.scrollback) + " lines").c_str());
}

void MainWindow::ApplyScrollback() {
  SetScrollback(settings_.scrollback);
  BMessage set(kSetScrollback);
  set.AddInt32(kScrollbackLines, static_cast<int32>(settings_.scrollback));
  for (int32 i = 0; QvRoutedWindow* w = router_.WindowAt(i); ++i) w->PostMessage(&set);
}

void MainWindow::ApplyStamps() {
  SetStampModeNow(static_cast<StampMode>(settings_.timestamps));
  TakeStampMode();
  BMessage set(kSetStamps);
  for (int32 i = 0; QvRoutedWindow* w = router_.WindowAt(i); ++i) w->PostMessage(&set);
}

void MainWindow::ApplyPacing() {
  link_.SetPacing(settings_.sendBurst, static_cast<bigtime_t>(settings_.sendInterval) * 1000);
}

void MainWindow::NoteWaiting(const void* from) {
  const int32 waiting = link_.Waiting();
  if (waiting <= kWaitingShown) {
    waitingShown_ = false;
    return;
  }
  if (waitingShown_) return;
  waitingShown_ = true;
  const std::string said = std::to_string(waiting) + " lines waiting to be sent";
  // The window that typed the line, while the router holds it; else this one.
  for (int32 i = 0; from && from != static_cast<QvRoutedWindow*>(this); ++i) {
    QvRoutedWindow* w = router_.WindowAt(i);
    if (!w) break;
    if (w != from) continue;
    BMessage answer(QeEC);
    answer.AddString(QELVO_MSG, said.c_str());
    w->PostMessage(&answer);
    return;
  }
  AddLine(said.c_str());
}

void MainWindow::ShowDiscarded() {
  const uint32 lost = link_.TakeDiscarded();
  waitingShown_ = false;
  if (lost > 0) AddLine((std::to_string(lost) + (lost == 1 ? " line was" : " lines were") + " not sent").c_str());
}

void MainWindow::ShowTls() {
  AddLine(SettingLine(kTlsLabel, settings_.tls ? "on" : "off").c_str());
  const std::string pin = TrustedPin();
  AddLine(SettingLine(kPinLabel, pin.empty() ? "(none)" : pin).c_str());
  AddLine(SettingLine(kCertLabel, settings_.tlsCert[0] ? SafeText(settings_.tlsCert) : "(none)").c_str());
}

std::string MainWindow::TrustedPin() {
  // A pin belongs to one server: another server's is never read here.
  char stored[QV_TARGET_BYTES] = "";
  store_.GetString(TlsPinKey(settings_.ircserver).c_str(), stored);
  const std::optional<std::string> pin = NormalizeFingerprint(stored);
  return pin ? *pin : "";
}

void MainWindow::ShowPassword() {
  AddLine(SettingLine(kPasswordLabel, settings_.password[0] ? "****" : "(none)").c_str());
}

void MainWindow::ShowSasl() {
  AddLine(SettingLine(kSaslUserLabel, settings_.saslUser[0] ? settings_.saslUser : "(none)").c_str());
  AddLine(SettingLine(kSaslPassLabel, settings_.saslPass[0] ? "****" : "(none)").c_str());
}

bool MainWindow::TakeOnOff(const char* argument, uint32* field, const char* key, const char* question,
                           const char* usage) {
  if (!argument) return true;
  const std::optional<bool> on = OnOrOff(argument);
  if (!on) {
    AddLine((Bold(question) + " " + SlantCode() + "usage: " + usage).c_str());
    return false;
  }
  *field = *on ? 1 : 0;
  store_.SetUInt32(key, *field);
  return true;
}

bool MainWindow::TakeNumber(const char* argument, uint32 least, uint32 most, uint32* field, const char* key,
                            const char* usage) {
  if (!argument) return true;
  errno = 0;
  char* end = nullptr;
  const long value = strtol(argument, &end, 10);
  if (end == argument || errno == ERANGE || value < long(least) || value > long(most)) {
    AddLine((Bold("Out of bounds:") + " " + SlantCode() + "usage: " + usage).c_str());
    return false;
  }
  *field = static_cast<uint32>(value);
  store_.SetUInt32(key, *field);
  return true;
}

void MainWindow::ShowLogging() {
  std::string where = settings_.logging ? "on, in " + SafeText(ConversationLogsFolder().c_str()) : "off";
  char line[QELVO_LINE_BYTES];
  FormatLine(line, sizeof line, "%s", SettingLine(kLoggingLabel, where).c_str());
  AddLine(line);
}

void MainWindow::FollowLogging() {
  if (!settings_.logging) {
    SetConversationLogs(nullptr);
    return;
  }
  BMessenger self(nullptr, this);
  SetConversationLogs(std::make_shared<LogWriter>(ConversationLogsFolder(), [self](const std::string& trouble) {
    BMessage note(kLogTrouble);
    note.AddString(QELVO_MSG, trouble.c_str());
    self.SendMessage(&note, static_cast<BHandler*>(nullptr), bigtime_t{0});
  }));
  FollowLogNetwork();
}

void MainWindow::FollowLogNetwork() {
  const ServerFeatures& f = router_.Features();
  SetConversationLogNetwork(f.caseMapping, !f.network.empty() ? f.network : settings_.ircserver);
}

void MainWindow::ShowAutoSettings() {
  AddLine(SettingLine(kAutoConnectLabel, settings_.autoconnect ? "on" : "off").c_str());
  char line[QELVO_LINE_BYTES];
  FormatLine(line, sizeof line, "%s",
             SettingLine(kAutoJoinLabel, settings_.autojoin[0] ? settings_.autojoin : "(none)").c_str());
  AddLine(line);
}

void MainWindow::ShowHighlights() {
  char line[QELVO_LINE_BYTES];
  FormatLine(line, sizeof line, "%s",
             SettingLine(kHighlightsLabel, settings_.highlights[0] ? settings_.highlights : "(none)").c_str());
  AddLine(line);
}

void MainWindow::ShowCharsetSetting() {
  AddLine(SettingLine(kEncodingLabel, CharsetLabel(settings_.charset)).c_str());
}

void MainWindow::Connect() {
  // A connect the user asks for may be upgraded by the server once again.
  stsUpgraded_ = false;
  QuitOpenLink();
  // Until the server names its network.
  if (settings_.logging) SetConversationLogNetwork(CaseMapping::kRfc1459, settings_.ircserver);
  wantLink_ = true;
  ++retryTimer_;
  ConnectOn(settings_.port, settings_.tls != 0);
}

void MainWindow::ConnectOn(int32 port, bool useTls) {
  AddLine(Bold("Connecting").c_str());
  // A host that asked, over TLS, to be reached only so is not reached in the clear.
  if (!useTls) {
    const StsPolicies policies = LoadStsPolicies();
    if (const std::optional<StsRecord> policy = policies.Find(settings_.ircserver, std::time(nullptr))) {
      AddLine((Bold("Strict transport security:") + " " + SafeText(settings_.ircserver) +
               " is reached only over TLS, on port " + std::to_string(policy->port))
                  .c_str());
      port = policy->port;
      useTls = true;
    }
  }
  // A port the socket address cannot hold would connect elsewhere if cut.
  if (port < 1 || port > 65535) {
    AddLine(Bold("Connect failed").c_str());
    return;
  }
  // The attempt or connection before ends first: its Open reads the host.
  link_.Disconnect();
  link_.SetHost(settings_.ircserver);
  link_.SetPort(port);
  TlsOptions tls;
  tls.enabled = useTls;
  if (tls.enabled) {
    tls.pin = TrustedPin();
    tls.clientCertificate = settings_.tlsCert;
    std::string reason;
    // Checked again: the file may have changed since /setcert.
    if (!tls.clientCertificate.empty() && !CheckClientCertificate(settings_.tlsCert, &reason)) {
      AddLine((Bold("Connect failed:") + " the client certificate " + SafeText(settings_.tlsCert) + ": " +
               reason).c_str());
      return;
    }
  }
  link_.SetTls(tls);
  linkTls_ = tls.enabled;
  linkCertificate_ = tls.enabled && !tls.clientCertificate.empty();
  linkPort_ = port;
  // Opened on a thread of its own: this window goes on handling what comes.
  // Until the server shows our prefix: the nick and room for the rest.
  link_.SetRelayPrefix(std::strlen(settings_.nick) + QELVO_PREFIX_GUESS_EXTRA + 2);
  link_.ConnectAsync(BMessenger(this));
}

StsPolicies MainWindow::LoadStsPolicies() {
  char stored[kTypedKeyMaxLine] = "";
  store_.GetString(QELVO_STS_KEY, stored, sizeof stored);
  return StsPolicies::Parse(stored, std::time(nullptr));
}

void MainWindow::FollowSts(const StsOffer& offer) {
  if (!linkTls_) {
    // In the clear: come back over TLS on the port offered, once an attempt.
    if (!offer.port || stsUpgraded_) return;
    stsUpgraded_ = true;
    AddLine((Bold("Strict transport security:") + " the server asks for TLS; reconnecting on port " +
             std::to_string(*offer.port))
                .c_str());
    ConnectOn(*offer.port, true);
    return;
  }
  // Over TLS: the policy, kept for its duration from now (0 drops it).
  if (!offer.duration) return;
  StsPolicies policies = LoadStsPolicies();
  const int64_t longest = StsPolicies::kLongestDuration;
  const int64_t duration = *offer.duration > static_cast<uint64_t>(longest) ? longest
                                                                            : static_cast<int64_t>(*offer.duration);
  policies.Set(settings_.ircserver, linkPort_, duration, std::time(nullptr));
  store_.SetString(QELVO_STS_KEY, policies.Serialize().c_str());
}

void MainWindow::FinishConnect(BMessage* result) {
  const int32 state = link_.FinishConnect(result);
  if (state < 0) return;  // an attempt given up since
  if (state != 0) {
    AddLine(ConnectFailedLine(link_.LastTlsFailure()).c_str());
    // A first connect that fails is the user's to repeat; a reconnect goes on.
    if (wantLink_ && retryAttempt_ > 0) ScheduleRetry("the connect failed");
    return;
  }
  router_.ResetConnection();
  routerCaps_ = CapSet();
  rejoinDue_ = true;
  // A new server tells its features anew.
  router_.SetFeatures(ServerFeatures());
  FollowFeatures();
  char line[QELVO_LINE_BYTES];
  FormatLine(line, sizeof line, "Qelvo: %s", settings_.ircserver);
  SetTitle(line);
  ctcpGuard_ = CtcpGuard(ctcpWindow_);
  pingAnswered_ = true;
  watchSince_ = 0;
  lag_ = -1;
  ArmLinkCheck(out_->Generation(), linkIdle_);
  StartSignOn();
}

void MainWindow::ArmLinkCheck(int32 generation, bigtime_t delay) {
  BMessage check(kLinkCheck);
  check.AddInt32(kLinkGeneration, generation);
  PostDelayed(&check, delay);
}

void MainWindow::CheckLink(int32 generation) {
  if (generation == 0 || generation != out_->Generation()) return;
  const bigtime_t now = system_time();
  const bigtime_t last = link_.LastArrival();
  if (watchSince_ != 0 && last < watchSince_) {
    if (now - watchSince_ < linkAnswer_) {
      ArmLinkCheck(generation, watchSince_ + linkAnswer_ - now);
      return;
    }
    char line[QELVO_LINE_BYTES];
    FormatLine(line, sizeof line, "%s No answer from the server for %lld s; the link is dead",
               Bold("Lost:").c_str(), static_cast<long long>((linkAnswer_ + 500000) / 1000000));
    AddLine(line);
    LoseConnection();
    return;
  }
  watchSince_ = 0;
  const bigtime_t quiet = now - last;
  if (quiet < linkIdle_) {
    ArmLinkCheck(generation, linkIdle_ - quiet);
    return;
  }
  SendLinkPing();
  ArmLinkCheck(generation, linkAnswer_);
}

void MainWindow::SendLinkPing() {
  ++pingNumber_;
  pingSentAt_ = watchSince_ = system_time();
  pingAnswered_ = false;
  out_->Send(("PING :" + std::string(kPingPrefix) + std::to_string(pingNumber_)).c_str(),
             Qelvo::SendKind::kAutomatic);
}

bool MainWindow::TakeOwnPong(const BMessage* event) {
  QvEventFields f(*event);
  if (f.type != QV_OTHER || !f.raw) return false;
  const std::optional<IrcMessage> parsed = ParseIrcMessage(f.raw);
  if (!parsed || strcasecmp(parsed->command.c_str(), "PONG") != 0 || parsed->params.empty()) return false;
  const std::string& token = parsed->params.back();
  if (token.rfind(kPingPrefix, 0) != 0) return false;
  // An answer to an earlier PING is ours too, but measures nothing.
  if (!pingAnswered_ && token == kPingPrefix + std::to_string(pingNumber_)) {
    pingAnswered_ = true;
    lagAt_ = system_time();
    lag_ = lagAt_ - pingSentAt_;
  }
  return true;
}

void MainWindow::ShowLag() {
  char line[QELVO_LINE_BYTES];
  if (lag_ >= 0) {
    FormatLine(line, sizeof line, "%s %lld ms (measured %lld s ago)", Bold("Lag:").c_str(),
               static_cast<long long>(lag_ / 1000), static_cast<long long>((system_time() - lagAt_) / 1000000));
    AddLine(line);
    return;
  }
  if (!IsLinkUp()) {
    AddLine((Bold("Lag:") + " none measured yet; not connected").c_str());
    return;
  }
  if (pingAnswered_) SendLinkPing();
  AddLine((Bold("Lag:") + " none measured yet; a PING is on its way, type /lag again").c_str());
}

void MainWindow::StartSignOn() {
  SignOnConfig config;
  config.nick = settings_.nick;
  config.user = settings_.user;
  config.host = settings_.host;
  config.server = settings_.server;
  config.realName = settings_.name;
  config.password = settings_.password;
  config.saslAccount = settings_.saslUser;
  config.saslPassword = settings_.saslPass;
  config.clientCertificate = linkCertificate_;
  config.linkIsTls = linkTls_;
  config.serverHost = settings_.ircserver;
  signOn_ = SignOn(std::move(config));
  ApplySignOn(signOn_.Start());
  BMessage wait(kCapWaitEnded);
  wait.AddInt32(kSignOnGeneration, out_->Generation());
  PostDelayed(&wait, capWait_);
}

bool MainWindow::SignOnTakes(const BMessage* event) {
  int32 type = QV_OTHER;
  event->FindInt32(QELVO_TYPE, &type);
  // Once registered only cap-notify's lines are its own: no parse for the rest.
  if (signOn_.Registered() && type != QV_CAP) return false;
  const char* raw = nullptr;
  if (event->FindString(QELVO_RAW, &raw) != B_OK || !raw) return false;
  const std::optional<IrcMessage> parsed = ParseIrcMessage(raw);
  if (!parsed) return false;
  const SignOnStep step = signOn_.Receive(*parsed);
  ApplySignOn(step);
  return step.consumed;
}

void MainWindow::ApplySignOn(const SignOnStep& step) {
  // Told to come back over TLS: nothing more goes out in the clear.
  if (step.sts && !linkTls_ && step.sts->port && !stsUpgraded_) {
    FollowSts(*step.sts);
    return;
  }
  for (const std::string& line : step.send) out_->Send(line.c_str());
  char shown[QELVO_LINE_BYTES];
  for (const std::string& line : step.show) {
    FormatLine(shown, sizeof shown, "%s", line.c_str());
    AddLine(shown);
  }
  // What the router shows depends on what was enabled (echo-message...).
  if (!(signOn_.Caps() == routerCaps_)) {
    routerCaps_ = signOn_.Caps();
    router_.SetCaps(routerCaps_);
  }
  if (step.sts) FollowSts(*step.sts);
}

void MainWindow::SetLineOut(QvLineOut* out) { out_ = out ? out : &linkOut_; }

void MainWindow::SetText(const char* key, char* field, const char* argument) {
  if (!argument) return;
  CopySetting(field, argument);
  store_.SetString(key, field);
}

void MainWindow::ProcessInput(char* command, char* argument) {
  char line[QELVO_LINE_BYTES];
  if (!command) {
    if (!argument) return;
    // Echoed only once queued: a line shown as sent has been sent.
    if (!IsLinkUp()) {
      NoteDroppedLine();
    } else if (SendTyped(argument)) {
      // A message the server echoes shows then, once.
      if (router_.CapEnabled("echo-message") && IsMessageLine(argument)) return;
      const std::string shown =
          BoldCode() + SlantCode() + "command:" + BoldCode() + " " + argument + PlainCode();
      FormatLine(line, sizeof line, "%s", shown.c_str());
      AddLine(line);
    } else {
      FormatLine(line, sizeof line, "%s", NotReading(argument).c_str());
      AddLine(line);
    }
    return;
  }
  // The table holds only the server window's handlers.
  static constexpr auto serverWindow = [](Qelvo_MsgWin& w) -> MainWindow& { return static_cast<MainWindow&>(w); };
  // Stores a text setting when one is typed, then shows the setting.
  static constexpr auto setText = [](Qelvo_MsgWin& w, char* argument, const TextSetting& setting,
                                     const char* label = nullptr) {
    MainWindow& m = serverWindow(w);
    m.SetText(setting.key, m.settings_.*setting.field, argument);
    m.ShowTextSetting(label ? label : setting.label, m.settings_.*setting.field);
  };
  static constexpr CommandRow kServer[] = {
      {"setnick",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         setText(w, argument, kNick);
         if (argument) serverWindow(w).CheckNickLength();
         if (argument) serverWindow(w).router_.MentionWordsChanged();
       },
       "/setnick <nick>         your nickname"},
      {"setserver",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         setText(w, argument, kIrcServer, kIrcServerSetLabel);
       },
       "/setserver <host>       the IRC server to connect to"},
      {"setport",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         if (argument) {
           // Leading digits; a number past the int32 range is kept out of range
           // (and so refused at connect) rather than wrapped into a valid port.
           errno = 0;
           long value = strtol(argument, nullptr, 10);
           if (value > INT32_MAX) value = INT32_MAX;
           if (value < INT32_MIN) value = INT32_MIN;
           m.settings_.port = static_cast<int32>(value);
           m.store_.SetInt("PORT", m.settings_.port);
         }
         m.ShowPort();
       },
       "/setport <number>       the server's port (6667 by default)"},
      {"setname",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         setText(w, argument, kName);
       },
       "/setname <full name>    your full name"},
      {"setpassword",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         // Taken as typed: the style escape came from a '%'. Without an argument
         // the password is cleared, so that no PASS line is sent.
         if (argument) TypedFromMarkup(argument);
         CopySetting(m.settings_.password, argument);
         m.ShowPassword();
         m.SaveSecret("PASSWORD", m.settings_.password);
       },
       "/setpassword [secret]   the connection password (PASS)"},
      {"setsasl",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         // The account, then the password as typed (the rest of the line);
         // without an argument both are cleared and no login is tried.
         char* password = nullptr;
         if (argument) {
           TypedFromMarkup(argument);
           password = std::strchr(argument, ' ');
           if (password) *password++ = '\0';
           while (password && *password == ' ') ++password;
           if (!password || !*password) {
             m.AddLine("Type /setsasl <account> <password>, or /setsasl alone for no login");
             return;
           }
         }
         CopySetting(m.settings_.saslUser, argument);
         CopySetting(m.settings_.saslPass, password);
         m.store_.SetString("SASLUSER", m.settings_.saslUser);
         m.ShowSasl();
         m.SaveSecret("SASLPASS", m.settings_.saslPass);
       },
       "/setsasl [acct secret]  the account to log in to (SASL)"},
      {"setcontact",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         setText(w, argument, kContact);
       },
       "/setcontact <address>   the contact address in version replies"},
      {"sethost",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         setText(w, argument, kHost);
       },
       "/sethost <word>         local host word of the USER line"},
      {"setuser",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         setText(w, argument, kUser);
       },
       "/setuser <word>         user word of the USER line"},
      {"setmyserver",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         setText(w, argument, kLocalServer);
       },
       "/setmyserver <word>     local server word of the USER line"},
      {"setencoding",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         if (argument) {
           // An unknown name changes nothing; the user is told the keywords.
           if (!CharsetFromKeyword(argument, &m.settings_.charset)) {
             m.AddLine(("Unknown character set; one of: " + CharsetKeywordList()).c_str());
             return;
           }
           m.link_.SetEncoding(m.settings_.charset);
           m.store_.SetUInt32("CHARSET", m.settings_.charset);
         }
         m.ShowCharsetSetting();
       },
       "/setencoding [set]      the wire character set"},
      {"settls",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         argument = Trimmed(argument);
         if (argument) {
           const std::optional<bool> choice = OnOrOff(argument);
           if (!choice) {
             m.AddLine((Bold("TLS on or off?") + " " + SlantCode() + "usage: " + kSetTlsUsage).c_str());
             return;
           }
           const bool on = *choice;
           m.settings_.tls = on ? 1 : 0;
           m.store_.SetUInt32("TLS", m.settings_.tls);
           // The usual port of the other kind goes with the change.
           const int32 from = on ? QELVO_PLAIN_PORT : QELVO_TLS_PORT;
           if (m.settings_.port == from) {
             m.settings_.port = on ? QELVO_TLS_PORT : QELVO_PLAIN_PORT;
             m.store_.SetInt("PORT", m.settings_.port);
             char line[QELVO_LINE_BYTES];
             FormatLine(line, sizeof line, "Port %d is the usual one %s: the port is now %d", from,
                        on ? "in the clear" : "for TLS", m.settings_.port);
             m.AddLine(line);
           }
         }
         m.AddLine(SettingLine(kTlsLabel, m.settings_.tls ? "on" : "off").c_str());
       },
       kSetTlsUsage},
      {"trust",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         argument = Trimmed(argument);
         std::string pin;
         if (argument) {
           const std::optional<std::string> typed = NormalizeFingerprint(argument);
           if (!typed) {
             m.AddLine((Bold("Not trusted:") +
                        " a SHA-256 fingerprint is 64 hex digits, with or without colons; nothing changed")
                           .c_str());
             return;
           }
           pin = *typed;
         }
         m.store_.SetString(TlsPinKey(m.settings_.ircserver).c_str(), pin.c_str());
         char line[QELVO_LINE_BYTES];
         FormatLine(line, sizeof line, "%s",
                    SettingLine(kPinLabel, (pin.empty() ? "(none)" : pin) + " for " + m.settings_.ircserver).c_str());
         m.AddLine(line);
       },
       "/trust [fingerprint]    trust this server's TLS certificate (SHA-256)"},
      {"setcert",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         if (argument) TypedFromMarkup(argument);
         argument = Trimmed(argument);
         std::string path;
         if (argument) {
           // Kept whole, so the next start finds it from any folder.
           path = argument;
           const char* home = getenv("HOME");
           if (path.rfind("~/", 0) == 0 && home && *home) path = home + path.substr(1);
           std::error_code ec;
           path = std::filesystem::absolute(path, ec).string();
           std::string reason;
           if (path.size() >= sizeof m.settings_.tlsCert)
             reason = "the path is too long";
           else
             CheckClientCertificate(path.c_str(), &reason);
           if (!reason.empty()) {
             m.AddLine((Bold("Client certificate refused:") + " " + SafeText(path.c_str()) + ": " + reason).c_str());
             return;
           }
         }
         std::snprintf(m.settings_.tlsCert, sizeof m.settings_.tlsCert, "%s", path.c_str());
         m.store_.SetString("TLSCERT", m.settings_.tlsCert);
         m.AddLine(SettingLine(kCertLabel, path.empty() ? "(none)" : SafeText(path.c_str())).c_str());
       },
       "/setcert [file]         the client certificate for TLS"},
      {"setautoconnect",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         if (!m.TakeOnOff(Trimmed(argument), &m.settings_.autoconnect, "AUTOCONNECT", "Auto-connect on or off?",
                          kSetAutoConnectUsage))
           return;
         m.AddLine(SettingLine(kAutoConnectLabel, m.settings_.autoconnect ? "on" : "off").c_str());
       },
       kSetAutoConnectUsage},
      {"setlogging",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         argument = Trimmed(argument);
         if (!m.TakeOnOff(argument, &m.settings_.logging, "LOGGING", "Logging on or off?", kSetLoggingUsage)) return;
         if (argument) m.FollowLogging();
         m.ShowLogging();
       },
       kSetLoggingUsage},
      {"setnotify",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         if (!m.TakeOnOff(Trimmed(argument), &m.settings_.notify, "NOTIFY", "Notifications on or off?",
                          kSetNotifyUsage))
           return;
         SetDesktopNotices(m.settings_.notify != 0);
         m.AddLine(SettingLine(kNotifyLabel, m.settings_.notify ? "on" : "off").c_str());
       },
       kSetNotifyUsage},
      {"settimestamps",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         argument = Trimmed(argument);
         if (argument) {
           const std::optional<uint32> stamps = StampsFromWord(argument);
           if (!stamps) {
             m.AddLine((Bold("Time stamps on, off or with seconds?") + " " + SlantCode() + "usage: " + kSetStampsUsage)
                           .c_str());
             return;
           }
           m.settings_.timestamps = *stamps;
           m.store_.SetString("TIMESTAMPS", StampsWord(*stamps));
           m.ApplyStamps();
         }
         m.AddLine(SettingLine(kStampsLabel, StampsWord(m.settings_.timestamps)).c_str());
       },
       kSetStampsUsage},
      {"setautojoin",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         // Kept as one JOIN takes it; alone it clears the list.
         const std::vector<std::string> lines =
             JoinLines(ParseChannelList(argument ? argument : ""), 5 + sizeof m.settings_.autojoin - 1);
         std::snprintf(m.settings_.autojoin, sizeof m.settings_.autojoin, "%s",
                       lines.empty() ? "" : lines[0].c_str() + 5);
         m.store_.SetString("AUTOJOIN", m.settings_.autojoin);
         char line[QELVO_LINE_BYTES];
         FormatLine(line, sizeof line, "%s",
                    SettingLine(kAutoJoinLabel, m.settings_.autojoin[0] ? m.settings_.autojoin : "(none)").c_str());
         m.AddLine(line);
       },
       "/setautojoin [#a,#b [keys]]  channels joined after each sign-on"},
      {"sethighlights",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         // Alone it clears the words.
         const std::string words = JoinHighlights(SplitHighlights(argument ? argument : ""));
         std::snprintf(m.settings_.highlights, sizeof m.settings_.highlights, "%s", words.c_str());
         m.store_.SetString("HIGHLIGHTS", m.settings_.highlights);
         m.router_.MentionWordsChanged();
         m.ShowHighlights();
       },
       "/sethighlights [words]  words that mark a line as calling you"},
      {"setsendburst",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         if (!m.TakeNumber(argument, QELVO_SENDBURST_MIN, QELVO_SENDBURST_MAX, &m.settings_.sendBurst, "SENDBURST",
                           kSetSendBurstUsage))
           return;
         if (argument) m.ApplyPacing();
         m.ShowPacing();
       },
       kSetSendBurstUsage},
      {"setsendinterval",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         if (!m.TakeNumber(argument, 0, QELVO_SENDINTERVAL_MAX, &m.settings_.sendInterval, "SENDINTERVAL",
                           kSetSendIntervalUsage))
           return;
         if (argument) m.ApplyPacing();
         m.ShowPacing();
       },
       kSetSendIntervalUsage},
      {"setlayout",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         argument = Trimmed(argument);
         if (argument) {
           const std::optional<uint32> layout = LayoutFromWord(argument);
           if (!layout) {
             m.AddLine((Bold("Windows or tabs?") + " " + SlantCode() + "usage: " + kSetLayoutUsage).c_str());
             return;
           }
           m.settings_.layout = *layout;
           m.store_.SetString("LAYOUT", LayoutWord(*layout));
         }
         m.AddLine(SettingLine(kLayoutLabel, LayoutWord(m.settings_.layout)).c_str());
         // The windows are made for one layout: another one needs a new start.
         if (argument) m.AddLine((SlantCode() + "Qelvo shows it from the next start").c_str());
       },
       kSetLayoutUsage},
      {"setscrollback",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         if (!m.TakeNumber(argument, QELVO_SCROLLBACK_MIN, QELVO_SCROLLBACK_MAX, &m.settings_.scrollback, "SCROLLBACK",
                           kSetScrollbackUsage))
           return;
         if (argument) m.ApplyScrollback();
         m.ShowScrollback();
       },
       kSetScrollbackUsage},
      {"settings", [](Qelvo_MsgWin& w, char*, CommandTable) { serverWindow(w).ShowSettings(); },
       "/settings               show every setting"},
      {"connect", [](Qelvo_MsgWin& w, char*, CommandTable) { serverWindow(w).Connect(); },
       "/connect                connect and register with the server"},
      {"lag", [](Qelvo_MsgWin& w, char*, CommandTable) { serverWindow(w).ShowLag(); },
       "/lag                    the round trip of the last PING to the server"},
      {"server",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         MainWindow& m = serverWindow(w);
         // host [port] [tls], the port 6667 in the clear or 6697 over TLS unless given.
         std::vector<std::string> words;
         for (const char* at = argument ? argument : ""; *at;) {
           at += strspn(at, " ");
           const size_t length = strcspn(at, " ");
           if (length) words.emplace_back(at, length);
           at += length;
         }
         bool tls = false;
         int32 port = 0;
         bool bad = words.empty() || words.size() > 3;
         for (size_t i = 1; i < words.size() && !bad; ++i) {
           const std::string& word = words[i];
           if (SameCommandWord(word.c_str(), "tls")) {
             bad = tls;
             tls = true;
           } else if (!port && i == 1 && word.size() <= 5 && word.find_first_not_of("0123456789") == std::string::npos) {
             port = std::atoi(word.c_str());
             bad = port < 1 || port > 65535;
           } else {
             bad = true;
           }
         }
         if (bad) {
           m.AddLine((Bold("Not connected:") + " " + SlantCode() + "usage: " + kServerUsage).c_str());
           return;
         }
         if (!port) port = tls ? QELVO_TLS_PORT : QELVO_PLAIN_PORT;
         m.SetText(kIrcServer.key, m.settings_.ircserver, words[0].c_str());
         m.settings_.port = port;
         m.store_.SetInt("PORT", port);
         m.settings_.tls = tls ? 1 : 0;
         m.store_.SetUInt32("TLS", m.settings_.tls);
         m.ShowTextSetting(kIrcServer.label, m.settings_.ircserver);
         m.ShowPort();
         m.AddLine(SettingLine(kTlsLabel, tls ? "on" : "off").c_str());
         m.Connect();
       },
       kServerUsage},
      {"reconnect", [](Qelvo_MsgWin& w, char*, CommandTable) { serverWindow(w).Connect(); },
       "/reconnect              connect again now, without waiting"},
      {"disconnect",
       [](Qelvo_MsgWin& w, char*, CommandTable) {
         MainWindow& m = serverWindow(w);
         const bool retrying = m.wantLink_ && !m.IsLinkUp();
         m.StopRetries();
         if (m.IsLinkUp()) {
           // The server closes the link after our QUIT; the quit check if not.
           m.SendTyped(QELVO_QUIT_LINE);
           return;
         }
         // An attempt under way ends too.
         m.link_.Disconnect();
         m.AddLine(retrying ? (Bold("Not reconnecting")).c_str() : QELVO_NOT_CONNECTED);
       },
       "/disconnect             leave the server and stop reconnecting"},
  };
  RunCommand(kServer, command, argument);
}

// What the server tells about itself that the link must follow:
// :me!user@host JOIN #chan -- the prefix the server relays our lines behind.
void MainWindow::NoteServerWords(const BMessage* event) {
  int32 type = -1;
  const char* raw = nullptr;
  if (event->FindInt32(QELVO_TYPE, &type) != B_OK || type != QV_JOIN) return;
  if (event->FindString(QELVO_RAW, &raw) != B_OK || !raw) return;
  const std::optional<IrcMessage> parsed = ParseIrcMessage(raw);
  if (!parsed) return;
  const IrcSource source = SplitIrcSource(parsed->source);
  if (source.user.empty() || source.host.empty() ||
      !FoldEquals(router_.Features().caseMapping, source.nick, router_.OwnNick()))
    return;
  link_.SetRelayPrefix(parsed->source.size() + 2);
}

// :srv 005 me ... UTF8ONLY LINELEN=2048 NICKLEN=30 ... :are supported
void MainWindow::FollowFeatures() {
  followedFeatures_ = router_.FeaturesVersion();
  const ServerFeatures& features = router_.Features();
  if (settings_.logging) FollowLogNetwork();
  // This window's own commands (/join) read them as every window does.
  features_ = features;
  link_.SetRelayedLineMax(features.lineLen);
  if (features.utf8Only && !link_.Utf8Only()) {
    link_.SetUtf8Only();
    AddLine("This server takes only UTF-8 (UTF8ONLY): text goes out as UTF-8 on this connection");
  }
  if (features.nickLen != followedNickLen_) {
    followedNickLen_ = features.nickLen;
    CheckNickLength();
  }
}

void MainWindow::CheckNickLength() {
  const size_t most = router_.Features().nickLen;
  if (most == 0 || std::strlen(settings_.nick) <= most) return;
  const std::string note = Bold("Note:") + " this server takes nicknames of up to " +
                           std::to_string(most) + " bytes (NICKLEN); it may cut or refuse yours";
  AddLine(note.c_str());
}

void MainWindow::DispatchMessage(BMessage* message, BHandler* handler) {
  switch (message->what) {
    case QeRC:
    case QeAR:
    case QeDC:
      // A reader of an older connection may still have had one in flight.
      if (!link_.IsCurrent(message)) return;
      break;
    default:
      break;
  }
  switch (message->what) {
    case QeRC:
      if (TakeOwnPong(message)) break;
      NoteServerWords(message);
      NoteLinkWords(message);
      NoteAway(message);
      if (SignOnTakes(message)) break;
      if (IsIgnored(message)) break;
      router_.MessageReceived(message);
      if (router_.FeaturesVersion() != followedFeatures_) FollowFeatures();
      break;
    case QeNW:
    case QeQT:
    case QeRW:
    case QeLW:
      router_.MessageReceived(message);
      break;
    case QeOC:
      ShowOrJoinChannel(message);
      break;
    case QeAR:
    case QeDC:
    case QeSM:
    case QeCO:
    case kQuitCheck:
    case kCapWaitEnded:
    case kLinkCheck:
    case kCtcpSummary:
    case kRetry:
    case kAutoConnect:
    case QELVO_IGNORE_REQUEST:
    case SecretWorker::kAnswer:
    case kLogTrouble:
      MessageReceived(message);
      break;
    default:
      Qelvo_MsgWin::DispatchMessage(message, handler);
  }
}

void MainWindow::ShowRouted(BMessage* event) {
  // The router runs on this thread: the line is shown where it was routed.
  event->what = QeRC;
  MessageReceived(event);
}

void MainWindow::MessageReceived(BMessage* message) {
  switch (message->what) {
    case QeDC:
      LoseConnection();
      break;
    case QeCO:
      FinishConnect(message);
      break;
    case kQuitCheck: {
      // The server has not closed after our QUIT: close it ourselves, unless
      // that connection has gone meanwhile (and maybe another opened).
      int32 generation = 0;
      if (message->FindInt32(kQuitGeneration, &generation) == B_OK && generation != 0 &&
          generation == out_->Generation())
        LoseConnection();
      break;
    }
    case kAutoConnect:
      Connect();
      break;
    case SecretWorker::kAnswer:
      RecordSecret(message);
      break;
    case kLogTrouble: {
      const char* trouble = nullptr;
      if (message->FindString(QELVO_MSG, &trouble) == B_OK) AddLine(SafeText(trouble).c_str());
      break;
    }
    case kRetry: {
      int32 id = 0;
      if (message->FindInt32(kRetryId, &id) != B_OK || id != retryTimer_ || !wantLink_ || IsLinkUp()) break;
      stsUpgraded_ = false;
      ConnectOn(settings_.port, settings_.tls != 0);
      break;
    }
    case kCapWaitEnded: {
      int32 generation = 0;
      if (message->FindInt32(kSignOnGeneration, &generation) == B_OK && generation != 0 &&
          generation == out_->Generation())
        ApplySignOn(signOn_.WaitEnded());
      break;
    }
    case kLinkCheck: {
      int32 generation = 0;
      if (message->FindInt32(kLinkGeneration, &generation) == B_OK) CheckLink(generation);
      break;
    }
    case kCtcpSummary: {
      int32 generation = 0;
      if (message->FindInt32(kLinkGeneration, &generation) != B_OK || generation != out_->Generation()) break;
      const CtcpGuard::Burst burst = ctcpGuard_.TakeBurst();
      if (burst.ignored > 0) AddLine((Bold("CTCP flood:") + " " + CtcpGuard::SummaryLine(burst)).c_str());
      break;
    }
    case QeAR:
      AutomaticReply(message);
      break;
    case QeSM:
      if (KeepsNick(message)) break;
      SendRequest(message);
      CloseParted(message);
      break;
    case QELVO_IGNORE_REQUEST:
      ChangeIgnores(message);
      break;
    // ERROR :Closing Link ..., NOTICE AUTH :*** ...: lines with no sender
    // fit no format, so they are shown as they came.
    case QeRC: {
      QvEventFields f(*message);
      const bool reply = f.type == QV_FAIL || f.type == QV_WARN || f.type == QV_NOTE;
      if (!f.sender && f.raw && !reply) {
        EventLines lines(this, message);
        // As it came, but for its tags.
        const char* shown = f.raw;
        if (*shown == '@') {
          shown += strcspn(shown, " ");
          shown += strspn(shown, " ");
        }
        AddLine(shown);
        break;
      }
      Qelvo_MsgWin::MessageReceived(message);
      break;
    }
    default:
      Qelvo_MsgWin::MessageReceived(message);
  }
}

// A click on a channel name: its window to the front, or a JOIN as if typed
// in the window clicked in.
void MainWindow::ShowOrJoinChannel(BMessage* message) {
  const char* name = nullptr;
  if (message->FindString(QELVO_MSG, &name) != B_OK || !name || !*name) return;
  if (router_.ShowWindow(name)) return;
  const std::string channel(name, strcspn(name, " ,\a"));
  if (channel.empty() || !router_.IsChannel(channel.c_str())) return;
  BMessage join(QeSM);
  join.AddInt32(QELVO_TYPE, QV_OTHER);
  join.AddString(QELVO_RAW, ("JOIN " + channel).c_str());
  void* from = nullptr;
  if (message->FindPointer(QELVO_WINTARGET, &from) == B_OK) join.AddPointer(QELVO_WINTARGET, from);
  SendRequest(&join);
}

void MainWindow::LoseConnection() {
  SetTitle(QELVO_NOT_CONNECTED);
  link_.Disconnect();
  ShowDiscarded();
  router_.ResetConnection();
  away_ = false;
  awayText_.clear();
  signOn_ = SignOn();
  routerCaps_ = CapSet();
  AddLine(Bold("Disconnected").c_str());
  // Who is in a channel is known again from the next link's names.
  for (int32 i = 0; QvRoutedWindow* w = router_.WindowAt(i); ++i)
    if (dynamic_cast<Qelvo_ChanWin*>(w)) w->PostMessage(QELVO_MEMBERS_GONE);
  const std::string error = std::move(lastError_);
  lastError_.clear();
  if (wantLink_) ScheduleRetry(error.empty() ? "the connection was lost" : "the server closed the link: " + error);
}

void MainWindow::ScheduleRetry(const std::string& reason) {
  if (!windowsTold_) {
    windowsTold_ = true;
    TellWindows("Disconnected \u2014 reconnecting");
  }
  ++retryAttempt_;
  const bigtime_t wait = ReconnectDelay(retryAttempt_, Jitter(), retryScale_);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(wait) / 1e6);
  char line[QELVO_LINE_BYTES];
  FormatLine(line, sizeof line, "%s",
             (Bold("Reconnecting") + " (attempt " + std::to_string(retryAttempt_) + ") in " + seconds +
              " s: " + reason)
                 .c_str());
  AddLine(line);
  BMessage retry(kRetry);
  retry.AddInt32(kRetryId, ++retryTimer_);
  PostDelayed(&retry, wait);
}

void MainWindow::StopRetries() {
  wantLink_ = false;
  retryAttempt_ = 0;
  ++retryTimer_;
}

void MainWindow::TellWindows(const char* line) {
  for (int32 i = 0; QvRoutedWindow* w = router_.WindowAt(i); ++i) {
    BMessage told(QeEC);
    told.AddString(QELVO_MSG, line);
    w->PostMessage(&told);
  }
}

void MainWindow::QuitOpenLink() {
  if (!IsLinkUp()) return;
  SendTyped(QELVO_QUIT_LINE);
  // As at the close: the server reads the QUIT before the link is closed.
  link_.Flush(1000000);
  snooze(50000);
}

// ERROR :Closing link: (x@y) [K-lined: reason] -- why the next link ends;
// :srv 001 me :Welcome -- registered, the channels are taken back.
void MainWindow::NoteLinkWords(const BMessage* event) {
  int32 type = -1;
  const char* raw = nullptr;
  if (event->FindInt32(QELVO_TYPE, &type) != B_OK) return;
  if (type == QV_MODE) NoteModeKey(event);
  if (type != QV_OTHER || event->FindString(QELVO_RAW, &raw) != B_OK || !raw) return;
  const std::optional<IrcMessage> parsed = ParseIrcMessage(raw);
  if (!parsed) return;
  if (parsed->command == "ERROR") {
    lastError_ = parsed->params.empty() ? "" : parsed->params.back();
    if (wantLink_ && IsBanError(lastError_)) {
      StopRetries();
      AddLine((Bold("Not reconnecting:") + " the server bans this client").c_str());
    }
    return;
  }
  if (parsed->command != "001") return;
  retryAttempt_ = 0;
  if (windowsTold_) {
    windowsTold_ = false;
    TellWindows("Reconnected");
  }
  if (rejoinDue_) Rejoin();
  rejoinDue_ = false;
}

void MainWindow::Rejoin() {
  std::vector<ChannelKey> channels = OpenChannels();
  // The channels to join at every sign-on, but for those open already.
  const CaseMapping mapping = router_.Features().caseMapping;
  for (const ChannelKey& wanted : ParseChannelList(settings_.autojoin)) {
    const bool open = std::any_of(channels.begin(), channels.end(),
                                  [&](const ChannelKey& c) { return FoldEquals(mapping, c.channel, wanted.channel); });
    if (!open) channels.push_back(wanted);
  }
  // Nor those that kicked us: their windows stay, as the user left them.
  channels.erase(std::remove_if(channels.begin(), channels.end(),
                                [&](const ChannelKey& c) { return router_.WasKickedFrom(c.channel.c_str()); }),
                 channels.end());
  for (const std::string& line : JoinLines(channels)) SendTyped(line.c_str());
}

std::vector<ChannelKey> MainWindow::OpenChannels() {
  std::vector<ChannelKey> channels;
  for (int32 i = 0; QvRoutedWindow* w = router_.WindowAt(i); ++i) {
    if (!dynamic_cast<Qelvo_ChanWin*>(w)) continue;
    char target[QV_TARGET_BYTES];
    w->CopyTarget(target, sizeof target);
    if (!router_.IsChannel(target)) continue;
    const auto key = channelKeys_.find(FoldName(router_.Features().caseMapping, target));
    channels.push_back({target, key == channelKeys_.end() ? "" : key->second});
  }
  // The registry is newest first.
  std::reverse(channels.begin(), channels.end());
  return channels;
}

// JOIN #a,#b key1,key2 -- the keys go with the first channels in turn.
void MainWindow::NoteJoinKeys(const char* line) {
  const std::optional<IrcMessage> parsed = line ? ParseIrcMessage(line) : std::nullopt;
  if (!parsed || strcasecmp(parsed->command.c_str(), "JOIN") != 0 || parsed->params.size() < 2) return;
  const std::vector<std::string> names = SplitCommas(parsed->params[0]), keys = SplitCommas(parsed->params[1]);
  for (size_t i = 0; i < names.size() && i < keys.size(); ++i)
    if (!keys[i].empty()) channelKeys_[FoldName(router_.Features().caseMapping, names[i])] = keys[i];
}

// :op!user@host MODE #chan +k key (or -k)
void MainWindow::NoteModeKey(const BMessage* event) {
  QvEventFields f(*event);
  if (!f.receiver || !f.msg || !router_.IsChannel(f.receiver)) return;
  const std::string channel = FoldName(router_.Features().caseMapping, f.receiver);
  for (const ModeChange& change : ReadModeChanges(f.msg, router_.Features())) {
    if (change.mode != 'k') continue;
    // "*" is what some servers show instead of the key to those who may not see it.
    if (!change.plus)
      channelKeys_.erase(channel);
    else if (!change.argument.empty() && change.argument != "*")
      channelKeys_[channel] = std::string(change.argument);
  }
}

bool MainWindow::SendTyped(const char* line) {
  if (!out_->Send(line)) return false;
  NoteWaiting(nullptr);
  router_.NoteSentLine(line);
  NoteJoinKeys(line);
  NoteAwayLine(line);
  if (IsQuitLine(line)) {
    StopRetries();
    ArmQuitCheck();
  }
  return true;
}

void MainWindow::ArmQuitCheck() {
  BMessage check(kQuitCheck);
  check.AddInt32(kQuitGeneration, out_->Generation());
  PostDelayed(&check, kQuitGrace);
}

void MainWindow::SendRequest(BMessage* request) {
  QvEventFields f(*request);
  const char* echo = nullptr;
  request->FindString(QELVO_ECHO, &echo);
  char shown[QELVO_LINE_BYTES];
  if (!IsLinkUp()) {
    FormatLine(shown, sizeof shown, "%s", NotConnected().c_str());
  } else if (out_->SendMessage(request)) {
    void* typedIn = nullptr;
    request->FindPointer(QELVO_WINTARGET, &typedIn);
    NoteWaiting(typedIn);
    // Whoever the user writes to may open windows freely.
    router_.NoteSentLine(f.raw, static_cast<QvRoutedWindow*>(typedIn));
    NoteJoinKeys(f.raw);
    NoteAwayLine(f.raw);
    const bool raw = f.type != QV_PRIVMSG && f.type != QV_NOTICE;
    if (raw && IsQuitLine(f.raw)) {
      StopRetries();
      ArmQuitCheck();
    }
    if (!echo) return;
    // With echo-message the server's echo shows the message, once it is sent.
    if (router_.CapEnabled("echo-message") && IsMessageLine(f.raw)) return;
    bool action = false;
    const char* ownNick = nullptr;  // as the echo shows the user
    request->FindString(QELVO_ECHO_NICK, &ownNick);
    const std::string nick = router_.OwnNick();
    if (request->FindBool(QELVO_ECHO_ACTION, &action) == B_OK && action) {
      FormatLine(shown, sizeof shown, "%s", (ColorCode('1') + "* <" + nick + ">\t" + echo + PlainCode()).c_str());
      ownNick = nick.c_str();
    } else {
      FormatLine(shown, sizeof shown, "%s", echo);
    }
    // To a target whose window is open: there, as that window shows it.
    const char* to = nullptr;
    if (request->FindString(QELVO_ECHO_TO, &to) == B_OK)
      if (QvRoutedWindow* w = OpenWindowOf(to)) {
        const char* there = nullptr;
        if (request->FindString(QELVO_ECHO_THERE, &there) == B_OK && there)
          FormatLine(shown, sizeof shown, "%s", there);
        AnswerWindow(w, shown, ownNick);
        return;
      }
    AnswerWindow(typedIn, shown, ownNick);
    return;
  } else {
    FormatLine(shown, sizeof shown, "%s", NotReading(f.raw ? f.raw : "").c_str());
  }

  // The window that typed the line: alive while the router holds it, and
  // it holds a window at least until the window's own later QeRW is handled.
  void* from = nullptr;
  request->FindPointer(QELVO_WINTARGET, &from);
  AnswerWindow(from, shown);
}

void MainWindow::AnswerWindow(const void* from, const char* shown, const char* ownNick) {
  if (!from || from == static_cast<QvRoutedWindow*>(this)) {
    if (ownNick)
      AddOwnLine(shown, ownNick);
    else
      AddLine(shown);
    return;
  }
  for (int32 i = 0; QvRoutedWindow* w = router_.WindowAt(i); ++i) {
    if (w != from) continue;
    BMessage answer(QeEC);
    answer.AddString(QELVO_MSG, shown);
    QvAddString(&answer, QELVO_ECHO_NICK, ownNick);
    w->PostMessage(&answer);
    return;
  }
}

QvRoutedWindow* MainWindow::OpenWindowOf(const char* target) {
  if (!target || !*target) return nullptr;
  for (int32 i = 0; QvRoutedWindow* w = router_.WindowAt(i); ++i)
    if (!w->IsClosing() && w->TargetEquals(target, router_.Features().caseMapping)) return w;
  return nullptr;
}

bool MainWindow::KeepsNick(BMessage* request) {
  const char* nick = nullptr;
  if (request->FindString(QELVO_KEEP_NICK, &nick) != B_OK || !nick) return false;
  SetText(kNick.key, settings_.nick, nick);
  void* from = nullptr;
  request->FindPointer(QELVO_WINTARGET, &from);
  AnswerWindow(from, SettingLine(kNick.label, settings_.nick).c_str());
  CheckNickLength();
  return !IsLinkUp();
}

void MainWindow::CloseParted(BMessage* request) {
  const char* channel = nullptr;
  if (request->FindString(QELVO_PART_CLOSES, &channel) != B_OK) return;
  if (QvRoutedWindow* w = OpenWindowOf(channel)) w->PostMessage(QELVO_CLOSE_PARTED);
}

void MainWindow::NoteAwayLine(const char* line) {
  // AWAY :text, or AWAY alone (back).
  if (!line || strncasecmp(line, "AWAY", 4) != 0 || (line[4] != '\0' && line[4] != ' ')) return;
  const char* text = line + 4;
  text += strspn(text, " ");
  if (*text == ':') ++text;
  awaySent_ = text;
}

// :srv 306 me :You have been marked as being away; :srv 305 me :... no longer
void MainWindow::NoteAway(const BMessage* event) {
  const char* raw = nullptr;
  if (event->FindString(QELVO_RAW, &raw) != B_OK || !raw || (!strstr(raw, " 305 ") && !strstr(raw, " 306 "))) return;
  const std::optional<IrcMessage> parsed = ParseIrcMessage(raw);
  if (!parsed || (parsed->command != "305" && parsed->command != "306")) return;
  away_ = parsed->command == "306";
  awayText_ = away_ ? awaySent_ : "";
}

void MainWindow::ShowAway() {
  const std::string state = !away_ ? "not away" : awayText_.empty() ? "away" : SafeText(awayText_.c_str());
  AddLine(SettingLine(kAwayLabel, state).c_str());
}

bool MainWindow::SendAnswer(const std::string& line) {
  // Whole or not at all: an answer cut short would be a wrong answer. The
  // length that counts is the one the writer puts on the wire.
  std::string scratch;
  char wire[QELVO_SEND_LINE_SIZE];
  char out[QELVO_SEND_LINE_SIZE];
  const int32 length = WireLineFromRaw(line.c_str(), link_.GetEncoding(), &scratch, wire, out);
  if (length - 2 > kAnswerMax || line.size() > static_cast<size_t>(QELVO_SEND_TEXT_MAX)) return false;
  return out_->Send(line.c_str(), Qelvo::SendKind::kAutomatic);
}

void MainWindow::AutomaticReply(BMessage* event) {
  // No answer, and no ACTION shown, for a sender the user ignores.
  if (IsIgnored(event)) return;
  QvEventFields f(*event);
  // PING :token; 'PING token' without ':' leaves the token where a receiver
  // would be, a bare PING has an empty one. It goes back as one parameter.
  if (f.type == QV_PING) {
    const char* token = f.msg ? f.msg : f.receiver ? f.receiver : "";
    std::string line = "PONG ";
    if (token[0] == '\0' || token[0] == ':' || strchr(token, ' ')) line += ':';
    SendAnswer(line + token);
    return;
  }
  // :nick!user@host PRIVMSG <target> :\x01VERSION\x01 (PING, CLIENTINFO; an
  // ACTION is passed on to the router)
  if (f.type != QV_CTCP) return;
  if (!QvRequire(f, {{"sender", f.sender}, {"request", f.msg && *f.msg ? f.msg : nullptr}},
                 "server window: CTCP"))
    return;
  const char* request = f.msg + 1;
  // Our own request, echoed (echo-message): nothing to answer.
  const bool own = strcasecmp(f.sender, router_.OwnNick().c_str()) == 0;
  // A sender that is no one word would make the NOTICE target something else.
  const bool target = f.sender[0] != '\0' && f.sender[0] != ':';
  // The request ends at its closing 0x01, or at the end of the line.
  const std::string body(request, strcspn(request, "\x01"));
  const std::string notice = std::string("NOTICE ") + f.sender + " :\x01";
  if (strncmp(request, "ACTION ", 7) == 0) {
    BMessage action(QeRC);
    action.AddInt32(QELVO_TYPE, QV_ACTION);
    action.AddString(QELVO_MSG, request + 7);
    action.AddString(QELVO_SENDER, f.sender);
    QvAddString(&action, QELVO_RECEIVER, f.receiver);
    CopyTagFields(*event, &action);
    messenger_.SendMessage(&action);
  } else if (!target || own) {
    return;
  } else if (body == "PING" || body.compare(0, 5, "PING ") == 0) {
    // The same word back with the argument as it came: the asker takes
    // its lag from it.
    const std::string argument = body.size() > 5 ? body.substr(5) : "";
    SendCtcpAnswer(f.sender, notice + (argument.empty() ? "PING" : "PING " + argument) + "\x01");
  } else if (strncmp(request, "CLIENTINFO", 10) == 0) {
    SendCtcpAnswer(f.sender, notice + "CLIENTINFO " + kCtcpCommands + "\x01");
  } else if (strncmp(request, "VERSION", 7) == 0) {
    SendCtcpAnswer(f.sender, notice + "VERSION " + QELVO_VERSION + " " + settings_.contact + "\x01");
  }
}

void MainWindow::EndCtcpBurst() {
  BMessage summary(kCtcpSummary);
  summary.AddInt32(kLinkGeneration, out_->Generation());
  PostMessage(&summary);
}

void MainWindow::SendCtcpAnswer(const char* sender, const std::string& line) {
  const bigtime_t now = system_time();
  switch (ctcpGuard_.Request(now, sender)) {
    case CtcpGuard::Verdict::kAnswer:
      SendAnswer(line);
      return;
    case CtcpGuard::Verdict::kIgnoredFirst: {
      // Told once the window reopens: by then this burst is over.
      BMessage summary(kCtcpSummary);
      summary.AddInt32(kLinkGeneration, out_->Generation());
      PostDelayed(&summary, ctcpGuard_.SummaryDue() - now);
      return;
    }
    case CtcpGuard::Verdict::kIgnored:
      return;
  }
}

bool MainWindow::IsIgnored(const BMessage* event) const {
  if (ignores_.Empty()) return false;
  QvEventFields f(*event);
  if (f.type != QV_PRIVMSG && f.type != QV_NOTICE && f.type != QV_CTCP && f.type != QV_ACTION &&
      f.type != QV_INVITE)
    return false;
  const std::optional<IrcMessage> parsed = f.raw ? ParseIrcMessage(f.raw) : std::nullopt;
  if (!parsed || parsed->source.empty()) return false;
  const IrcSource source = SplitIrcSource(parsed->source);
  // :irc.example.org NOTICE ...: a source without user and host is a server.
  if (source.user.empty() && source.host.empty()) return false;
  const CaseMapping mapping = router_.Features().caseMapping;
  if (FoldEquals(mapping, source.nick, router_.OwnNick())) return false;
  return ignores_.Matches(source.nick, source.user, source.host, mapping);
}

std::vector<std::string> MainWindow::IgnoreLines(bool inSettings) const {
  // In the settings block as its other lines: the label, a tab, the value.
  const std::string label = Bold("Ignoring:") + (inSettings ? "\t" : " ");
  if (ignores_.Empty()) return {inSettings ? label + "(nobody)" : "Ignoring nobody"};
  // Lines of a few hundred bytes: the list may hold a couple of thousand.
  constexpr size_t kMasksALine = 400;
  std::vector<std::string> lines;
  std::string masks;
  for (const std::string& mask : ignores_.Masks()) {
    if (!masks.empty() && masks.size() + 1 + mask.size() > kMasksALine) {
      lines.push_back(label + masks);
      masks.clear();
    }
    if (!masks.empty()) masks += ' ';
    masks += SafeText(mask.c_str());
  }
  lines.push_back(label + masks);
  return lines;
}

void MainWindow::ChangeIgnores(BMessage* request) {
  int32 op = QELVO_IGNORE_LIST;
  const char* words = nullptr;
  void* from = nullptr;
  request->FindInt32(QELVO_IGNORE_OP, &op);
  request->FindString(QELVO_MSG, &words);
  request->FindPointer(QELVO_WINTARGET, &from);
  if (op == QELVO_IGNORE_LIST || !words) {
    for (const std::string& line : IgnoreLines(false)) AnswerWindow(from, line.c_str());
    return;
  }
  const CaseMapping mapping = router_.Features().caseMapping;
  bool changed = false;
  // Each word a mask: "/ignore ann bob" ignores both.
  for (const char* at = words; *at;) {
    at += strspn(at, " ");
    const size_t length = strcspn(at, " ");
    if (length == 0) break;
    const std::string_view word(at, length);
    at += length;
    const IgnoreList::Answer answer =
        op == QELVO_IGNORE_ADD ? ignores_.Add(word, mapping) : ignores_.Remove(word, mapping);
    const std::string mask = SafeText(answer.mask.c_str());
    std::string line;
    switch (answer.change) {
      case IgnoreList::Change::kAdded:
        line = "Ignoring " + mask;
        changed = true;
        break;
      case IgnoreList::Change::kAlready:
        line = "Already ignoring " + mask;
        break;
      case IgnoreList::Change::kRemoved:
        line = "No longer ignoring " + mask;
        changed = true;
        break;
      case IgnoreList::Change::kNotThere:
        line = "Not ignoring " + mask;
        break;
      case IgnoreList::Change::kFull:
        line = Bold("Not ignored:") + " " + mask + ": the ignore list is full (" +
               std::to_string(QELVO_IGNORE_MASKS_MAX) + " masks, " + std::to_string(QELVO_IGNORE_TEXT_MAX) +
               " bytes); /unignore one first";
        break;
      case IgnoreList::Change::kBadMask:
        line = Bold(op == QELVO_IGNORE_ADD ? "Not ignored:" : "Not unignored:") + " " +
               SafeText(std::string(word).c_str()) + ": " + IgnoreMaskFaultText(answer.fault);
        break;
    }
    char shown[QELVO_LINE_BYTES];
    FormatLine(shown, sizeof shown, "%s", line.c_str());
    AnswerWindow(from, shown);
  }
  if (!changed) return;
  std::snprintf(settings_.ignore, sizeof settings_.ignore, "%s", ignores_.Text().c_str());
  store_.SetString("IGNORE", settings_.ignore);
}

void MainWindow::NoteDroppedLine() { AddLine(NotConnected().c_str()); }

void MainWindow::SaveSecret(const char* key, const char* value) {
  SecretStore* keyring = store_.Secrets();
  if (keyring == nullptr) {
    store_.SetSecret(key, value);
    NotePasswordFallback();
    return;
  }
  if (!secretWorker_) secretWorker_ = std::make_unique<SecretWorker>(keyring, BMessenger(nullptr, this));
  secretWorker_->Keep(key, value);
}

void MainWindow::RecordSecret(BMessage* message) {
  const char* key = nullptr;
  int32 answer = 0;
  if (message->FindString("key", &key) != B_OK || message->FindInt32("answer", &answer) != B_OK) return;
  // The value typed last: an answer may come after a newer one was typed,
  // whose own answer follows.
  const char* value = std::strcmp(key, "PASSWORD") == 0   ? settings_.password
                      : std::strcmp(key, "SASLPASS") == 0 ? settings_.saslPass
                                                          : nullptr;
  if (value == nullptr) return;
  auto given = static_cast<SecretAnswer>(answer);
  store_.RecordSecret(key, value, given);
  if (given == SecretAnswer::kRefused && *value)
    AddLine((Bold("Note:") + " the keyring did not keep the password; it is used until Qelvo quits, not saved")
                .c_str());
  NotePasswordFallback();
}

void MainWindow::NotePasswordFallback() {
  if (store_.TakePlainFallbackNotice())
    AddLine(
        (Bold("Note:") + " no keyring answered; the password is kept in the settings file").c_str());
}

bool MainWindow::QuitRequested() {
  // A click that came while the last alert was on its way or up was
  // answered by it: asking again would bring up a second alert after "No".
  int32 click = 0;
  if (BMessage* m = CurrentMessage(); m && m->FindInt32("click", &click) == B_OK &&
                                      click <= answeredClicks_)
    return false;
  auto* alert = new BAlert("Quit Qelvo", "Quit Qelvo?", "No", "Yes", nullptr, B_WIDTH_AS_USUAL,
                           B_INFO_ALERT);
  if (alert->Go(&answeredClicks_) != 1) return false;
  Log(LogLevel::kInfo, "Quit requested");
  StopRetries();
  // Started connected next time: the channels open now are joined then
  // (while connected only: without a link the windows say nothing of it).
  if (settings_.autoconnect && IsLinkUp()) {
    const std::vector<std::string> lines = JoinLines(OpenChannels(), 5 + sizeof settings_.autojoin - 1);
    std::snprintf(settings_.autojoin, sizeof settings_.autojoin, "%s", lines.empty() ? "" : lines[0].c_str() + 5);
    store_.SetString("AUTOJOIN", settings_.autojoin);
  }
  bool up = IsLinkUp();
  // Typed priority: automatic answers cannot crowd it out.
  if (up) out_->Send(QELVO_QUIT_LINE);
  // Lets the server read the QUIT before Disconnect: a close with unread input resets the link.
  snooze(50000);
  // Let the writer send what is queued, the QUIT line above all.
  if (up) link_.Flush(1000000);
  link_.Disconnect();

  Lock();
  ShowDiscarded();
  BMessage quit(QeQT);
  router_.MessageReceived(&quit);
  Unlock();
  if (be_app) be_app->PostMessage(B_QUIT_REQUESTED);
  Log(LogLevel::kInfo, "Quit processed");
  return true;
}

QvRoutedWindow* MainWindow::NewQueryWindow(BRect frame, const char* target) {
  auto* w = new Qelvo_MsgWin(frame, target, this, &settings_);
  w->SetScrollback(settings_.scrollback);
  return w;
}

QvRoutedWindow* MainWindow::NewChannelWindow(BRect frame, const char* target) {
  auto* w = new Qelvo_ChanWin(frame, target, this, &settings_);
  w->SetScrollback(settings_.scrollback);
  return w;
}

QvRoutedWindow* MainWindow::NewListWindow(BRect frame) { return new Qelvo_ListWin(frame, this); }
