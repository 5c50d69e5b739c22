#include "router/Qelvo_Handler.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/EventNeeds.h"
#include "core/NamesReply.h"
#include "core/QelvoEvents.h"
#include "core/SafeText.h"
#include "platform/app/BLooper.h"
#include "platform/kernel/Log.h"
#include "platform/text/Utf8.h"
#include "settings/Qelvo_Settings.h"

namespace {

const BRect kQueryFrame(50, 50, 400, 300);
const BRect kChannelFrame(50, 50, 550, 400);
// A member row keeps at most this many bytes of a nick.
constexpr size_t kMemberBytes = 511;
// Posted to ourselves to see whether a burst of held-back messages is over.
constexpr uint32 kBurstCheck = QvFourCC("QvBC");

bool IsChannelName(const char* s) { return s && (s[0] == '#' || s[0] == '&'); }

// What each kind of line cannot be routed without; a line lacking it is
// dropped here and opens or shows nothing. A line without a sender that
// still has its parts goes on: the server window shows it as it came.
bool HasItsParts(int32 type, const QvEventFields& f) {
  switch (type) {
    // :nick!user@host PRIVMSG <#chan|nick> :text; without a target it goes
    // to the sender's conversation.
    case QV_PRIVMSG:
      return QvRequire(f, {{"text", f.msg}}, "router: PRIVMSG");
    // :nick!user@host PRIVMSG <#chan|nick> :\x01ACTION text\x01, passed on by the server window
    case QV_ACTION:
      return QvRequire(f, {{"sender", f.sender}, {"text", f.msg}}, "router: ACTION");
    // :nick!user@host NOTICE <target> :text
    case QV_NOTICE:
      return QvRequire(f, {{"text", f.msg}}, "router: NOTICE");
    // :nick!user@host JOIN :#chan (or JOIN #chan)
    case QV_JOIN:
      return QvRequire(f, {{"sender", f.sender}, {"channel", f.msg ? f.msg : f.receiver}},
                       "router: JOIN");
    // :nick!user@host PART #chan :reason (or PART :#chan)
    case QV_PART:
      return QvRequire(f, {{"sender", f.sender}, {"channel", f.receiver ? f.receiver : f.msg}},
                       "router: PART");
    // :nick!user@host QUIT :reason
    case QV_QUIT:
      return QvRequire(f, {{"sender", f.sender}}, "router: QUIT");
    // :nick!user@host NICK :newnick (or NICK newnick)
    case QV_NICK:
      return QvRequire(f, {{"sender", f.sender}, {"new nick", f.msg ? f.msg : f.receiver}},
                       "router: NICK");
    // :op!user@host KICK #chan victim :reason
    case QV_KICK:
      return QvRequire(f, {{"sender", f.sender}, {"channel", f.receiver}, {"victim", f.msg}},
                       "router: KICK");
    // :nick!user@host MODE <#chan|nick> <modes> [arguments]
    case QV_MODE:
      return QvRequire(f, {{"target", f.receiver}, {"modes", f.msg}}, "router: MODE");
    // :nick!user@host TOPIC #chan :topic
    case QV_TOPIC:
      return QvRequire(f, {{"sender", f.sender}, {"channel", f.receiver}, {"topic", f.msg}},
                       "router: TOPIC");
    // :server 332 me #chan :topic
    case QV_RPL_TOPIC:
      return QvRequire(f, {{"own nick", f.receiver}, {"channel and topic", f.msg}}, "router: 332");
    // :server 353 me = #chan :@op +voiced nick ...
    case QV_RPL_NAMREPLY:
      return QvRequire(f, {{"own nick", f.receiver}, {"channel and names", f.msg}}, "router: 353");
    default:
      return true;
  }
}

// The target piece of an event before cleaning, by the event's type; null
// when the event belongs to no conversation.
const char* RawTarget(int32 type, const QvEventFields& f, size_t* length) {
  *length = SIZE_MAX;  // up to the cleaning rule
  switch (type) {
    case QV_PRIVMSG:
    case QV_ACTION:
      // A private message belongs to its sender's conversation; one without
      // a sender to none.
      if (IsChannelName(f.receiver)) return f.receiver;
      if (f.sender && *f.sender) return f.sender;
      return nullptr;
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
  if (n >= QV_TARGET_BYTES) return false;
  memcpy(target, piece + i, n);
  target[n] = '\0';
  return true;
}

// The command word of a raw line, after its prefix.
std::string_view CommandWord(const char* raw) {
  if (!raw) return {};
  const char* p = raw;
  // Tags first (server-time, message-tags), then the source.
  if (*p == '@') p += strcspn(p, " ");
  p += strspn(p, " ");
  if (*p == ':') p += strcspn(p, " ");
  p += strspn(p, " ");
  return std::string_view(p, strcspn(p, " "));
}

// A nick as a member row keeps it, folded as the member list compares it.
std::string MemberKey(std::string_view nick) {
  size_t n = Utf8CutLength(nick.data(), nick.size(), kMemberBytes);
  std::string key(nick.substr(0, n));
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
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
    case kBurstCheck: {
      burstCheckPosted_ = false;
      if (heldCount_ == 0) break;
      bigtime_t quiet = system_time() - lastHeld_;
      if (quiet >= QELVO_BURST_QUIET) {
        EndBurst();
      } else {
        BMessage check(kBurstCheck);
        burstCheckPosted_ = server_->PostDelayed(&check, QELVO_BURST_QUIET - quiet, this) == B_OK;
      }
      break;
    }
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
  char target[QV_TARGET_BYTES];
  if (!CleanTarget(nick, SIZE_MAX, target) || !*target) return;
  // The user asked: never refused, and no longer counted as a stranger's.
  wanted_.insert(MemberKey(target));
  acquire_sem(lock_);
  if (QvRoutedWindow* w = FindWin(target)) {
    unasked_.erase(w);
  } else if (QvRoutedWindow* w = factory_->NewQueryWindow(kQueryFrame, target)) {
    Register(w, target);
    w->Show();
  }
  release_sem(lock_);
}

void Qelvo_Handler::NoteSentLine(const char* line) {
  std::string_view command = CommandWord(line);
  if (!(command.size() == 7 && strncasecmp(command.data(), "PRIVMSG", 7) == 0) &&
      !(command.size() == 6 && strncasecmp(command.data(), "NOTICE", 6) == 0))
    return;
  const char* p = command.data() + command.size();
  p += strspn(p, " ");
  std::string targets(p, strcspn(p, " "));
  size_t at = 0;
  while (at <= targets.size()) {
    size_t comma = targets.find(',', at);
    if (comma == std::string::npos) comma = targets.size();
    std::string one = targets.substr(at, comma - at);
    if (!one.empty() && !IsChannelName(one.c_str())) NoteWroteTo(one.c_str());
    at = comma + 1;
  }
}

void Qelvo_Handler::NoteWroteTo(const char* nick) {
  char target[QV_TARGET_BYTES];
  if (!nick || !CleanTarget(nick, SIZE_MAX, target) || !*target) return;
  wanted_.insert(MemberKey(target));
  acquire_sem(lock_);
  if (QvRoutedWindow* w = FindWin(target)) unasked_.erase(w);
  release_sem(lock_);
}

std::string Qelvo_Handler::OwnNick() const {
  if (ownNick_.empty() && settings_) return std::string(settings_->nick);
  return ownNick_;
}

bool Qelvo_Handler::IsOwnNick(const char* nick) const {
  if (!nick || !*nick) return false;
  std::string own = OwnNick();
  return !own.empty() && strcasecmp(own.c_str(), nick) == 0;
}

bool Qelvo_Handler::IsWanted(const char* nick) const { return wanted_.count(MemberKey(nick)) != 0; }

bool Qelvo_Handler::MayOpenUnasked() {
  bigtime_t now = system_time();
  while (!unaskedOpened_.empty() && now - unaskedOpened_.front() >= unaskedPeriod_)
    unaskedOpened_.pop_front();
  if (unaskedOpened_.size() >= unaskedPerPeriod_ || unasked_.size() >= unaskedOpen_) return false;
  unaskedOpened_.push_back(now);
  return true;
}

void Qelvo_Handler::Hold(const char* sender) {
  ++heldCount_;
  lastHeld_ = system_time();
  std::string shown = SafeText(sender);
  bool listed = false;
  for (const std::string& n : heldNames_)
    if (strcasecmp(n.c_str(), shown.c_str()) == 0) listed = true;
  if (!listed) {
    if (heldNames_.size() < QELVO_BURST_NAMES)
      heldNames_.push_back(shown);
    else
      moreNames_ = true;
  }
  if (!burstCheckPosted_) {
    BMessage check(kBurstCheck);
    burstCheckPosted_ = server_->PostDelayed(&check, QELVO_BURST_QUIET, this) == B_OK;
  }
}

void Qelvo_Handler::EndBurst() {
  std::string line = std::to_string(heldCount_) +
                     (heldCount_ == 1 ? " private message" : " private messages") +
                     " from new senders: ";
  for (size_t i = 0; i < heldNames_.size(); ++i) line += (i ? ", " : "") + heldNames_[i];
  if (moreNames_) line += ", \xE2\x80\xA6";
  line += "; type /query <nick> to open";
  heldCount_ = 0;
  heldNames_.clear();
  moreNames_ = false;
  BMessage summary(QeRC);
  summary.AddInt32(QELVO_TYPE, QV_OTHER);
  summary.AddString(QELVO_RAW, line.c_str());
  server_->ShowRouted(&summary);
}

void Qelvo_Handler::AddMember(std::string_view nick, QvRoutedWindow* window) {
  std::vector<QvRoutedWindow*>& where = members_[MemberKey(nick)];
  if (std::find(where.begin(), where.end(), window) == where.end()) where.push_back(window);
}

void Qelvo_Handler::RemoveMember(std::string_view nick, QvRoutedWindow* window) {
  auto it = members_.find(MemberKey(nick));
  if (it == members_.end()) return;
  std::vector<QvRoutedWindow*>& where = it->second;
  where.erase(std::remove(where.begin(), where.end(), window), where.end());
  if (where.empty()) members_.erase(it);
}

void Qelvo_Handler::NoteMembers(int32 type, const QvEventFields& f, QvRoutedWindow* window) {
  switch (type) {
    case QV_JOIN:
      if (f.sender) AddMember(f.sender, window);
      break;
    case QV_PART:
      if (f.sender) RemoveMember(f.sender, window);
      break;
    case QV_KICK:
      // "victim :reason"
      if (f.sender && f.msg) RemoveMember(std::string_view(f.msg, strcspn(f.msg, " ")), window);
      break;
    case QV_RPL_NAMREPLY: {
      if (!f.msg) break;
      std::vector<std::string_view> names;
      SplitNames(f.msg, &names);
      for (std::string_view n : names) AddMember(n, window);
      break;
    }
    default:
      break;
  }
}

void Qelvo_Handler::SetUnaskedBounds(size_t perPeriod, bigtime_t period, size_t open) {
  unaskedPerPeriod_ = perPeriod;
  unaskedPeriod_ = period;
  unaskedOpen_ = open;
}

std::vector<QvRoutedWindow*> Qelvo_Handler::WindowsOf(const char* nick) {
  acquire_sem(lock_);
  std::vector<QvRoutedWindow*> to = WindowsOfLocked(nick);
  release_sem(lock_);
  return to;
}

void Qelvo_Handler::PostToWindowsOf(const char* sender, BMessage* event) {
  BMessage each(*event);
  each.what = QeRC;
  for (QvRoutedWindow* w : WindowsOfLocked(sender))
    if (!w->IsClosing()) w->PostMessage(&each);
}

std::vector<QvRoutedWindow*> Qelvo_Handler::WindowsOfLocked(const char* sender) {
  std::vector<QvRoutedWindow*> to;
  if (!sender) return to;
  auto it = members_.find(MemberKey(sender));
  if (it != members_.end()) to = it->second;
  auto q = queries_.find(MemberKey(sender));
  if (q != queries_.end() && std::find(to.begin(), to.end(), q->second) == to.end())
    to.push_back(q->second);
  return to;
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
  Log(LogLevel::kInfo, "IRC-HANDLER POWERING DOWN");
  acquire_sem(lock_);
  int32 counter = 0;
  while (QvRoutedWindow* w = registry_.GetItem(0)) {
    char target[QV_TARGET_BYTES];
    w->CopyTarget(target, sizeof target);
    Unregister(w);
    // A window the user is closing already waits only to be let go.
    if (w->ClaimClosing()) {
      w->Lock();
      w->Quit();
    } else {
      w->Released();
    }
    Log(LogLevel::kInfo, "Removing win #%d (%s) OK", counter, SafeText(target).c_str());
    ++counter;
  }
  members_.clear();
  queries_.clear();
  unasked_.clear();
  release_sem(lock_);
  Log(LogLevel::kInfo, "Closed all windows.");
}

QvRoutedWindow* Qelvo_Handler::OpenWindow(const char* target) {
  Log(LogLevel::kInfo, "New window <%s>", SafeText(target).c_str());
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
  if (!IsChannelName(target)) queries_.emplace(MemberKey(target), window);
}

bool Qelvo_Handler::Unregister(QvRoutedWindow* window) {
  if (!registry_.RemoveItem(window)) return false;
  for (auto it = index_.begin(); it != index_.end();)
    it = it->second == window ? index_.erase(it) : std::next(it);
  unasked_.erase(window);
  for (auto it = queries_.begin(); it != queries_.end();)
    it = it->second == window ? queries_.erase(it) : std::next(it);
  for (auto it = members_.begin(); it != members_.end();) {
    std::vector<QvRoutedWindow*>& where = it->second;
    where.erase(std::remove(where.begin(), where.end(), window), where.end());
    it = where.empty() ? members_.erase(it) : std::next(it);
  }
  return true;
}

void Qelvo_Handler::QvProcessMessage(BMessage* event) {
  QvEventFields f(*event);
  int32 type = (f.type < 0 || f.type > QV_OTHER) ? QV_OTHER : f.type;
  if (!HasItsParts(type, f)) return;

  // :server 001 me :Welcome ... names the user's nick as the server knows it.
  if (type == QV_OTHER && f.receiver && *f.receiver && CommandWord(f.raw) == "001") {
    char nick[QV_TARGET_BYTES];
    if (CleanTarget(f.receiver, SIZE_MAX, nick) && *nick) ownNick_ = nick;
  }

  // :nick!user@host QUIT :reason and :nick!user@host NICK :newnick go to
  // the windows of the nick besides the server window.
  if ((type == QV_QUIT || type == QV_NICK) && f.sender && *f.sender) {
    acquire_sem(lock_);
    PostToWindowsOf(f.sender, event);
    release_sem(lock_);
    if (type == QV_QUIT) {
      members_.erase(MemberKey(f.sender));
    } else if (const char* nick = f.msg ? f.msg : f.receiver; nick && *nick) {
      // ':bob NICK robert' carries the new nick as the receiver.
      std::string from = MemberKey(f.sender), to = MemberKey(nick);
      if (from != to) {
        auto it = members_.find(from);
        if (it != members_.end()) {
          std::vector<QvRoutedWindow*> where = std::move(it->second);
          members_.erase(it);
          for (QvRoutedWindow* w : where) AddMember(nick, w);
        }
        if (wanted_.erase(from)) wanted_.insert(to);
        // The query window renames itself on this NICK (targets keep 127
        // bytes, as a query window's does).
        auto q = queries_.find(from);
        char renamed[QV_TARGET_BYTES];
        if (q != queries_.end() && CleanTarget(nick, SIZE_MAX, renamed) && *renamed) {
          QvRoutedWindow* w = q->second;
          queries_.erase(q);
          queries_.emplace(MemberKey(renamed), w);
        }
      }
      char own[QV_TARGET_BYTES];
      if (IsOwnNick(f.sender) && CleanTarget(nick, SIZE_MAX, own) && *own) ownNick_ = own;
    }
  }

  size_t length;
  const char* piece = RawTarget(type, f, &length);
  bool privateMessage = (type == QV_PRIVMSG || type == QV_ACTION) && !IsChannelName(f.receiver);
  // Our own message echoed back belongs with its receiver.
  if (privateMessage && IsOwnNick(f.sender)) piece = f.receiver;
  char target[QV_TARGET_BYTES];
  bool fits = CleanTarget(piece, length, target);

  QvRoutedWindow* destination = server_;
  if (fits && *target) {
    acquire_sem(lock_);
    QvRoutedWindow* found = FindWin(target);
    release_sem(lock_);
    if (found) {
      destination = found;
    } else if (type == QV_JOIN && IsChannelName(target) && IsOwnNick(f.sender)) {
      // Only the user's own JOIN opens a channel window.
      if (QvRoutedWindow* w = OpenWindow(target)) destination = w;
    } else if (privateMessage && !IsOwnNick(f.sender) && !IsChannelName(target)) {
      bool wanted = IsWanted(target);
      if (wanted || MayOpenUnasked()) {
        if (QvRoutedWindow* w = OpenWindow(target)) {
          destination = w;
          if (!wanted) unasked_.insert(w);
        }
      } else {
        Hold(target);
      }
    }
  }
  if (destination == server_) {
    server_->ShowRouted(event);
    return;
  }
  if (IsChannelName(target)) NoteMembers(type, f, destination);
  // The event itself moves on (a sender waiting for it keeps its own).
  if (event->IsSourceWaiting())
    destination->PostMessage(event);
  else
    destination->PostMessage(BMessage(std::move(*event)));
}
