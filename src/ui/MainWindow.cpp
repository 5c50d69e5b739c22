#include "ui/MainWindow.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/ConvertToRuns.h"
#include "core/EventNeeds.h"
#include "core/IrcMessage.h"
#include "core/Markup.h"
#include "core/QelvoEvents.h"
#include "net/WireLine.h"
#include "platform/interface/BAlert.h"
#include "platform/app/BApplication.h"
#include "platform/kernel/Log.h"
#include "settings/Charsets.h"
#include "settings/LoadQelvoSettings.h"
#include "ui/Qelvo_ChanWin.h"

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

// Posted to itself when sign-on starts; the negotiation of that connection
// is over, whatever it waited for, by the time it is handled.
constexpr uint32 kCapWaitEnded = QvFourCC("QeCW");
constexpr const char* kSignOnGeneration = "QELVO:SIGNONGEN";

bool IsQuitLine(const char* line) {
  return line && strncasecmp(line, "QUIT", 4) == 0 && (line[4] == '\0' || line[4] == ' ');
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
constexpr TextSetting kIrcServer = {"IRCSERVER", &Qelvo_Settings::ircserver, "Server:"};
constexpr TextSetting kName = {"NAME", &Qelvo_Settings::name, "Real name:"};
constexpr TextSetting kHost = {"HOST", &Qelvo_Settings::host, "Local host:"};
constexpr TextSetting kUser = {"USER", &Qelvo_Settings::user, "User:"};
constexpr TextSetting kLocalServer = {"SERVER", &Qelvo_Settings::server, "Local server:"};
constexpr TextSetting kContact = {"CONTACT", &Qelvo_Settings::contact, "Contact:"};
// /setserver has always answered with this label instead.
constexpr const char* kIrcServerSetLabel = "IRC Server:";
constexpr const char* kPortLabel = "Port:";
constexpr const char* kPasswordLabel = "Password:";
constexpr const char* kSaslUserLabel = "SASL account:";
constexpr const char* kSaslPassLabel = "SASL password:";
constexpr const char* kEncodingLabel = "Encoding:";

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

  ShowSettings();
  AddLine("");
  AddLine("Type /connect to connect to server");
  AddLine("");
  AddLine((SlantCode() + ColorCode('4') + "Read readme.Qelvo.txt for more commands").c_str());
  NotePasswordFallback();
  Qelvo_MsgWin::FrameResized(frame.Width(), frame.Height());
}

