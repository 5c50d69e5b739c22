#include "ui/Qelvo_ChanWin.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/EventNeeds.h"
#include "core/IrcMessage.h"
#include "core/Markup.h"
#include "core/MessageTags.h"
#include "core/NamesReply.h"
#include "core/NumericText.h"
#include "core/QelvoEvents.h"
#include "platform/interface/BListView.h"
#include "platform/interface/BScrollView.h"
#include "platform/interface/BTextControl.h"
#include "platform/interface/BTextView.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/text/Utf8.h"
#include "ui/QvListItem.h"

namespace {

// Posted to ourselves after a names reply; ends the burst.
constexpr uint32 kNamesFlush = QvFourCC("QvNF");

bool IsNamesReply(const BMessage* message) {
  if (message->what != QeRC) return false;
  int32 type = QV_OTHER;
  message->FindInt32(QELVO_TYPE, &type);
  return type == QV_RPL_NAMREPLY;
}

bool RowBefore(const BListItem* a, const BListItem* b) { return compareItems(&a, &b) < 0; }

// The source of a raw line ("nick!user@host"), after its tags.
std::string_view SourceOf(const char* raw) {
  if (!raw) return {};
  std::string_view line = raw;
  if (!line.empty() && line[0] == '@') {
    size_t space = line.find(' ');
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    while (!line.empty() && line[0] == ' ') line.remove_prefix(1);
  }
  if (line.empty() || line[0] != ':') return {};
  return line.substr(1, line.find(' ') - 1);
}

}  // namespace

