/*
 * Keeps, draws, describes and orders the rows of a member list. A member's user@host starts as a
 * pointer and two lengths into a reply text that rows share, and moves into the row's own Details
 * once Learn is called; the tooltip reads whichever of the two is there. The nick is kept as
 * received and made safe only where it is shown. Both constructors and SetNick cut it through
 * StoredLength, so a look-up that cuts the same way finds it.
 */
#include "ui/QvListItem.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/Markup.h"
#include "core/SafeText.h"
#include "platform/interface/BView.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/rgb_color.h"
#include "platform/text/Utf8.h"
#include "ui/ConvertToRuns.h"

namespace {

// Text from the network as plain, safe text: its markup's styles dropped.
std::string Plain(const std::string& text) {
  if (text.find(QELVO_STYLE_ESCAPE) == std::string::npos) return SafeText(text.c_str());
  auto plain = std::make_unique<StyledText>();
  ConvertToRuns(text.c_str(), plain.get());
  return SafeText(plain->text);
}

// Unsigned, so that bytes from 0x80 up sort after ASCII in compareItems whether or not char is
// signed.
unsigned char AsciiLower(char c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

}  // namespace

QvListItem::QvListItem(QvUserMode mode, const char* nick) : BListItem(0, true), mode_(mode) {
  SetNick(nick);
}

QvListItem::QvListItem(QvUserMode mode, const char* nick, size_t length)
    : BListItem(0, true), mode_(mode), nick_(nick, StoredLength(nick, length)) {}

QvListItem::Details& QvListItem::Learn() {
  if (!details_) {
    details_ = std::make_unique<Details>();
    if (namesReply_) {
      // Copied before the reset, since userHost_ points into the reply, which may go with its last
      // holder. For "ann@host" the lengths are 3 and 4, and the host starts at offset 3 + 1, past
      // the '@'.
      details_->user.assign(userHost_, userLength_);
      if (hostLength_) details_->host.assign(userHost_ + userLength_ + 1, hostLength_);
      namesReply_.reset();
      userHost_ = nullptr;
    }
  }
  return *details_;
}

void QvListItem::SetNamesUserHost(std::shared_ptr<const std::string> reply, size_t at, size_t userLength,
                                  size_t hostLength) {
  // A row with Details holds no reply, so the strings are copied at once; account, real name and
  // away stay as they were.
  if (details_) {
    details_->user.assign(*reply, at, userLength);
    details_->host.assign(hostLength ? reply->substr(at + userLength + 1, hostLength) : std::string());
    return;
  }
  namesReply_ = std::move(reply);
  // Taken from namesReply_, as reply is empty after the move. The pointer stays good while the row
  // holds its share of the string.
  userHost_ = namesReply_->data() + at;
  userLength_ = static_cast<uint32>(userLength);
  hostLength_ = static_cast<uint32>(hostLength);
}

void QvListItem::SetNick(const char* nick) {
  if (!nick) nick = "";
  // nick may point into nick_ itself; assign copes with that.
  nick_.assign(nick, StoredLength(nick));
}

size_t QvListItem::StoredLength(const char* nick) {
  // Looking at 512 bytes is enough to tell that a nick exceeds the 511 a row keeps; the rest of a
  // long one is not read.
  return StoredLength(nick, strnlen(nick, QV_NICK_BYTES));
}

size_t QvListItem::StoredLength(const char* nick, size_t length) {
  // When a three-byte character starts at offset 510, only 510 bytes are kept, as 511 would end
  // inside it.
  return Utf8CutLength(nick, length, QV_NICK_BYTES - 1);
}

void QvListItem::DrawItem(BView* owner, BRect frame, bool complete) {
  constexpr rgb_color kBlack = {0, 0, 0, 0};
  constexpr rgb_color kWhite = {255, 255, 255, 0};
  constexpr rgb_color kDimmed = {128, 128, 128, 0};
  bool selected = IsSelected();
  // Otherwise the text goes over what is already there, so a row that changed needs complete to
  // lose its old pixels.
  if (complete || selected) {
    owner->SetHighColor(selected ? kBlack : owner->ViewColor());
    owner->FillRect(frame, B_SOLID_HIGH);
  }
  // Selection wins over away: a selected away member is white on black, not dimmed.
  owner->SetHighColor(selected ? kWhite : details_ && details_->away ? kDimmed : kBlack);
  owner->MovePenTo(frame.left + 2, frame.bottom - 2);
  if (symbol_) {
    const char shown[2] = {symbol_, '\0'};
    owner->DrawString(shown);
  }
  // The row shows the nick made safe; Nick() stays as the server sent it.
  // Most nicks are printable ASCII, safe as they are.
  const bool plain = std::all_of(nick_.begin(), nick_.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  // The temporary string lives until the whole expression ends, so its c_str() holds through
  // DrawString.
  owner->DrawString(plain ? nick_.c_str() : SafeText(nick_.c_str()).c_str());
}

std::string QvListItem::ToolTip() const {
  std::string tip;
  AppendToolTip(&tip);
  return tip;
}

void QvListItem::AppendToolTip(std::string* out) const {
  std::string_view user, host;
  if (details_) {
    user = details_->user;
    host = details_->host;
  } else if (namesReply_) {
    user = std::string_view(userHost_, userLength_);
    if (hostLength_) host = std::string_view(userHost_ + userLength_ + 1, hostLength_);
  } else {
    return;
  }
  // out may already hold text: line breaks go only between the lines added here, not before the
  // first.
  const size_t start = out->size();
  auto line = [&](const std::string& text) {
    if (out->size() > start) *out += '\n';
    *out += text;
  };
  if (details_ && !details_->account.empty()) line("Account: " + Plain(details_->account));
  const bool plainUserHost =
      user.find(QELVO_STYLE_ESCAPE) == std::string_view::npos && host.find(QELVO_STYLE_ESCAPE) == std::string_view::npos;
  if ((!user.empty() || !host.empty()) && plainUserHost) {
    // Most tooltips of a big channel hold only this: made in place.
    if (out->size() > start) *out += '\n';
    AppendSafeText(out, user.data(), user.size());
    *out += '@';
    AppendSafeText(out, host.data(), host.size());
  } else if (!user.empty() || !host.empty()) {
    line(Plain(std::string(user) + "@" + std::string(host)));
  }
  if (!details_) return;
  if (!details_->realName.empty()) line("Real name: " + Plain(details_->realName));
  if (details_->away)
    line(details_->awayReason.empty() ? std::string("Away") : "Away: " + Plain(details_->awayReason));
}

int compareItems(const void* a, const void* b) {
  // The list hands its own row pointers; every row it holds is a QvListItem.
  auto x = static_cast<const QvListItem*>(*static_cast<const BListItem* const*>(a));
  auto y = static_cast<const QvListItem*>(*static_cast<const BListItem* const*>(b));
  // A smaller number is a higher rank: mode 6 (bits 1 and 2) gives rank 1 and comes before mode 0,
  // which gives 32.
  if (x->Rank() != y->Rank()) return x->Rank() < y->Rank() ? -1 : 1;
  // As strcasecmp in the C locale, but never another locale's.
  const char* p = x->Nick();
  const char* q = y->Nick();
  while (*p && AsciiLower(*p) == AsciiLower(*q)) ++p, ++q;
  // The loop ends at the first difference or at the end of x's nick, so a nick that begins another
  // comes first: "Bob" against "bobby" gives 0 - 98.
  return static_cast<int>(AsciiLower(*p)) - static_cast<int>(AsciiLower(*q));
}