MainWindow::~MainWindow() {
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
  ShowPort();
  ShowPassword();
  ShowSasl();
  show(kName);
  AddLine("The following settings might not have to be changed.");
  AddLine("Some servers demands it, others don't");
  show(kHost);
  show(kUser);
  show(kLocalServer);
  show(kContact);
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

void MainWindow::ShowPassword() {
  AddLine(SettingLine(kPasswordLabel, settings_.password[0] ? "****" : "(none)").c_str());
}

void MainWindow::ShowSasl() {
  AddLine(SettingLine(kSaslUserLabel, settings_.saslUser[0] ? settings_.saslUser : "(none)").c_str());
  AddLine(SettingLine(kSaslPassLabel, settings_.saslPass[0] ? "****" : "(none)").c_str());
}

void MainWindow::ShowCharsetSetting() {
  AddLine(SettingLine(kEncodingLabel, CharsetLabel(settings_.charset)).c_str());
}

void MainWindow::Connect() {
  AddLine(Bold("Connecting").c_str());
  // A port the socket address cannot hold would connect elsewhere if cut.
  if (settings_.port < 1 || settings_.port > 65535) {
    AddLine(Bold("Connect failed").c_str());
    return;
  }
  // The attempt or connection before ends first: its Open reads the host.
  link_.Disconnect();
  link_.SetHost(settings_.ircserver);
  link_.SetPort(settings_.port);
  // Opened on a thread of its own: this window goes on handling what comes.
  // Until the server shows our prefix: the nick and room for the rest.
  link_.SetRelayPrefix(std::strlen(settings_.nick) + QELVO_PREFIX_GUESS_EXTRA + 2);
  link_.ConnectAsync(BMessenger(this));
}

void MainWindow::FinishConnect(BMessage* result) {
  const int32 state = link_.FinishConnect(result);
  if (state < 0) return;  // an attempt given up since
  if (state != 0) {
    AddLine(Bold("Connect failed").c_str());
    return;
  }
  char line[QELVO_LINE_BYTES];
  FormatLine(line, sizeof line, "Qelvo: %s", settings_.ircserver);
  SetTitle(line);
  StartSignOn();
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
  // The link has neither TLS nor a client certificate yet.
  config.clientCertificate = false;
  config.linkIsTls = false;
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
  for (const std::string& line : step.send) out_->Send(line.c_str());
  char shown[QELVO_LINE_BYTES];
  for (const std::string& line : step.show) {
    FormatLine(shown, sizeof shown, "%s", line.c_str());
    AddLine(shown);
  }
  // Acting on it needs TLS on the link; noted until then.
  if (step.sts)
    Log(LogLevel::kInfo, "sign-on: the server offers TLS (sts port %d, duration %lld)",
        step.sts->port ? static_cast<int>(*step.sts->port) : 0,
        step.sts->duration ? static_cast<long long>(*step.sts->duration) : -1LL);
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
         m.store_.SetPassword(m.settings_.password);
         m.ShowPassword();
         m.NotePasswordFallback();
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
         m.store_.SetSecret("SASLPASS", m.settings_.saslPass);
         m.ShowSasl();
         m.NotePasswordFallback();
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
      {"settings", [](Qelvo_MsgWin& w, char*, CommandTable) { serverWindow(w).ShowSettings(); },
       "/settings               show every setting"},
      {"connect", [](Qelvo_MsgWin& w, char*, CommandTable) { serverWindow(w).Connect(); },
       "/connect                connect and register with the server"},
  };
  RunCommand(kServer, command, argument);
}

// What the server tells about itself that the link must follow:
// :me!user@host JOIN #chan -- the prefix the server relays our lines behind;
// :srv 005 me ... UTF8ONLY ... :are supported -- write only UTF-8.
void MainWindow::NoteServerWords(const BMessage* event) {
  int32 type = -1;
  const char* raw = nullptr;
  if (event->FindInt32(QELVO_TYPE, &type) != B_OK || (type != QV_JOIN && type != QV_OTHER)) return;
  if (event->FindString(QELVO_RAW, &raw) != B_OK || !raw) return;
  if (type == QV_OTHER && std::strstr(raw, " 005 ") == nullptr) return;
  const std::optional<IrcMessage> parsed = ParseIrcMessage(raw);
  if (!parsed) return;
  if (type == QV_JOIN) {
    const IrcSource source = SplitIrcSource(parsed->source);
    if (source.user.empty() || source.host.empty() ||
        strcasecmp(source.nick.c_str(), router_.OwnNick().c_str()) != 0)
      return;
    link_.SetRelayPrefix(parsed->source.size() + 2);
    return;
  }
  if (parsed->command != "005" || link_.Utf8Only()) return;
  // The first parameter is our nick, the last the closing text.
  for (size_t i = 1; i + 1 < parsed->params.size(); ++i) {
    if (parsed->params[i] != "UTF8ONLY") continue;
    link_.SetUtf8Only();
    AddLine("This server takes only UTF-8 (UTF8ONLY): text goes out as UTF-8 on this connection");
    return;
  }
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
      NoteServerWords(message);
      if (SignOnTakes(message)) break;
      router_.MessageReceived(message);
      break;
    case QeNW:
    case QeQT:
    case QeRW:
      router_.MessageReceived(message);
      break;
    case QeAR:
    case QeDC:
    case QeSM:
    case QeCO:
    case kQuitCheck:
    case kCapWaitEnded:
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
    case kCapWaitEnded: {
      int32 generation = 0;
      if (message->FindInt32(kSignOnGeneration, &generation) == B_OK && generation != 0 &&
          generation == out_->Generation())
        ApplySignOn(signOn_.WaitEnded());
      break;
    }
    case QeAR:
      AutomaticReply(message);
      break;
    case QeSM:
      SendRequest(message);
      break;
    // ERROR :Closing Link ..., NOTICE AUTH :*** ...: lines with no sender
    // fit no format, so they are shown as they came.
    case QeRC: {
      QvEventFields f(*message);
      if (!f.sender && f.raw) {
        AddLine(f.raw);
        break;
      }
      Qelvo_MsgWin::MessageReceived(message);
      break;
    }
    default:
      Qelvo_MsgWin::MessageReceived(message);
  }
}