Qelvo_ChanWin::Qelvo_ChanWin(BRect frame, const char* target, BLooper* server,
                             Qelvo_Settings* settings)
    : Qelvo_MsgWin(BRect(frame), target, server, settings), memberList_(nullptr),
      memberScroll_(nullptr) {
  float w = frame.Width();
  float h = frame.Height();

  char title[QELVO_LINE_BYTES];
  FormatLine(title, sizeof title, "%s - <no topic>", target_);
  SetSafeTitle(title);

  memberList_ = new BListView(BRect(1, 1, 110, h - 20), "CHANWIN:USERS", B_SINGLE_SELECTION_LIST,
                              B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
  memberScroll_ = new BScrollView("CHANWIN:USRLST", memberList_, B_FOLLOW_LEFT | B_FOLLOW_TOP, 0,
                                  false, true, B_FANCY_BORDER);
  AddChild(memberScroll_);
  memberList_->SetViewColor(255, 204, 204, 255);
  memberScroll_->SetViewColor(0, 0, 0, 255);
  memberList_->SetInvocationMessage(new BMessage(QeLi));
  memberScroll_->MoveTo(w - 110, 0);
  SetSizeLimits(400, 6000, 200, 6000);

  Qelvo_ChanWin::FrameResized(w, h);
  NoteOpenChannel(server_, target_, true);
}

Qelvo_ChanWin::~Qelvo_ChanWin() {
  NoteOpenChannel(server_, target_, false);
  DeleteMembers();
}

void Qelvo_ChanWin::FrameResized(float width, float height) {
  memberList_->ResizeTo(93, height - 23);
  memberList_->MoveTo(1, 1);
  memberScroll_->MoveTo(width - 110, 0);
  memberScroll_->ResizeTo(110, height - 20);
  inputLine_->MoveTo(0, height - 20);
  inputLine_->ResizeTo(width, 20);
  scrollView_->MoveTo(0, 0);
  scrollView_->ResizeTo(width - 110, height - 20);
  textView_->SetTextRect(BRect(2, 2, width - 125, height - 20));
}

void Qelvo_ChanWin::MessageReceived(BMessage* message) {
  if (message->what == kNamesFlush) {
    // More behind it, the rest of the burst most likely: the names go into
    // the list once, after them.
    if (!pendingNames_.empty() && MessagesWaiting()) {
      PostMessage(kNamesFlush);
      return;
    }
    flushPosted_ = false;
  }
  // A burst of names replies ends with the first other message.
  if (!IsNamesReply(message)) FlushPendingNames();
  if (message->what == kNamesFlush) return;

  if (message->what == QELVO_MEMBERS_GONE) {
    DeleteMembers();
    return;
  }
  if (message->what == QeLi) {
    int32 selected = memberList_->CurrentSelection();
    auto* row = static_cast<QvListItem*>(memberList_->ItemAt(selected));
    if (selected >= 0 && row && server_) {
      BMessage open(QeNW);
      open.AddString(QELVO_WINTARGET, row->Nick());
      PostToServer(&open);
    }
    return;
  }
  Qelvo_MsgWin::MessageReceived(message);
}

bool Qelvo_ChanWin::FindNick(const char* nick) const { return FindMember(nick) != nullptr; }

QvListItem* Qelvo_ChanWin::FindMember(const char* nick) const {
  // The rows are the window's own; the index only points to them.
  return nick ? const_cast<QvListItem*>(nicks_.Find(nick, strlen(nick))) : nullptr;
}

QvListItem* Qelvo_ChanWin::NewRow(const char* nick, QvUserMode mode) const {
  auto* row = new QvListItem(0, nick);
  row->SetMode(mode, SymbolOf(mode));
  return row;
}

void Qelvo_ChanWin::Insert(QvListItem* row) {
  Lock();
  // After the rows that sort equal, as appending and then a stable sort would.
  memberList_->AddItem(row, UpperBound(row, 0));
  Unlock();
  nicks_.Add(row);
}

bool Qelvo_ChanWin::AddNick(const char* nick) {
  if (!nick) return false;
  FlushPendingNames();
  // A member is listed once, however often the server repeats the JOIN.
  if (FindNick(nick)) return false;
  Insert(NewRow(nick, 0));
  return true;
}

int32 Qelvo_ChanWin::IndexOfRow(const QvListItem* row) const {
  // The first row that sorts equal: the rows are in order, equal ones
  // together.
  int32 lo = 0, hi = memberList_->CountItems();
  while (lo < hi) {
    int32 mid = lo + (hi - lo) / 2;
    if (RowBefore(memberList_->ItemAt(mid), row))
      lo = mid + 1;
    else
      hi = mid;
  }
  for (int32 i = lo; i < memberList_->CountItems(); ++i) {
    const BListItem* at = memberList_->ItemAt(i);
    if (at == row) return i;
    if (RowBefore(row, at)) break;
  }
  return -1;
}

bool Qelvo_ChanWin::RemoveNick(const char* nick) {
  QvListItem* row = FindMember(nick);
  if (!row) return false;
  FlushPendingNames();
  Lock();
  int32 at = IndexOfRow(row);
  if (at >= 0) memberList_->RemoveItem(at);
  Unlock();
  nicks_.Remove(row, nullptr);
  spoke_.erase(row);
  delete row;
  return true;
}

void Qelvo_ChanWin::Replace(QvListItem* row, int32 index) {
  const bool selected = row->IsSelected();
  memberList_->RemoveItem(index);
  int32 at = UpperBound(row, 0);
  memberList_->AddItem(row, at);
  if (selected) memberList_->Select(at);
}

void Qelvo_ChanWin::SetRanks(QvListItem* row, QvUserMode mode) {
  if (row->Mode() == mode) return;
  Lock();
  int32 at = IndexOfRow(row);
  row->SetMode(mode, SymbolOf(mode));
  if (at >= 0) Replace(row, at);
  Unlock();
}

void Qelvo_ChanWin::Rename(QvListItem* row, const char* nick) {
  Lock();
  int32 at = IndexOfRow(row);
  nicks_.Remove(row, nullptr);
  row->SetNick(nick);
  nicks_.Add(row);
  if (at >= 0) Replace(row, at);
  Unlock();
}

void Qelvo_ChanWin::Redraw(QvListItem* row) {
  Lock();
  int32 at = IndexOfRow(row);
  if (at >= 0) memberList_->InvalidateItem(at);
  Unlock();
}

QvUserMode Qelvo_ChanWin::ModeOfSymbols(std::string_view symbols) const {
  QvUserMode mode = 0;
  for (char c : symbols) {
    int rank = features_.RankOfSymbol(c);
    if (rank >= 0) mode |= QvUserMode(1) << rank;
  }
  return mode;
}

char Qelvo_ChanWin::SymbolOf(QvUserMode mode) const {
  if (!mode) return '\0';
  size_t rank = static_cast<size_t>(__builtin_ctz(mode));
  return rank < features_.prefixSymbols.size() ? features_.prefixSymbols[rank] : '\0';
}

int32 Qelvo_ChanWin::UpperBound(const QvListItem* row, int32 from) const {
  int32 lo = from, hi = memberList_->CountItems();
  while (lo < hi) {
    int32 mid = lo + (hi - lo) / 2;
    if (RowBefore(row, memberList_->ItemAt(mid)))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

void Qelvo_ChanWin::AddNames(const char* text) {
  names_.clear();
  SplitNames(text, features_.prefixSymbols, &names_);
  // The index's slots of a reply's nicks are fetched together, not one
  // miss after another.
  nameHashes_.clear();
  nicks_.Reserve(names_.size());
  std::shared_ptr<const std::string> reply;
  for (NamesEntry& name : names_) {
    name.nick = name.nick.substr(0, QvListItem::StoredLength(name.nick.data(), name.nick.size()));
    nameHashes_.push_back(nicks_.HashOf(name.nick.data(), name.nick.size()));
    nicks_.Prefetch(nameHashes_.back());
  }
  for (size_t i = 0; i < names_.size(); ++i) {
    const NamesEntry& name = names_[i];
    QvUserMode mode = ModeOfSymbols(name.ranks);
    if (auto* known = const_cast<QvListItem*>(nicks_.Find(name.nick.data(), name.nick.size(), nameHashes_[i]))) {
      // A later reply (after /names) brings the ranks as they are now.
      if (known->Mode() == mode) continue;
      auto pending = std::find_if(pendingNames_.begin(), pendingNames_.end(),
                                  [known](const PendingName& p) { return p.row == known; });
      if (pending == pendingNames_.end()) {
        SetRanks(known, mode);
      } else {
        known->SetMode(mode, SymbolOf(mode));
        pending->rank = known->Rank();
      }
      continue;
    }
    auto* row = new QvListItem(mode, name.nick.data(), name.nick.size());
    row->SetMode(mode, SymbolOf(mode));
    if (!name.userHost.empty()) {
      // The rows keep the reply, not a user@host each.
      if (!reply) reply = std::make_shared<const std::string>(text);
      const size_t at = name.userHost.find('@');
      const size_t user = std::min(at, name.userHost.size());
      row->SetNamesUserHost(reply, name.userHost.data() - text, user,
                            at == std::string_view::npos ? 0 : name.userHost.size() - at - 1);
    }
    nicks_.Add(row, nameHashes_[i]);
    uint64 prefix = 0;
    const char* stored = row->Nick();
    for (int k = 0; k < 8; ++k) {
      unsigned char c = static_cast<unsigned char>(*stored);
      prefix = prefix << 8 | static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (c != '\0') ++stored;
    }
    pendingNames_.push_back(PendingName{row->Rank(), prefix, row});
  }
  // The end of the names (366) goes to the server window, so a quiet
  // channel would otherwise never see its members.
  if (!pendingNames_.empty() && !flushPosted_) {
    flushPosted_ = true;
    PostMessage(kNamesFlush);
  }
}

void Qelvo_ChanWin::SortPending() {
  // By rank, then the folded prefixes order as the rows order their nicks;
  // the rows decide only between nicks that share their first eight bytes.
  std::vector<PendingName>& names = pendingNames_;
  const auto before = [](const PendingName& a, const PendingName& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return RowBefore(a.row, b.row);
  };
  const size_t n = names.size();
  if (n < 1024) {
    std::sort(names.begin(), names.end(), before);
    return;
  }
  // A burst: by the prefix's bytes from the last, then by rank (below 256),
  // each a stable counting pass that is left out when its byte is the same
  // for all; then each run of equal keys by its rows.
  constexpr int kDigits = 9;
  const auto digit = [](const PendingName& p, int d) -> size_t {
    return d < 8 ? (p.prefix >> (8 * d)) & 0xff : static_cast<size_t>(p.rank);
  };
  std::vector<std::array<uint32, 256>> counts(kDigits);
  for (auto& c : counts) c.fill(0);
  for (const PendingName& p : names)
    for (int d = 0; d < kDigits; ++d) ++counts[d][digit(p, d)];
  std::vector<PendingName> spare(n);
  for (int d = 0; d < kDigits; ++d) {
    std::array<uint32, 256>& c = counts[d];
    if (c[digit(names[0], d)] == n) continue;
    uint32 at = 0;
    for (uint32& k : c) at += std::exchange(k, at);
    for (const PendingName& p : names) spare[c[digit(p, d)]++] = p;
    names.swap(spare);
  }
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && names[j].rank == names[i].rank && names[j].prefix == names[i].prefix) ++j;
    if (j - i > 1) std::sort(names.begin() + i, names.begin() + j, before);
    i = j;
  }
}

void Qelvo_ChanWin::FlushPendingNames() {
  if (pendingNames_.empty()) return;
  SortPending();
  Lock();
  // A channel's first names, or many more: the display gets them as one
  // change. A few into many go in one by one.
  const int32 listed = memberList_->CountItems();
  if (listed == 0 || pendingNames_.size() >= static_cast<size_t>(listed / 32)) {
    std::vector<BListItem*> rows;
    rows.reserve(pendingNames_.size());
    for (const PendingName& pending : pendingNames_) rows.push_back(pending.row);
    if (listed == 0)
      memberList_->AddList(rows, 0);
    else
      memberList_->MergeList(rows, compareItems);
    Unlock();
    pendingNames_.clear();
    return;
  }
  // A merge: each name goes after the rows that sort before or equal to it,
  // searched from where the previous name went.
  int32 from = 0;
  for (const PendingName& pending : pendingNames_) {
    int32 at = UpperBound(pending.row, from);
    memberList_->AddItem(pending.row, at);
    from = at + 1;
  }
  Unlock();
  pendingNames_.clear();
}

void Qelvo_ChanWin::FeaturesChanged(const ServerFeatures& before) {
  if (before.prefixModes == features_.prefixModes && before.prefixSymbols == features_.prefixSymbols &&
      before.caseMapping == features_.caseMapping)
    return;
  FlushPendingNames();
  Lock();
  std::vector<QvListItem*> rows;
  for (int32 i = 0; i < memberList_->CountItems(); ++i)
    rows.push_back(static_cast<QvListItem*>(memberList_->ItemAt(i)));
  memberList_->MakeEmpty();
  nicks_.Clear(features_.caseMapping);
  std::vector<BListItem*> kept;
  for (QvListItem* row : rows) {
    // Ranks go by their mode letters; nicks that fold together now are one.
    QvUserMode mode = 0;
    for (size_t i = 0; i < before.prefixModes.size() && i < QV_NO_RANK; ++i) {
      int rank = features_.RankOfMode(before.prefixModes[i]);
      if ((row->Mode() >> i & 1) && rank >= 0) mode |= QvUserMode(1) << rank;
    }
    if (FindMember(row->Nick())) {
      delete row;
      continue;
    }
    row->SetMode(mode, SymbolOf(mode));
    nicks_.Add(row);
    kept.push_back(row);
  }
  std::stable_sort(kept.begin(), kept.end(), RowBefore);
  for (BListItem* row : kept) memberList_->AddItem(row);
  Unlock();
}

void Qelvo_ChanWin::DeleteMembers() {
  Lock();
  int32 count = memberList_->CountItems();
  std::vector<BListItem*> rows;
  rows.reserve(count);
  for (int32 i = 0; i < count; ++i) rows.push_back(memberList_->ItemAt(i));
  memberList_->MakeEmpty();
  Unlock();
  nicks_.Clear();
  spoke_.clear();
  for (BListItem* row : rows) delete row;
  for (const PendingName& pending : pendingNames_) delete pending.row;
  pendingNames_.clear();
}

void Qelvo_ChanWin::AddLine_Message(BMessage* event) {
  if (!event) return;
  if (!IsNamesReply(event)) FlushPendingNames();
  if (event->what != QeRC) {
    Qelvo_MsgWin::AddLine_Message(event);
    return;
  }

  QvEventFields e(*event);
  const char* sender = e.sender;
  const char* text = e.msg;
  char line[QELVO_LINE_BYTES];
  line[0] = '\0';

  // A line tagged with its sender's account tells the member's account.
  const char* account = nullptr;
  if (sender && event->FindString(QELVO_ACCOUNT, &account) == B_OK && account && e.type != QV_JOIN)
    if (QvListItem* row = FindMember(sender); row && (!row->Known() || row->Known()->account != account)) {
      row->Learn().account = account;
      Redraw(row);
    }
  if ((e.type == QV_PRIVMSG || e.type == QV_ACTION || e.type == QV_NOTICE) && !event->HasField(QELVO_OWN))
    NoteSpoke(sender);

  switch (e.type) {
    // :nick!user@host JOIN :#chan
    case QV_JOIN:
      if (!QvRequire(e, {{"sender", sender}}, "channel window: JOIN")) break;
      NoteJoin(event, e);
      // Our own JOIN: in the channel again.
      if (event->HasField(QELVO_OWN)) kicked_ = false;
      FormatLine(line, sizeof line, "%s", (EventCode('2') + "JOIN <" + sender + ">").c_str());
      break;
    // :nick!user@host PART #chan :reason
    case QV_PART:
      if (!QvRequire(e, {{"sender", sender}}, "channel window: PART")) break;
      RemoveNick(sender);
      {
        // ':bob PART :#lobby' has no reason, only the channel as the text.
        const char* reason = e.receiver && text && *text ? text : nullptr;
        FormatLine(line, sizeof line, "%s",
                   (EventCode('4') + "PART <" + sender + ">" + (reason ? std::string(" (") + reason + ")" : ""))
                       .c_str());
      }
      break;
    // :nick!user@host QUIT :reason
    case QV_QUIT:
      if (!QvRequire(e, {{"sender", sender}}, "channel window: QUIT")) break;
      if (FindNick(sender)) {
        // ':bob QUIT bye' carries a one-word reason as the receiver.
        const char* reason = text ? text : e.receiver ? e.receiver : "";
        FormatLine(line, sizeof line, "%s",
                   (BoldCode() + "QUIT <" + sender + "> " + reason).c_str());
        AddLine(line);
        line[0] = '\0';
        RemoveNick(sender);
      }
      break;
    // :nick!user@host NICK :newnick; ':bob NICK robert' carries the new nick
    // as the receiver.
    case QV_NICK: {
      const char* nick = text ? text : e.receiver;
      if (!QvRequire(e, {{"sender", sender}, {"new nick", nick}}, "channel window: NICK")) break;
      if (QvListItem* row = *nick ? FindMember(sender) : nullptr) {
        // The member keeps their ranks and what is known of them, unless
        // the new nick is listed already.
        QvListItem* other = FindMember(nick);
        if (other && other != row)
          RemoveNick(sender);
        else
          Rename(row, nick);
        FormatLine(line, sizeof line, "%s",
                   (BoldCode() + "NICK <" + sender + "> -> <" + nick + ">").c_str());
      }
      break;
    }
    // :op!user@host KICK #chan victim :reason
    case QV_KICK:
      if (!QvRequire(e, {{"sender", sender}, {"victim", text}}, "channel window: KICK")) break;
      {
        char victim[QV_NICK_BYTES];
        size_t length = strcspn(text, " ");
        const char* reason = "";
        if (text[length] == ' ') {
          reason = text + length + 1;
          if (*reason == ':') ++reason;
        }
        size_t kept = QvListItem::StoredLength(std::string(text, length).c_str());
        memcpy(victim, text, kept);
        victim[kept] = '\0';
        if (event->HasField(QELVO_OWN)) {
          // We were kicked: the window stays, out of the channel, until we join again.
          kicked_ = true;
          FormatLine(line, sizeof line, "%s",
                     (EventCode('C') + "You were kicked from " + target_ + " by " + sender +
                      (*reason ? std::string(" (") + reason + ")" : ""))
                         .c_str());
          AddLine(line);
          line[0] = '\0';
          DeleteMembers();
          break;
        }
        FormatLine(line, sizeof line, "%s",
                   (EventCode('C') + "<" + sender + "> kicked <" + victim + ">, reason: " + reason)
                       .c_str());
        AddLine(line);
        line[0] = '\0';
        RemoveNick(victim);
      }
      break;
    // :nick!user@host TOPIC #chan :topic, and :server 332 me #chan :topic
    case QV_TOPIC:
    case QV_RPL_TOPIC:
      if (!QvRequire(e, {{"sender", sender}, {"topic", text}}, "channel window: TOPIC")) break;
      {
        const char* topic = text;
        if (e.type == QV_RPL_TOPIC) {
          // "#lobby :the topic", or a one-word topic without the colon.
          size_t channel = strcspn(text, " ");
          topic = text + channel;
          topic += strspn(topic, " ");
          if (*topic == ':') ++topic;
        }
        char title[QELVO_LINE_BYTES];
        FormatLine(title, sizeof title, "%s %s", target_, topic);
        SetSafeTitle(title);
        topic_ = topic;
        topicBy_.clear();
        topicAt_ = 0;
        if (e.type == QV_RPL_TOPIC) {
          // Who set it comes in the 333 that follows.
          FormatLine(line, sizeof line, "%s", (Bold("Topic:") + " " + topic).c_str());
          break;
        }
        topicBy_ = sender;
        int64 when = 0;
        topicAt_ = (event->FindInt64(QELVO_TIME, &when) == B_OK ? when : StampNow()) / 1'000'000;
        FormatLine(line, sizeof line, "%s",
                   (BoldCode() + "TOPIC <" + sender + "> " + topic).c_str());
      }
      break;
    // :server 353 me = #chan :@op +voiced nick ...
    case QV_RPL_NAMREPLY:
      if (!QvRequire(e, {{"names", text}}, "channel window: 353")) break;
      if (*text) AddNames(text);
      break;
    // :nick!user@host MODE #chan +ov-h ann bob carl: ranks change, and the
    // line is shown as in every window.
    case QV_MODE:
      if (text) ApplyModes(text);
      Qelvo_MsgWin::AddLine_Message(event);
      return;
    // :nick!user@host AWAY [:reason], ACCOUNT <name|*>: marks only.
    case QV_AWAY:
    case QV_ACCOUNT:
      NoteMemberNews(e);
      break;
    // :nick!user@host CHGHOST <user> <host>, SETNAME :<real name>
    case QV_CHGHOST:
    case QV_SETNAME:
      NoteMemberNews(e);
      Qelvo_MsgWin::AddLine_Message(event);
      return;
    default:
      if (NoteTopicReply(e)) break;
      Qelvo_MsgWin::AddLine_Message(event);
      return;
  }

  if (line[0] != '\0') AddLine(line);
}

// :server 333 me #chan nick!user@host 1700000000, :server 331 me #chan :No topic is set
bool Qelvo_ChanWin::NoteTopicReply(const QvEventFields& e) {
  const std::optional<IrcMessage> parsed = e.type == QV_OTHER && e.raw ? ParseIrcMessage(e.raw) : std::nullopt;
  if (!parsed || (parsed->command != "333" && parsed->command != "331") || parsed->params.size() < 2 ||
      !FoldEquals(features_.caseMapping, parsed->params[1], target_))
    return false;
  if (parsed->command == "331") {
    topic_.clear();
    topicBy_.clear();
    topicAt_ = 0;
    AddLine("No topic is set");
    return true;
  }
  if (parsed->params.size() < 3) return false;
  topicBy_ = SplitIrcSource(parsed->params[2]).nick;
  topicAt_ = 0;
  std::string line = "set by " + topicBy_;
  if (parsed->params.size() > 3) {
    line += " at " + LocalTimeText(parsed->params[3]);
    topicAt_ = std::strtoll(parsed->params[3].c_str(), nullptr, 10);
  }
  char shown[QELVO_LINE_BYTES];
  FormatLine(shown, sizeof shown, "%s", line.c_str());
  AddLine(shown);
  return true;
}

void Qelvo_ChanWin::ShowTopic() {
  if (topic_.empty()) {
    AddLine("No topic is set");
    return;
  }
  std::string line = Bold("Topic:") + " " + topic_;
  if (!topicBy_.empty())
    line += PlainCode() + " (set by " + topicBy_ + (topicAt_ > 0 ? " at " + LocalTimeText(topicAt_) : "") + ")";
  char shown[QELVO_LINE_BYTES];
  FormatLine(shown, sizeof shown, "%s", line.c_str());
  AddLine(shown);
}

// :nick!user@host JOIN #chan, or with extended-join "JOIN #chan account
// :Real Name" (account "*" for none); an account tag may come as well.
void Qelvo_ChanWin::NoteJoin(const BMessage* event, const QvEventFields& e) {
  FlushPendingNames();
  QvListItem* row = FindMember(e.sender);
  const bool listed = row != nullptr;
  if (!row) row = NewRow(e.sender, 0);
  const std::string before = row->ToolTip();
  IrcSource source = SplitIrcSource(SourceOf(e.raw));
  if (!source.user.empty() || !source.host.empty()) {
    row->Learn().user = source.user;
    row->Learn().host = source.host;
  }
  if (e.receiver && e.msg) {
    std::string_view rest = e.msg;
    std::string_view name = rest.substr(0, rest.find(' '));
    row->Learn().account = name == "*" ? "" : std::string(name);
    if (name.size() < rest.size()) {
      std::string_view real = rest.substr(name.size() + 1);
      if (!real.empty() && real[0] == ':') real.remove_prefix(1);
      row->Learn().realName = real;
    }
  }
  const char* account = nullptr;
  if (event->FindString(QELVO_ACCOUNT, &account) == B_OK && account) row->Learn().account = account;
  if (!listed)
    Insert(row);
  else if (row->ToolTip() != before)
    Redraw(row);
}

void Qelvo_ChanWin::ApplyModes(const char* text) {
  for (const ModeChange& change : ReadModeChanges(text, features_)) {
    int rank = features_.RankOfMode(change.mode);
    if (rank < 0 || change.argument.empty()) continue;
    QvListItem* row = FindMember(std::string(change.argument).c_str());
    if (!row) continue;
    QvUserMode bit = QvUserMode(1) << rank;
    SetRanks(row, change.plus ? row->Mode() | bit : row->Mode() & ~bit);
  }
}

void Qelvo_ChanWin::NoteMemberNews(const QvEventFields& e) {
  QvListItem* row = e.sender ? FindMember(e.sender) : nullptr;
  if (!row) return;
  // A one-word value may come without its colon, as the receiver.
  const char* value = e.msg ? e.msg : e.receiver;
  switch (e.type) {
    case QV_AWAY:
      row->Learn().away = value && *value;
      row->Learn().awayReason = value && *value ? value : "";
      break;
    case QV_ACCOUNT:
      row->Learn().account = !value || strcmp(value, "*") == 0 ? "" : value;
      break;
    case QV_CHGHOST:
      if (!e.receiver || !e.msg) return;
      row->Learn().user = e.receiver;
      row->Learn().host = e.msg;
      break;
    case QV_SETNAME:
      if (!value) return;
      row->Learn().realName = value;
      break;
    default:
      return;
  }
  Redraw(row);
}

void Qelvo_ChanWin::ProcessInput(char* command, char* argument) {
  if (!command) {
    if (kicked_ && argument) {
      // Out of the channel: nothing is sent, the user is told how to return.
      char told[QELVO_LINE_BYTES];
      FormatLine(told, sizeof told, "You are not in %s (kicked); /join %s to rejoin", target_, target_);
      AddLine(told);
      return;
    }
    Qelvo_MsgWin::ProcessInput(command, argument);
    return;
  }
  // The table holds only channel windows' handlers.
  static constexpr auto channel = [](Qelvo_MsgWin& w) -> Qelvo_ChanWin& {
    return static_cast<Qelvo_ChanWin&>(w);
  };
  // Sends a line formatted from a pattern with the channel and one argument.
  static constexpr auto send = [](Qelvo_ChanWin& w, const char* format, const char* value) {
    char out[QELVO_LINE_BYTES];
    FormatLine(out, sizeof out, format, w.target_, value);
    w.PostSendRequest(out);
  };
  static constexpr CommandRow kChannel[] = {
      {"topic",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (!argument) {
           channel(w).ShowTopic();
           return;
         }
         // Longer than the server keeps: cut between characters, and said so.
         const size_t most = channel(w).features_.topicLen;
         const size_t length = strlen(argument);
         if (most && length > most) {
           argument[Utf8CutLength(argument, length, most)] = '\0';
           w.AddLine((Bold("Topic cut:") + " this server keeps " + std::to_string(most) +
                      " bytes of a topic (TOPICLEN)").c_str());
         }
         send(channel(w), "TOPIC %s :%s", argument);
       },
       "/topic [text]           set the topic; alone, show it and who set it"},
      {"invite",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (!argument) {
           w.AddLine((Bold("Invite who?") + " " + SlantCode() + "usage: /invite <nick").c_str());
           return;
         }
         argument[strcspn(argument, " ")] = '\0';
         char out[QELVO_LINE_BYTES];
         FormatLine(out, sizeof out, "INVITE %s %s", argument, channel(w).target_);
         channel(w).PostSendRequest(out);
       },
       "/invite <nick>          invite a user to this channel"},
      {"op",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (argument)
           send(channel(w), "MODE %s +o %s", argument);
         else
           w.AddLine((Bold("Op who?") + " " + SlantCode() + "usage: /op <nick").c_str());
       },
       "/op <nick>              give a member operator status"},
      {"deop",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (argument)
           send(channel(w), "MODE %s -o %s", argument);
         else
           w.AddLine((Bold("DeOp who?") + " " + SlantCode() + "usage: /deop <nick").c_str());
       },
       "/deop <nick>            take operator status away"},
      {"kick",
       [](Qelvo_MsgWin& w, char* argument, CommandTable) {
         if (!argument) {
           w.AddLine((Bold("Kick who?") + " " + SlantCode() + "usage: /kick <nick").c_str());
           return;
         }
         char* blank = strchr(argument, ' ');
         if (!blank) {
           send(channel(w), "KICK %s %s", argument);
           return;
         }
         *blank = '\0';
         char out[QELVO_LINE_BYTES];
         FormatLine(out, sizeof out, "KICK %s %s :%s", channel(w).target_, argument, blank + 1);
         channel(w).PostSendRequest(out);
       },
       "/kick <nick> [reason]   throw a member out of the channel"},
  };
  RunCommand(kChannel, command, argument);
}

bool Qelvo_ChanWin::QuitRequested() {
  CloseStep step = NextCloseStep();
  // After /part the PART has gone already; kicked, there is nothing to part.
  if (step == CloseStep::kBegin && !parted_ && !kicked_) {
    char part[QV_NICK_BYTES];
    FormatLine(part, sizeof part, "PART %s", target_);
    PostSendRequest(part);
  }
  if (step != CloseStep::kRouterQuits) DeleteMembers();
  return AnswerQuit(step);
}

void Qelvo_ChanWin::NoteSpoke(const char* sender) {
  if (QvListItem* row = FindMember(sender)) spoke_[row] = ++spokes_;
}

void Qelvo_ChanWin::CompletionNicks(std::vector<CompletionNick>* out) const {
  const int32 count = memberList_->CountItems();
  out->reserve(out->size() + count);
  for (int32 i = 0; i < count; ++i) {
    const auto* row = static_cast<const QvListItem*>(memberList_->ItemAt(i));
    if (!row || !row->Nick()) continue;
    auto it = spoke_.find(row);
    out->push_back({row->Nick(), it == spoke_.end() ? 0 : it->second});
  }
}
