#include "router/Qelvo_Handler.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/EventNeeds.h"
#include "core/IrcMessage.h"
#include "core/Markup.h"
#include "core/NamesReply.h"
#include "core/QelvoEvents.h"
#include "core/SafeText.h"
#include "platform/app/BLooper.h"
#include "platform/interface/BDisplay.h"
#include "router/Cascade.h"
#include "platform/kernel/Log.h"
#include "platform/text/Utf8.h"
#include "settings/Qelvo_Settings.h"

namespace {

const BRect kQueryFrame(50, 50, 400, 300);
const BRect kChannelFrame(50, 50, 550, 400);
const BRect kListFrame(80, 80, 680, 480);
// A member row keeps at most this many bytes of a nick.
constexpr size_t kMemberBytes = 511;
// Posted to ourselves to see whether a burst of held-back messages is over.
constexpr uint32 kBurstCheck = QvFourCC("QvBC");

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
// The channel a numeric names, the first word of text after skipping a
// leading one-character word of `skip` (353's "= #chan"); null when it is no
// channel or nothing follows it.
const char* NumericChannel(const char* text, const char* skip, const ServerFeatures& features,
                           size_t* length) {
  if (!text) return nullptr;
  size_t word = strcspn(text, " ");
  if (word == 1 && strchr(skip, text[0]) && text[1] == ' ') {
    text += 2;
    text += strspn(text, " ");
    word = strcspn(text, " ");
  }
  if (!features.IsChannel(std::string_view(text, word))) return nullptr;
  *length = word;
  return text;
}

const char* RawTarget(int32 type, const QvEventFields& f, const ServerFeatures& features,
                      size_t* length) {
  *length = SIZE_MAX;  // up to the cleaning rule
  auto IsChannelName = [&](const char* name) { return name && features.IsChannel(name); };
  switch (type) {
    case QV_PRIVMSG:
    case QV_ACTION:
      // A private message belongs to its sender's conversation; one without
      // a sender to none.
      if (IsChannelName(f.receiver)) return f.receiver;
      if (f.sender && *f.sender) return f.sender;
      return nullptr;
    case QV_JOIN:
      // ':bob JOIN #lobby' puts the channel where a receiver would be, as
      // does an extended JOIN ("#lobby account :Real Name").
      return f.receiver ? f.receiver : f.msg;
    case QV_PART:
      // ':bob PART :#lobby' has no receiver, only the text.
      return f.receiver ? f.receiver : f.msg;
    case QV_KICK:
    case QV_TOPIC:
      return f.receiver;
    case QV_MODE:
      return IsChannelName(f.receiver) ? f.receiver : nullptr;
    // "#chan :topic"
    case QV_RPL_TOPIC:
      return NumericChannel(f.msg, "", features, length);
    // "= #chan :names"; a channel with nothing after it names no one.
    case QV_RPL_NAMREPLY: {
      const char* start = NumericChannel(f.msg, "=*@", features, length);
      return start && start[*length] == ' ' ? start : nullptr;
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

// Folds every key of map anew; entries whose keys now fold together merge
// (the windows of both, the first query window).
template <class Map, class Merge>
void Refold(Map* map, CaseMapping mapping, Merge merge) {
  Map refolded;
  for (auto& [key, value] : *map) {
    auto [at, added] = refolded.emplace(FoldName(mapping, key), std::move(value));
    if (!added) merge(&at->second, &value);
  }
  map->swap(refolded);
}

}  // namespace

// A nick as a member row keeps it, folded as the member list compares it.
std::string Qelvo_Handler::MemberKey(std::string_view nick) const {
  size_t n = Utf8CutLength(nick.data(), nick.size(), kMemberBytes);
  return Folded(nick.substr(0, n));
}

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
    case QeLW:
      AnswerWindowList(message);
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

QvRoutedWindow* Qelvo_Handler::FindWin(const char* name) {
  if (!name) return nullptr;
  std::string key = Folded(name);
  auto hit = index_.find(key);
  if (hit != index_.end() && !hit->second->IsClosing() &&
      hit->second->TargetEquals(name, features_.caseMapping))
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
    if (!w->IsClosing() && w->TargetEquals(name, features_.caseMapping)) return w;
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

std::vector<std::string> Qelvo_Handler::WindowList() {
  auto entry = [](size_t number, const std::string& name, const QvRoutedWindow* w) {
    std::string line = std::to_string(number) + " " + SafeText(name.c_str()) + " (" +
                       std::to_string(w->UnreadLines()) + " unread";
    if (int32 mentions = w->UnreadMentions(); mentions > 0)
      line += ", " + std::to_string(mentions) + (mentions == 1 ? " mention" : " mentions");
    return line + ")";
  };
  std::vector<std::string> lines;
  lines.push_back(entry(1, server_->Title(), server_));
  acquire_sem(lock_);
  // The registry holds the newest first.
  std::vector<QvRoutedWindow*> opened;
  for (int32 i = 0; QvRoutedWindow* w = registry_.GetItem(i); ++i) opened.push_back(w);
  for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
    char target[QV_TARGET_BYTES];
    (*it)->CopyTarget(target, sizeof target);
    lines.push_back(entry(lines.size() + 1, target, *it));
  }
  release_sem(lock_);
  return lines;
}

void Qelvo_Handler::AnswerWindowList(BMessage* message) {
  void* pointer = nullptr;
  message->FindPointer(QELVO_WINTARGET, &pointer);
  std::vector<std::string> lines = WindowList();
  lines.insert(lines.begin(), Bold("Windows:"));
  acquire_sem(lock_);
  QvRoutedWindow* to = server_;
  for (int32 i = 0; QvRoutedWindow* w = registry_.GetItem(i); ++i)
    if (w == pointer && !w->IsClosing()) to = w;
  for (const std::string& line : lines) {
    BMessage shown(QeEC);
    shown.AddString(QELVO_MSG, line.c_str());
    to->PostMessage(&shown);
  }
  release_sem(lock_);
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
    w->Activate();
  } else if (QvRoutedWindow* w = factory_->NewQueryWindow(PlaceWindow(kQueryFrame), target)) {
    Register(w, target);
    w->Activate();
    w->Show();
    PostFeatures(w);
    PostMentionWords(w);
  }
  release_sem(lock_);
}

void Qelvo_Handler::NoteSentLine(const char* line, QvRoutedWindow* from) {
  NoteRequest(line, from);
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
    if (!one.empty() && !IsChannel(one.c_str())) {
      NoteWroteTo(one.c_str());
      if (from && from != server_) {
        // Bounded: a window per nick written to, never more than a few hundred.
        if (lastWriter_.size() >= QELVO_UNASKED_OPEN) lastWriter_.clear();
        lastWriter_[MemberKey(one)] = from;
      }
    }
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
  return !own.empty() && FoldEquals(features_.caseMapping, own, nick);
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
      std::vector<NamesEntry> names;
      SplitNames(f.msg, features_.prefixSymbols, &names);
      for (const NamesEntry& n : names) AddMember(n.nick, window);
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

QvRoutedWindow* Qelvo_Handler::OpenWindow(const char* target, bool asked) {
  Log(LogLevel::kInfo, "New window <%s>", SafeText(target).c_str());
  QvRoutedWindow* w = IsChannel(target) ? factory_->NewChannelWindow(PlaceWindow(kChannelFrame), target)
                                        : factory_->NewQueryWindow(PlaceWindow(kQueryFrame), target);
  if (!w) return nullptr;
  acquire_sem(lock_);
  Register(w, target);
  if (asked) w->Activate();
  w->Show();
  // Before the event that opened it: the window reads it as this server means it.
  PostFeatures(w);
  PostMentionWords(w);
  release_sem(lock_);
  return w;
}

BRect Qelvo_Handler::PlaceWindow(BRect frame) const {
  std::vector<BRect> open;
  for (const auto& [w, r] : placed_) open.push_back(r);
  return CascadeFrame(frame, open, BDisplay::CurrentScreenFrame());
}

void Qelvo_Handler::Register(QvRoutedWindow* window, const char* target) {
  // Its frame as made, before it runs: read on its thread, it would race.
  placed_.emplace_back(window, window->Frame());
  window->SetRegistered(true);
  registry_.AddItem(window);
  index_[Folded(target)] = window;
  if (!IsChannel(target)) queries_.emplace(MemberKey(target), window);
}

bool Qelvo_Handler::Unregister(QvRoutedWindow* window) {
  if (!registry_.RemoveItem(window)) return false;
  std::erase_if(placed_, [window](const auto& p) { return p.first == window; });
  if (window == listWin_) listWin_ = nullptr;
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
  for (auto it = lastWriter_.begin(); it != lastWriter_.end();)
    it = it->second == window ? lastWriter_.erase(it) : std::next(it);
  requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                 [window](const Request& r) { return r.window == window; }),
                  requests_.end());
  kicked_.erase(window);
  if (lastTyped_ == window) lastTyped_ = nullptr;
  for (OpenBatch& batch : batches_)
    batch.seen.erase(std::remove_if(batch.seen.begin(), batch.seen.end(),
                                    [window](const OpenBatch::Seen& s) { return s.window == window; }),
                     batch.seen.end());
  return true;
}

void Qelvo_Handler::QvProcessMessage(BMessage* event) {
  NoteStatusTarget(event);
  QvEventFields f(*event);
  if (RouteModern(event, f)) return;
  int32 type = (f.type < 0 || f.type > QV_OTHER) ? QV_OTHER : f.type;
  if (!HasItsParts(type, f)) return;
  if (type == QV_OTHER && RouteListReply(event, f)) return;
  if ((type == QV_OTHER || type == QV_RPL_ENDOFNAMES) && RouteReply(event, f)) return;
  if (type == QV_RPL_NAMREPLY && ListNames(event, f)) return;

  // :server 005 me TOKEN ... :are supported by this server
  if (type == QV_OTHER && f.raw && CommandWord(f.raw) == "005") {
    ServerFeatures changed = features_;
    if (ApplyIsupportLine(&changed, f.raw) && !(changed == features_)) SetFeatures(changed);
  }

  // :server 001 me :Welcome ... names the user's nick as the server knows it.
  if (type == QV_OTHER && f.receiver && *f.receiver && CommandWord(f.raw) == "001") {
    char nick[QV_TARGET_BYTES];
    if (CleanTarget(f.receiver, SIZE_MAX, nick) && *nick && ownNick_ != nick) {
      ownNick_ = nick;
      MentionWordsChanged();
    }
  }

  // :nick!user@host QUIT :reason and :nick!user@host NICK :newnick go to
  // the windows of the nick besides the server window.
  if ((type == QV_QUIT || type == QV_NICK) && f.sender && *f.sender) {
    acquire_sem(lock_);
    if (type != QV_QUIT || !TakeIntoBatch(type, f, event, nullptr)) PostToWindowsOf(f.sender, event);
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
      if (IsOwnNick(f.sender) && CleanTarget(nick, SIZE_MAX, own) && *own) {
        ownNick_ = own;
        MentionWordsChanged();
      }
    }
  }