void MainWindow::LoseConnection() {
  SetTitle(QELVO_NOT_CONNECTED);
  link_.Disconnect();
  signOn_ = SignOn();
  AddLine(Bold("Disconnected").c_str());
}

bool MainWindow::SendTyped(const char* line) {
  if (!out_->Send(line)) return false;
  router_.NoteSentLine(line);
  if (IsQuitLine(line)) ArmQuitCheck();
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
    // Whoever the user writes to may open windows freely.
    router_.NoteSentLine(f.raw);
    const bool raw = f.type != QV_PRIVMSG && f.type != QV_NOTICE;
    if (raw && IsQuitLine(f.raw)) ArmQuitCheck();
    if (!echo) return;
    FormatLine(shown, sizeof shown, "%s", echo);
  } else {
    FormatLine(shown, sizeof shown, "%s", NotReading(f.raw ? f.raw : "").c_str());
  }

  // The window that typed the line: alive while the router holds it, and
  // it holds a window at least until the window's own later QeRW is handled.
  void* from = nullptr;
  request->FindPointer(QELVO_WINTARGET, &from);
  if (!from || from == static_cast<QvRoutedWindow*>(this)) {
    AddLine(shown);
    return;
  }
  for (int32 i = 0; QvRoutedWindow* w = router_.WindowAt(i); ++i) {
    if (w != from) continue;
    BMessage answer(QeEC);
    answer.AddString(QELVO_MSG, shown);
    w->PostMessage(&answer);
    return;
  }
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
    messenger_.SendMessage(&action);
  } else if (!target) {
    return;
  } else if (body == "PING" || body.compare(0, 5, "PING ") == 0) {
    // The same word back with the argument as it came: the asker takes
    // its lag from it.
    const std::string argument = body.size() > 5 ? body.substr(5) : "";
    SendAnswer(notice + (argument.empty() ? "PING" : "PING " + argument) + "\x01");
  } else if (strncmp(request, "CLIENTINFO", 10) == 0) {
    SendAnswer(notice + "CLIENTINFO " + kCtcpCommands + "\x01");
  } else if (strncmp(request, "VERSION", 7) == 0) {
    SendAnswer(notice + "VERSION " + QELVO_VERSION + " " + settings_.contact + "\x01");
  }
}

void MainWindow::NoteDroppedLine() { AddLine(NotConnected().c_str()); }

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
  bool up = IsLinkUp();
  // Typed priority: automatic answers cannot crowd it out.
  if (up) out_->Send(QELVO_QUIT_LINE);
  // Lets the server read the QUIT before Disconnect: a close with unread input resets the link.
  snooze(50000);
  // Let the writer send what is queued, the QUIT line above all.
  if (up) link_.Flush(1000000);
  link_.Disconnect();

  Lock();
  BMessage quit(QeQT);
  router_.MessageReceived(&quit);
  Unlock();
  if (be_app) be_app->PostMessage(B_QUIT_REQUESTED);
  Log(LogLevel::kInfo, "Quit processed");
  return true;
}

QvRoutedWindow* MainWindow::NewQueryWindow(BRect frame, const char* target) {
  return new Qelvo_MsgWin(frame, target, this, &settings_);
}

QvRoutedWindow* MainWindow::NewChannelWindow(BRect frame, const char* target) {
  return new Qelvo_ChanWin(frame, target, this, &settings_);
}
