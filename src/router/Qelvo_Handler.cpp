#include "router/Qelvo_Handler.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/QelvoEvents.h"

namespace {

const BRect kQueryFrame(50, 50, 400, 300);
const BRect kChannelFrame(50, 50, 550, 400);
constexpr size_t kTargetSize = 128;

bool IsChannelName(const char* s) { return s && (s[0] == '#' || s[0] == '&'); }

// The target piece of an event before cleaning, by the event's type; null
// when the event belongs to no conversation.
const char* RawTarget(int32 type, const QvEventFields& f, size_t* length) {
  *length = SIZE_MAX;  // up to the cleaning rule
  switch (type) {
    case QV_PRIVMSG:
    case QV_ACTION:
      if (IsChannelName(f.receiver)) return f.receiver;
      if (f.sender && *f.sender) return f.sender;
      return f.receiver;
    case QV_JOIN:
      // ':bob JOIN #lobby' puts the channel where a receiver would be.
      return f.msg ? f.msg : f.receiver;
    case QV_PART:
      // ':bob PART :#lobby' has no receiver, only the text.
      return f.receiver ? f.receiver : f.msg;
    case QV_KICK:
    case QV_TOPIC:
      return f.receiver;
    case QV_MODE:
      return IsChannelName(f.receiver) ? f.receiver : nullptr;
    case QV_RPL_TOPIC:
      return f.msg ? strpbrk(f.msg, "#&") : nullptr;
    case QV_RPL_NAMREPLY: {
      const char* start = f.msg ? strpbrk(f.msg, "#&") : nullptr;
      const char* space = start ? strchr(start, ' ') : nullptr;
      if (!space) return nullptr;
      *length = static_cast<size_t>(space - start);
      return start;
    }
    default:
      return nullptr;
  }
}

// Skips leading ':' and ends at the first ' ' or '!'. False when the clean
// target would not fit a window's target.
bool CleanTarget(const char* piece, size_t length, char* target) {
  target[0] = '\0';
  if (!piece) return true;
  size_t i = 0;
  while (i < length && piece[i] == ':') ++i;
  size_t n = 0;
  while (i + n < length && piece[i + n] && piece[i + n] != ' ' && piece[i + n] != '!') ++n;
  if (n >= kTargetSize) return false;
  memcpy(target, piece + i, n);
  target[n] = '\0';
  return true;
}

}  // namespace

Qelvo_Handler::Qelvo_Handler(QvRoutedWindow* server, Qelvo_Settings* settings,
                             QvWindowFactory* factory)
    : BHandler(nullptr),
      server_(server),
      lock_(create_sem(1, "QELVOHANDLER:LOCK")),
      settings_(settings),
      factory_(factory) {}

Qelvo_Handler::~Qelvo_Handler() { delete_sem(lock_); }

void Qelvo_Handler::MessageReceived(BMessage* message) {
  switch (message->what) {
    case QeNW:
      OpenQuery(message);
      break;
    case QeRC:
      QvProcessMessage(message);
      break;
    case QeRW:
      ForgetWindow(message);
      break;
    case QeQT:
      CloseAll();
      break;
    default:
      BHandler::MessageReceived(message);
  }
}