  size_t length;
  const char* piece = RawTarget(type, f, features_, &length);
  bool privateMessage = (type == QV_PRIVMSG || type == QV_ACTION) && !IsChannel(f.receiver);
  // Our own message echoed back belongs with its receiver.
  const bool own = (type == QV_PRIVMSG || type == QV_ACTION || type == QV_NOTICE) && IsOwnNick(f.sender);
  if (own) {
    // The echo of an automatic answer (CTCP in a NOTICE) was never shown.
    if (type == QV_NOTICE && f.msg && f.msg[0] == QELVO_CTCP_DELIMITER) return;
    piece = f.receiver;
    length = SIZE_MAX;
    event->AddBool(QELVO_OWN, true);
  }
  char target[QV_TARGET_BYTES];
  bool fits = CleanTarget(piece, length, target);

  if (type == QV_NOTICE && !own)
    if (QvRoutedWindow* w = ServiceWindow(f.sender)) {
      ShowIn(w, event);
      return;
    }

  QvRoutedWindow* destination = server_;
  if (fits && *target) {
    acquire_sem(lock_);
    QvRoutedWindow* found = FindWin(target);
    release_sem(lock_);
    if (found) {
      destination = found;
    } else if (own && !IsChannel(target)) {
      // To a nick without a query window: where the user wrote it.
      auto it = lastWriter_.find(MemberKey(target));
      if (it != lastWriter_.end() && !it->second->IsClosing()) destination = it->second;
    } else if (type == QV_JOIN && IsChannel(target) && IsOwnNick(f.sender)) {
      // Only the user's own JOIN opens a channel window.
      if (QvRoutedWindow* w = OpenWindow(target, true)) destination = w;
    } else if (privateMessage && !IsOwnNick(f.sender) && !IsChannel(target)) {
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
  if (IsChannel(target)) NoteMembers(type, f, destination);
  if (IsChannel(target) && (type == QV_KICK || type == QV_JOIN)) {
    // A KICK of our nick, or our JOIN: the window shows it as ours.
    const bool ours = type == QV_JOIN ? IsOwnNick(f.sender)
                                      : IsOwnNick(std::string(f.msg, strcspn(f.msg, " ")).c_str());
    if (ours) {
      event->AddBool(QELVO_OWN, true);
      if (type == QV_KICK)
        kicked_.insert(destination);
      else
        kicked_.erase(destination);
    }
  }
  if (type == QV_JOIN && !IsOwnNick(f.sender)) {
    acquire_sem(lock_);
    TakeIntoBatch(type, f, event, destination);
    release_sem(lock_);
  }
  // The event itself moves on (a sender waiting for it keeps its own).
  if (event->IsSourceWaiting())
    destination->PostMessage(event);
  else
    destination->PostMessage(BMessage(std::move(*event)));
}

void Qelvo_Handler::SetCapEnabled(std::string_view cap, bool on) {
  if (on)
    caps_.emplace(cap);
  else
    caps_.erase(std::string(cap));
}

void Qelvo_Handler::SetCaps(const CapSet& caps) {
  caps_.clear();
  for (const auto& [name, value] : caps.All()) caps_.insert(name);
}

bool Qelvo_Handler::CapEnabled(std::string_view cap) const { return caps_.count(std::string(cap)) != 0; }

void Qelvo_Handler::ResetConnection() {
  acquire_sem(lock_);
  while (!batches_.empty()) EndBatch(batches_.front().ref);
  // Who is where is learned anew from the next link's names.
  members_.clear();
  release_sem(lock_);
  caps_.clear();
}

bool Qelvo_Handler::RouteListReply(BMessage* event, const QvEventFields& f) {
  // :srv 321 me Channel :Users Name, :srv 322 me #chan 12 :topic, :srv 323 me :End of /LIST
  const std::string_view word = CommandWord(f.raw);
  if (word != "321" && word != "322" && word != "323") return false;
  acquire_sem(lock_);
  QvRoutedWindow* w = listWin_ && !listWin_->IsClosing() ? listWin_ : nullptr;
  // An end alone opens nothing.
  if (!w && word != "323" && (w = factory_->NewListWindow(PlaceWindow(kListFrame)))) {
    placed_.emplace_back(w, w->Frame());
    w->SetRegistered(true);
    registry_.AddItem(w);
    listWin_ = w;
    // The user's /list: its window comes before them.
    w->Activate();
    w->Show();
    PostFeatures(w);
  }
  release_sem(lock_);
  if (!w) return false;
  w->PostMessage(BMessage(std::move(*event)));
  return true;
}

bool Qelvo_Handler::RouteModern(BMessage* event, const QvEventFields& f) {
  switch (f.type) {
    case QV_AWAY:
    case QV_ACCOUNT:
    case QV_CHGHOST:
    case QV_SETNAME:
      // :nick!user@host CHGHOST newuser newhost, and the like: about a
      // person, shown where the person is.
      if (f.sender && *f.sender) SpreadToWindowsOf(f.type, f, event);
      return true;
    case QV_BATCH:
      acquire_sem(lock_);
      NoteBatchLine(event, f);
      release_sem(lock_);
      return true;
    case QV_INVITE: {
      // :inviter INVITE target #chan. One to us goes to the server window;
      // one to another member (invite-notify) to the channel's window.
      const char* channel = f.msg ? f.msg : "";
      if (!f.sender || !f.receiver) return false;
      if (IsOwnNick(f.receiver)) {
        event->AddBool(QELVO_OWN, true);
        // Also where the user is at: the window last typed in.
        if (lastTyped_ && !lastTyped_->IsClosing()) {
          BMessage copy(*event);
          copy.what = QeRC;
          lastTyped_->PostMessage(&copy);
        }
        server_->ShowRouted(event);
        return true;
      }
      char target[QV_TARGET_BYTES];
      acquire_sem(lock_);
      QvRoutedWindow* w = CleanTarget(channel, SIZE_MAX, target) && *target ? FindWin(target) : nullptr;
      release_sem(lock_);
      if (w)
        w->PostMessage(BMessage(std::move(*event)));
      else
        server_->ShowRouted(event);
      return true;
    }
    case QV_FAIL:
    case QV_WARN:
    case QV_NOTE: {
      // FAIL <command> <code> [context...] :description: in the window of
      // a channel the context names, else in the server window.
      const std::optional<IrcMessage> parsed = f.raw ? ParseIrcMessage(f.raw) : std::nullopt;
      QvRoutedWindow* w = nullptr;
      if (parsed) {
        acquire_sem(lock_);
        for (size_t i = 2; !w && i + 1 < parsed->params.size(); ++i) {
          const std::string& context = parsed->params[i];
          if (IsChannel(context.c_str()) && context.size() < QV_TARGET_BYTES) w = FindWin(context.c_str());
        }
        release_sem(lock_);
      }
      if (w)
        w->PostMessage(BMessage(std::move(*event)));
      else
        server_->ShowRouted(event);
      return true;
    }
    default:
      return false;
  }
}

void Qelvo_Handler::SpreadToWindowsOf(int32 type, const QvEventFields& f, BMessage* event) {
  acquire_sem(lock_);
  PostToWindowsOf(f.sender, event);
  release_sem(lock_);
  // The user's own new host or name is news for the server window too;
  // a stranger's is news for no window.
  if ((type == QV_CHGHOST || type == QV_SETNAME) && IsOwnNick(f.sender)) server_->ShowRouted(event);
}

void Qelvo_Handler::NoteBatchLine(const BMessage* event, const QvEventFields& f) {
  // BATCH +ref type [params...] and BATCH -ref; the reference is the receiver.
  const std::optional<IrcMessage> parsed = f.raw ? ParseIrcMessage(f.raw) : std::nullopt;
  if (!parsed || parsed->params.empty() || parsed->params[0].size() < 2) return;
  const std::string& first = parsed->params[0];
  const std::string ref = first.substr(1);
  if (first[0] == '-') {
    EndBatch(ref);
    return;
  }
  if (first[0] != '+') return;
  EndBatch(ref);  // a reference used again starts afresh
  while (batches_.size() >= QELVO_BATCHES_OPEN) EndBatch(batches_.front().ref);
  OpenBatch batch;
  batch.ref = ref;
  if (parsed->params.size() > 1) {
    batch.kind = parsed->params[1];
    for (char& c : batch.kind)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // netsplit and netjoin name the two servers.
  for (size_t i = 2; i < parsed->params.size() && i < 4; ++i)
    batch.servers += (i > 2 ? " <-> " : "") + parsed->params[i];
  // A batch inside another ends with it at the latest.
  const char* parent = nullptr;
  if (event->FindString(QELVO_BATCH, &parent) == B_OK && parent) batch.parent = parent;
  batches_.push_back(std::move(batch));
}

bool Qelvo_Handler::TakeIntoBatch(int32 type, const QvEventFields& f, BMessage* event,
                                  QvRoutedWindow* join) {
  const char* ref = nullptr;
  if (event->FindString(QELVO_BATCH, &ref) != B_OK || !ref) return false;
  size_t index = 0;
  while (index < batches_.size() && batches_[index].ref != ref) ++index;
  if (index == batches_.size()) return false;
  OpenBatch& batch = batches_[index];
  if (batch.kind != (type == QV_QUIT ? "netsplit" : "netjoin")) return false;

  // The channel windows the line goes to, each told to show nothing.
  std::vector<QvRoutedWindow*> channels;
  if (join) {
    channels.push_back(join);
  } else if (auto it = members_.find(MemberKey(f.sender)); it != members_.end()) {
    channels = it->second;
  }
  const std::string name(f.sender, Utf8CutLength(f.sender, strlen(f.sender), kMemberBytes));
  for (QvRoutedWindow* w : channels) {
    auto seen = std::find_if(batch.seen.begin(), batch.seen.end(),
                             [w](const OpenBatch::Seen& s) { return s.window == w; });
    if (seen == batch.seen.end()) seen = batch.seen.insert(batch.seen.end(), OpenBatch::Seen{w, 0, {}});
    ++seen->count;
    if (seen->names.size() < QELVO_BATCH_NAMES) seen->names.emplace_back(name);
  }
  if (join) {
    event->AddBool(QELVO_QUIET, true);
  } else {
    BMessage quiet(*event);
    quiet.what = QeRC;
    quiet.AddBool(QELVO_QUIET, true);
    BMessage shown(*event);
    shown.what = QeRC;
    // A query window with the nick shows its QUIT line as ever.
    for (QvRoutedWindow* w : WindowsOfLocked(f.sender)) {
      if (w->IsClosing()) continue;
      const bool channel = std::find(channels.begin(), channels.end(), w) != channels.end();
      w->PostMessage(channel ? &quiet : &shown);
    }
  }
  if (++batch.lines >= QELVO_BATCH_LINES) {
    ShowBatchSummaries(batch);
    batch.lines = 0;
    batch.seen.clear();
  }
  return true;
}

void Qelvo_Handler::EndBatch(const std::string& ref) {
  auto it = std::find_if(batches_.begin(), batches_.end(), [&ref](const OpenBatch& b) { return b.ref == ref; });
  if (it == batches_.end()) return;
  // Taken out first, so batches naming each other as parents end once.
  OpenBatch ended = std::move(*it);
  batches_.erase(it);
  // The batches inside it end with it.
  for (auto inner = batches_.begin(); inner != batches_.end();) {
    if (inner->parent != ended.ref) {
      ++inner;
      continue;
    }
    const size_t at = static_cast<size_t>(inner - batches_.begin());
    EndBatch(std::string(inner->ref));
    inner = batches_.begin() + static_cast<std::ptrdiff_t>(std::min(at, batches_.size()));
  }
  ShowBatchSummaries(ended);
}

void Qelvo_Handler::ShowBatchSummaries(const OpenBatch& batch) {
  const bool split = batch.kind == "netsplit";
  for (const OpenBatch::Seen& seen : batch.seen) {
    if (seen.count == 0 || seen.window->IsClosing()) continue;
    // "Netsplit a.example <-> b.example: 37 quit: ann, bob, … and 27 more"
    std::string line = Bold(split ? "Netsplit" : "Netjoin");
    if (!batch.servers.empty()) line += " " + batch.servers;
    line += ": " + std::to_string(seen.count) + (split ? " quit: " : " joined: ");
    for (size_t i = 0; i < seen.names.size(); ++i) line += (i ? ", " : "") + seen.names[i];
    if (static_cast<size_t>(seen.count) > seen.names.size())
      line += ", \xE2\x80\xA6 and " + std::to_string(seen.count - static_cast<int64>(seen.names.size())) + " more";
    BMessage summary(QeRC);
    summary.AddInt32(QELVO_TYPE, QV_BATCH);
    summary.AddString(QELVO_MSG, line);
    seen.window->PostMessage(&summary);
  }
}

void Qelvo_Handler::SetFeatures(const ServerFeatures& features) {
  const bool refold = features.caseMapping != features_.caseMapping;
  features_ = features;
  ++featuresVersion_;
  acquire_sem(lock_);
  if (refold) {
    // Keys folded the old way fold again the new way; a rule that folds
    // less cannot split what the old one joined, which only matters for
    // members left from an earlier connection.
    index_.clear();
    auto windows = [](std::vector<QvRoutedWindow*>* into, std::vector<QvRoutedWindow*>* from) {
      for (QvRoutedWindow* w : *from)
        if (std::find(into->begin(), into->end(), w) == into->end()) into->push_back(w);
    };
    Refold(&members_, features_.caseMapping, windows);
    Refold(&queries_, features_.caseMapping, [](QvRoutedWindow**, QvRoutedWindow**) {});
    std::unordered_set<std::string> wanted;
    for (const std::string& key : wanted_) wanted.insert(Folded(key));
    wanted_.swap(wanted);
  }
  for (int32 i = 0; QvRoutedWindow* w = registry_.GetItem(i); ++i) PostFeatures(w);
  release_sem(lock_);
}

void Qelvo_Handler::PostFeatures(QvRoutedWindow* window) {
  if (features_ == ServerFeatures() && featuresVersion_ == 0) return;  // as every window starts
  if (window->IsClosing()) return;
  BMessage snapshot(QeFS);
  snapshot.AddString(QELVO_MSG, IsupportTokens(features_).c_str());
  window->PostMessage(&snapshot);
}

void Qelvo_Handler::PostMentionWords(QvRoutedWindow* window) {
  if (window->IsClosing()) return;
  BMessage words(QeMW);
  words.AddString(QELVO_OWNNICK, OwnNick().c_str());
  words.AddString(QELVO_MSG, settings_ ? settings_->highlights : "");
  window->PostMessage(&words);
}

void Qelvo_Handler::MentionWordsChanged() {
  acquire_sem(lock_);
  for (int32 i = 0; QvRoutedWindow* w = registry_.GetItem(i); ++i) PostMentionWords(w);
  release_sem(lock_);
  if (server_) PostMentionWords(server_);
}

bool Qelvo_Handler::ShowWindow(const char* name) {
  char target[QV_TARGET_BYTES];
  if (!CleanTarget(name, SIZE_MAX, target) || !*target) return false;
  acquire_sem(lock_);
  QvRoutedWindow* w = FindWin(target);
  if (w) w->Activate();
  release_sem(lock_);
  return w != nullptr;
}

void Qelvo_Handler::NoteStatusTarget(BMessage* event) {
  int32 type = QV_OTHER;
  const char* receiver = nullptr;
  event->FindInt32(QELVO_TYPE, &type);
  if ((type != QV_PRIVMSG && type != QV_ACTION && type != QV_NOTICE) || features_.statusMsg.empty() ||
      event->FindString(QELVO_RECEIVER, &receiver) != B_OK || !receiver)
    return;
  // A status symbol may also be a channel type ("@+chan"): the channel is
  // the longest rest that is one.
  const size_t most = strspn(receiver, features_.statusMsg.c_str());
  size_t ranks = 1;
  while (ranks <= most && !IsChannel(receiver + ranks)) ++ranks;
  if (ranks > most) return;
  std::string sent(receiver), channel(receiver + ranks);
  event->RemoveName(QELVO_RECEIVER);
  event->AddString(QELVO_RECEIVER, channel.c_str());
  event->AddString(QELVO_STATUSMSG, sent.c_str());
}

bool Qelvo_Handler::WasKickedFrom(const char* channel) {
  acquire_sem(lock_);
  QvRoutedWindow* w = FindWin(channel);
  const bool kicked = w && kicked_.count(w) != 0;
  release_sem(lock_);
  return kicked;
}

namespace {

bool IsWhoisReply(int code) {
  switch (code) {
    case 276: case 301: case 307: case 310: case 311: case 312: case 313: case 317: case 318:
    case 319: case 320: case 330: case 335: case 338: case 378: case 379: case 671:
      return true;
    default:
      return false;
  }
}

// Errors whose first word past our nick is the target they are about.
bool IsTargetError(int code) {
  switch (code) {
    case 401: case 403: case 404: case 405: case 406: case 437: case 441: case 442: case 443:
    case 467: case 471: case 473: case 474: case 475: case 476: case 477: case 478: case 482:
    case 489:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Qelvo_Handler::NoteRequest(const char* line, QvRoutedWindow* from) {
  // The list window asks only for its listing, which has its own way.
  if (!from || !line || from == listWin_) return;
  lastTyped_ = from == server_ ? nullptr : from;
  const std::optional<IrcMessage> parsed = ParseIrcMessage(line);
  if (!parsed || parsed->params.empty()) return;
  std::string command = parsed->command;
  for (char& c : command)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::vector<std::string>& p = parsed->params;
  Asked kind = Asked::kOther;
  std::vector<std::string> targets;
  if (command == "WHOIS") {
    kind = Asked::kWhois;
    targets = SplitCommas(p.back());  // "WHOIS server nick" asks of the last
  } else if (command == "NAMES") {
    kind = Asked::kNames;
    targets = SplitCommas(p[0]);
  } else if ((command == "INVITE" || command == "KICK") && p.size() >= 2) {
    targets = {p[0], p[1]};
  } else if (command == "PRIVMSG" || command == "NOTICE" || command == "JOIN" || command == "PART" ||
             command == "MODE" || command == "TOPIC" || command == "WHO" || command == "WHOWAS") {
    targets = SplitCommas(p[0]);
  } else {
    return;
  }
  for (const std::string& target : targets) {
    if (target.empty() || target.size() >= QV_TARGET_BYTES) continue;
    if (kind == Asked::kOther) {
      // An open window of the target gets its errors anyway.
      acquire_sem(lock_);
      const bool open = FindWin(target.c_str()) != nullptr;
      release_sem(lock_);
      if (open) continue;
    }
    Remember(kind, target, from);
  }
}

void Qelvo_Handler::Remember(Asked kind, const std::string& target, QvRoutedWindow* from) {
  const std::string key = Folded(target);
  size_t same = 0;
  for (const Request& r : requests_) same += r.key == key;
  if (same >= QELVO_REQUESTS_PER_TARGET)
    requests_.erase(std::find_if(requests_.begin(), requests_.end(), [&key](const Request& r) { return r.key == key; }));
  if (requests_.size() >= QELVO_REQUESTS_KEPT) requests_.pop_front();
  requests_.push_back(Request{kind, key, from});
}

std::deque<Qelvo_Handler::Request>::iterator Qelvo_Handler::FindRequest(Asked kind, const std::string& target,
                                                                        bool anyKind) {
  const std::string key = Folded(target);
  return std::find_if(requests_.begin(), requests_.end(), [&](const Request& r) {
    return r.key == key && (anyKind || r.kind == kind) && !r.window->IsClosing();
  });
}

bool Qelvo_Handler::RouteReply(BMessage* event, const QvEventFields& f) {
  const std::string_view word = CommandWord(f.raw);
  if (word.size() != 3 || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const std::optional<IrcMessage> parsed = ParseIrcMessage(f.raw);
  if (!parsed || parsed->params.size() < 2) return false;
  const int code = std::atoi(std::string(word).c_str());
  const std::vector<std::string>& p = parsed->params;
  QvRoutedWindow* to = nullptr;
  if (IsWhoisReply(code)) {
    auto asked = FindRequest(Asked::kWhois, p[1]);
    if (asked != requests_.end()) {
      to = asked->window;
      if (code == 318) requests_.erase(asked);  // the end of it
    } else if (code == 301 && p[1].size() < QV_TARGET_BYTES) {
      // Away, in answer to a message: where that message went or was typed.
      acquire_sem(lock_);
      to = FindWin(p[1].c_str());
      release_sem(lock_);
      if (!to) {
        auto sent = FindRequest(Asked::kOther, p[1]);
        if (sent != requests_.end()) {
          to = sent->window;
          requests_.erase(sent);
        }
      }
    }
  } else if (code == 366) {
    auto asked = FindRequest(Asked::kNames, p[1]);
    if (asked != requests_.end()) {
      to = asked->window;
      requests_.erase(asked);
    }
  } else if (code == 324 || code == 329 || code == 331 || code == 333) {
    // Of a channel (modes, creation, topic): in its window.
    if (IsChannel(p[1].c_str()) && p[1].size() < QV_TARGET_BYTES) {
      acquire_sem(lock_);
      to = FindWin(p[1].c_str());
      release_sem(lock_);
    }
  } else if (IsTargetError(code)) {
    // "nick #chan :They aren't on that channel": about the channel.
    const std::string& target = (code == 441 || code == 443) && p.size() > 3 ? p[2] : p[1];
    if (target.size() < QV_TARGET_BYTES) {
      acquire_sem(lock_);
      to = FindWin(target.c_str());
      release_sem(lock_);
    }
    if (!to) {
      auto asked = FindRequest(Asked::kOther, target, true);
      if (asked != requests_.end()) {
        to = asked->window;
        if (asked->kind == Asked::kOther) requests_.erase(asked);
      }
    }
  }
  if (!to) return false;
  ShowIn(to, event);
  return true;
}

bool Qelvo_Handler::ListNames(BMessage* event, const QvEventFields& f) {
  const std::optional<IrcMessage> parsed = f.raw ? ParseIrcMessage(f.raw) : std::nullopt;
  if (!parsed || parsed->params.size() < 4) return false;
  const std::string& channel = parsed->params[2];
  auto asked = FindRequest(Asked::kNames, channel);
  if (asked == requests_.end() || channel.size() >= QV_TARGET_BYTES) return false;
  QvRoutedWindow* where = asked->window;
  acquire_sem(lock_);
  QvRoutedWindow* window = FindWin(channel.c_str());
  release_sem(lock_);
  // Without a channel window the server window shows the reply anyway.
  if (!window && where == server_) return false;
  // A copy of another type, so that no member list takes it in.
  BMessage listed(*event);
  listed.what = QeRC;
  listed.RemoveName(QELVO_TYPE);
  listed.AddInt32(QELVO_TYPE, QV_OTHER);
  ShowIn(where, &listed);
  return window == nullptr;
}

QvRoutedWindow* Qelvo_Handler::ServiceWindow(const char* sender) {
  if (!sender) return nullptr;
  const size_t n = strlen(sender);
  if (n <= 4 || n >= QV_TARGET_BYTES || strcasecmp(sender + n - 4, "serv") != 0 || strchr(sender, '.') ||
      IsChannel(sender))
    return nullptr;
  auto it = lastWriter_.find(MemberKey(sender));
  if (it != lastWriter_.end() && !it->second->IsClosing()) return it->second;
  acquire_sem(lock_);
  QvRoutedWindow* w = FindWin(sender);
  release_sem(lock_);
  return w;
}

void Qelvo_Handler::ShowIn(QvRoutedWindow* w, BMessage* event) {
  if (w == server_ || w->IsClosing()) {
    server_->ShowRouted(event);
    return;
  }
  if (event->IsSourceWaiting())
    w->PostMessage(event);
  else
    w->PostMessage(BMessage(std::move(*event)));
}
