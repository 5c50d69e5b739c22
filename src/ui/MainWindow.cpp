#include "ui/MainWindow.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ConvertToRuns.h"
#include "core/QelvoEvents.h"
#include "net/WireLine.h"
#include "platform/BAlert.h"
#include "platform/BApplication.h"
#include "settings/Charsets.h"
#include "settings/LoadQelvoSettings.h"
#include "ui/Qelvo_ChanWin.h"

namespace {

constexpr size_t kPongBytes = 512;
constexpr size_t kCtcpBytes = 1024;
constexpr const char* kCtcpCommands = "VERSION PING CLIENTINFO ACTION";

// snprintf that refuses rather than cuts: an automatic answer cut short
// would be a wrong answer. The writer sends at most QELVO_SEND_TEXT_MAX bytes.
template <size_t N>
bool Fits(char (&out)[N], const char* format, const char* a, const char* b) {
  int n = snprintf(out, N, format, a, b);
  return n >= 0 && static_cast<size_t>(n) < N && n <= QELVO_SEND_TEXT_MAX;
}

// Copies a setting into its 128-byte field, cut before a partial character.
void CopySetting(char* field, const char* value) {
  Qelvo_MsgWin::FormatLine(field, QV_TARGET_BYTES, "%s", value ? value : "");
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
  AddLine("\x06I\x06" "CF4Read readme.Qelvo.txt for more commands");
  NotePasswordFallback();
  Qelvo_MsgWin::FrameResized(frame.Width(), frame.Height());
}

MainWindow::~MainWindow() {
  messenger_ = BMessenger();
  RemoveHandler(&router_);
}

void MainWindow::ShowSettings() {
  char line[QELVO_LINE_BYTES];
  AddLine("Current settings:");
  FormatLine(line, sizeof line, "\x06" "BNickname:\x06N\t%s", settings_.nick);
  AddLine(line);
  FormatLine(line, sizeof line, "\x06" "BServer:\x06N\t%s", settings_.ircserver);
  AddLine(line);
  FormatLine(line, sizeof line, "\x06" "BPort:\x06N\t%d", settings_.port);
  AddLine(line);
  ShowPassword();
  FormatLine(line, sizeof line, "\x06" "BReal name:\x06N\t%s", settings_.name);
  AddLine(line);
  AddLine("The following settings might not have to be changed.");
  AddLine("Some servers demands it, others don't");
  FormatLine(line, sizeof line, "\x06" "BLocal host:\x06N\t%s", settings_.host);
  AddLine(line);
  FormatLine(line, sizeof line, "\x06" "BUser:\x06N\t%s", settings_.user);
  AddLine(line);
  FormatLine(line, sizeof line, "\x06" "BLocal server:\x06N\t%s", settings_.server);
  AddLine(line);
  FormatLine(line, sizeof line, "\x06" "BContact:\x06N\t%s", settings_.contact);
  AddLine(line);
  AddLine("Charset encoding used when sending/receiving text. Use whatever");
  AddLine("your friends on IRC are using. Trial and error.");
  ShowCharsetSetting();
}

void MainWindow::ShowPassword() {
  AddLine(settings_.password[0] ? "\x06" "BPassword:\x06N\t****" : "\x06" "BPassword:\x06N\t(none)");
}

void MainWindow::ShowCharsetSetting() { AddLine(CharsetLabel(settings_.charset)); }

void MainWindow::Connect() {
  AddLine("\x06" "BConnecting\x06N");
  // A port the socket address cannot hold would connect elsewhere if cut.
  if (settings_.port < 1 || settings_.port > 65535) {
    AddLine("\x06" "BConnect failed\x06N");
    return;
  }
  link_.SetHost(settings_.ircserver);
  link_.SetPort(settings_.port);
  if (link_.Connect() != 0) {
    AddLine("\x06" "BConnect failed\x06N");
    return;
  }
  char line[QELVO_LINE_BYTES];
  FormatLine(line, sizeof line, "Qelvo: %s", settings_.ircserver);
  SetTitle(line);
  if (settings_.password[0] != '\0') {
    FormatLine(line, sizeof line, "PASS %s", settings_.password);
    link_.Send(line);
  }
  FormatLine(line, sizeof line, "NICK %s", settings_.nick);
  link_.Send(line);
  FormatLine(line, sizeof line, "USER %s %s %s :%s", settings_.user, settings_.host,
             settings_.server, settings_.name);
  link_.Send(line);
  FormatLine(line, sizeof line, "MODE %s +i", settings_.nick);
  link_.Send(line);
}

void MainWindow::SetText(const char* key, char* field, const char* argument) {
  if (!argument) return;
  CopySetting(field, argument);
  store_.SetString(key, field);
}

void MainWindow::ProcessInput(char* command, char* argument) {
  char line[QELVO_LINE_BYTES];
  if (!command) {
    if (!argument) return;
    if (IsLinkUp()) {
      link_.Send(argument);
    }
    FormatLine(line, sizeof line, "\x06" "B\x06" "Icommand:\x06" "B %s\x06N", argument);
    AddLine(line);
    if (!IsLinkUp()) NoteDroppedLine();
    return;
  }
  struct TextSetting {
    const char* word;
    const char* key;
    char* field;
    const char* shown;
  } const texts[] = {
      {"setnick", "NICK", settings_.nick, "\x06" "BNickname:\x06N\t%s"},
      {"setserver", "IRCSERVER", settings_.ircserver, "\x06" "BIRC Server:\x06N\t%s"},
      {"setname", "NAME", settings_.name, "\x06" "BReal name:\x06N\t%s"},
      {"setmyserver", "SERVER", settings_.server, "\x06" "BLocal server:\x06N\t%s"},
      {"sethost", "HOST", settings_.host, "\x06" "BLocal host:\x06N\t%s"},
      {"setuser", "USER", settings_.user, "\x06" "BUser:\x06N\t%s"},
      {"setcontact", "CONTACT", settings_.contact, "\x06" "BContact:\x06N\t%s"},
  };
  for (const auto& t : texts) {
    if (strcasecmp(command, t.word) != 0) continue;
    SetText(t.key, t.field, argument);
    FormatLine(line, sizeof line, t.shown, t.field);
    AddLine(line);
    return;
  }
  if (strcasecmp(command, "setport") == 0) {
    if (argument) {
      // Leading digits; a number past the int32 range is kept out of range
      // (and so refused at connect) rather than wrapped into a valid port.
      errno = 0;
      long value = strtol(argument, nullptr, 10);
      if (value > INT32_MAX) value = INT32_MAX;
      if (value < INT32_MIN) value = INT32_MIN;
      settings_.port = static_cast<int32>(value);
      store_.SetInt("PORT", settings_.port);
    }
    FormatLine(line, sizeof line, "\x06" "BPort:\x06N\t%d", settings_.port);
    AddLine(line);
    return;
  }
  if (strcasecmp(command, "setpassword") == 0) {
    // Taken as typed: the style escape came from a '%'. Without an argument
    // the password is cleared, so that no PASS line is sent.
    if (argument)
      for (char* p = argument; *p; ++p)
        if (*p == QELVO_STYLE_ESCAPE) *p = '%';
    CopySetting(settings_.password, argument);
    store_.SetPassword(settings_.password);
    ShowPassword();
    NotePasswordFallback();
    return;
  }
  if (strcasecmp(command, "setencoding") == 0) {
    if (argument) {
      CharsetFromKeyword(argument, &settings_.charset);
      link_.SetEncoding(settings_.charset);
      store_.SetUInt32("CHARSET", settings_.charset);
    }
    ShowCharsetSetting();
    return;
  }
  if (strcasecmp(command, "settings") == 0) {
    ShowSettings();
    return;
  }
  if (strcasecmp(command, "connect") == 0) {
    Connect();
    return;
  }
  Qelvo_MsgWin::ProcessInput(command, argument);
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
    case QeNW:
    case QeRC:
    case QeQT:
    case QeRW:
      router_.MessageReceived(message);
      break;
    case QeAR:
    case QeDC:
    case QeSM:
      MessageReceived(message);
      break;
    case QeMM:
      message->what = QeRC;
      MessageReceived(message);
      break;
    default:
      Qelvo_MsgWin::DispatchMessage(message, handler);
  }
}