static std::string Folded(const char* name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

QvRoutedWindow* Qelvo_Handler::FindWin(const char* name) {
  if (!name) return nullptr;
  std::string key = Folded(name);
  auto hit = index_.find(key);
  if (hit != index_.end() && !hit->second->IsClosing() && hit->second->TargetEquals(name))
    return hit->second;
  QvRoutedWindow* w = Scan(name);
  if (w) index_[key] = w;
  return w;
}

QvRoutedWindow* Qelvo_Handler::Scan(const char* name) {
  for (int32 i = 0;; ++i) {
    QvRoutedWindow* w = registry_.GetItem(i);
    if (!w) return nullptr;
    // A window that has begun to close is never handed out.
    if (!w->IsClosing() && w->TargetEquals(name)) return w;
  }
}

int32 Qelvo_Handler::CountWindows() {
  acquire_sem(lock_);
  int32 n = 0;
  while (registry_.GetItem(n)) ++n;
  release_sem(lock_);
  return n;
}

QvRoutedWindow* Qelvo_Handler::WindowAt(int32 index) {
  acquire_sem(lock_);
  QvRoutedWindow* w = registry_.GetItem(index);
  release_sem(lock_);
  return w;
}

void Qelvo_Handler::OpenQuery(BMessage* message) {
  const char* nick = nullptr;
  if (message->FindString(QELVO_WINTARGET, &nick) != B_OK || !nick || !*nick) return;
  char target[kTargetSize];
  if (!CleanTarget(nick, SIZE_MAX, target) || !*target) return;
  acquire_sem(lock_);
  if (!FindWin(target)) {
    if (QvRoutedWindow* w = factory_->NewQueryWindow(kQueryFrame, target)) {
      Register(w, target);
      w->Show();
    }
  }
  release_sem(lock_);
}

void Qelvo_Handler::ForgetWindow(BMessage* message) {
  void* pointer = nullptr;
  acquire_sem(lock_);
  if (message->FindPointer(QELVO_WINTARGET, &pointer) == B_OK && pointer) {
    auto* w = static_cast<QvRoutedWindow*>(pointer);
    // Only a registered window may be touched: it waits for us to let go.
    if (Unregister(w)) w->Released();
  }
  release_sem(lock_);
}

void Qelvo_Handler::CloseAll() {
  printf("IRC-HANDLER POWERING DOWN\n");
  acquire_sem(lock_);
  int32 counter = 0;
  while (QvRoutedWindow* w = registry_.GetItem(0)) {
    char target[kTargetSize];
    w->CopyTarget(target, sizeof target);
    printf("Removing win #%d (%s) ", counter, target);
    Unregister(w);
    // A window the user is closing already waits only to be let go.
    if (w->ClaimClosing()) {
      w->Lock();
      w->Quit();
    } else {
      w->Released();
    }
    printf("OK\n");
    ++counter;
  }
  release_sem(lock_);
  printf("Closed all windows.\n");
  fflush(stdout);
}

QvRoutedWindow* Qelvo_Handler::OpenWindow(const char* target) {
  printf("New window <%s>\n", target);
  QvRoutedWindow* w = IsChannelName(target) ? factory_->NewChannelWindow(kChannelFrame, target)
                                            : factory_->NewQueryWindow(kQueryFrame, target);
  if (!w) return nullptr;
  acquire_sem(lock_);
  Register(w, target);
  w->Show();
  release_sem(lock_);
  return w;
}

void Qelvo_Handler::Register(QvRoutedWindow* window, const char* target) {
  window->SetRegistered(true);
  registry_.AddItem(window);
  index_[Folded(target)] = window;
}

bool Qelvo_Handler::Unregister(QvRoutedWindow* window) {
  if (!registry_.RemoveItem(window)) return false;
  for (auto it = index_.begin(); it != index_.end();)
    it = it->second == window ? index_.erase(it) : std::next(it);
  return true;
}

void Qelvo_Handler::QvProcessMessage(BMessage* event) {
  // Routing waits for nothing after it posts: let the reader go on first.
  BLooper::DeferWakesUntilAnswered();
  BMessage copy(*event);
  QvEventFields f(*event);
  int32 type = (f.type < 0 || f.type > QV_OTHER) ? QV_OTHER : f.type;

  if (type == QV_QUIT || type == QV_NICK) {
    acquire_sem(lock_);
    BMessage each(*event);
    each.what = QeRC;
    for (int32 i = 0;; ++i) {
      QvRoutedWindow* w = registry_.GetItem(i);
      if (!w) break;
      if (!w->IsClosing()) w->PostMessage(&each);
    }
    release_sem(lock_);
  }

  size_t length;
  const char* piece = RawTarget(type, f, &length);
  char target[kTargetSize];
  bool fits = CleanTarget(piece, length, target);

  QvRoutedWindow* destination = server_;
  if (fits && *target) {
    acquire_sem(lock_);
    QvRoutedWindow* found = FindWin(target);
    release_sem(lock_);
    if (found) {
      destination = found;
    } else if (type != QV_PART) {
      destination = OpenWindow(target);
      if (!destination) return;  // no window could be made: dropped
    }
  }
  if (destination == server_) copy.what = QeMM;
  destination->PostMessage(&copy);
}