void MainWindow::MessageReceived(BMessage* message) {
  switch (message->what) {
    case QeDC:
      SetTitle(QELVO_NOT_CONNECTED);
      link_.Disconnect();
      AddLine("\x06" "BDisconnected\x06N");
      break;
    case QeAR:
      AutomaticReply(message);
      break;
    case QeSM:
      router_.NoteSentLine(QvEventFields(*message).raw);
      if (IsLinkUp())
        link_.SendMessage(message);
      else
        NoteDroppedLine();
      break;
    case QeRC: {
      // Lines with no sender (ERROR, NOTICE AUTH ...) fit no format: show
      // them as they came.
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

void MainWindow::AutomaticReply(BMessage* event) {
  QvEventFields f(*event);
  if (f.type == QV_PING) {
    // 'PING token' without ':' leaves the token where a receiver would be.
    const char* token = f.msg ? f.msg : f.receiver;
    char line[kPongBytes];
    if (token && Fits(line, "PONG %s%s", token, "")) link_.Send(line);
    return;
  }
  if (f.type != QV_CTCP || !f.sender || !f.msg || f.msg[0] == '\0') return;
  const char* request = f.msg + 1;
  char line[kCtcpBytes];
  if (strncmp(request, "ACTION ", 7) == 0) {
    BMessage action(QeRC);
    action.AddInt32(QELVO_TYPE, QV_ACTION);
    action.AddString(QELVO_MSG, request + 7);
    action.AddString(QELVO_SENDER, f.sender);
    QvAddString(&action, QELVO_RECEIVER, f.receiver);
    messenger_.SendMessage(&action);
  } else if (strncmp(request, "PING ", 5) == 0) {
    if (Fits(line, "NOTICE %s :\x01PONG %s", f.sender, f.msg + 6)) link_.Send(line);
  } else if (strncmp(request, "CLIENTINFO", 10) == 0) {
    if (Fits(line, "NOTICE %s :\x01" "CLIENTINFO %s\x01", f.sender, kCtcpCommands))
      link_.Send(line);
  } else if (strncmp(request, "VERSION", 7) == 0) {
    char version[QV_TARGET_BYTES * 2];
    snprintf(version, sizeof version, "%s %s", QELVO_VERSION, settings_.contact);
    if (Fits(line, "NOTICE %s :\x01VERSION %s\x01", f.sender, version)) link_.Send(line);
  }
}

void MainWindow::NoteDroppedLine() {
  AddLine("\x06" "BNot sent:\x06N not connected (type /connect)");
}

void MainWindow::NotePasswordFallback() {
  if (store_.TakePlainFallbackNotice())
    AddLine("\x06" "BNote:\x06N no keyring answered; the password is kept in the settings file");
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
  printf("Quit requested\n");
  fflush(stdout);
  bool up = IsLinkUp();
  if (up) link_.Send(QELVO_QUIT_LINE);
  snooze(50000);
  // Let the writer send what is queued, the QUIT line above all.
  if (up) link_.Flush(1000000);
  link_.Disconnect();

  Lock();
  BMessage quit(QeQT);
  router_.MessageReceived(&quit);
  Unlock();
  if (be_app) be_app->PostMessage(B_QUIT_REQUESTED);
  printf("Quit processed\n");
  fflush(stdout);
  return true;
}

QvRoutedWindow* MainWindow::NewQueryWindow(BRect frame, const char* target) {
  return new Qelvo_MsgWin(frame, target, this, &settings_);
}

QvRoutedWindow* MainWindow::NewChannelWindow(BRect frame, const char* target) {
  return new Qelvo_ChanWin(frame, target, this, &settings_);
}
