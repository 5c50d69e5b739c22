#include "ui/QvListItem.h"

#include <cstring>
#include <memory>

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

unsigned char AsciiLower(char c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

}  // namespace

QvListItem::QvListItem(QvUserMode mode, const char* nick) : BListItem(0, true), mode_(mode) {
  SetNick(nick);
}

void QvListItem::SetNick(const char* nick) {
  if (!nick) nick = "";
  // nick may point into nick_ itself; assign copes with that.
  nick_.assign(nick, StoredLength(nick));
}

size_t QvListItem::StoredLength(const char* nick) {
  return StoredLength(nick, strnlen(nick, QV_NICK_BYTES));
}

size_t QvListItem::StoredLength(const char* nick, size_t length) {
  return Utf8CutLength(nick, length, QV_NICK_BYTES - 1);
}

void QvListItem::DrawItem(BView* owner, BRect frame, bool complete) {
  constexpr rgb_color kBlack = {0, 0, 0, 0};
  constexpr rgb_color kWhite = {255, 255, 255, 0};
  constexpr rgb_color kDimmed = {128, 128, 128, 0};
  bool selected = IsSelected();
  if (complete || selected) {
    owner->SetHighColor(selected ? kBlack : owner->ViewColor());
    owner->FillRect(frame, B_SOLID_HIGH);
  }
  owner->SetHighColor(selected ? kWhite : details_ && details_->away ? kDimmed : kBlack);
  owner->MovePenTo(frame.left + 2, frame.bottom - 2);
  if (symbol_) {
    const char shown[2] = {symbol_, '\0'};
    owner->DrawString(shown);
  }
  // The row shows the nick made safe; Nick() stays as the server sent it.
  owner->DrawString(SafeText(nick_.c_str()).c_str());
}

std::string QvListItem::ToolTip() const {
  if (!details_) return {};
  const auto& [user, host, account, realName, awayReason, away] = *details_;
  std::string tip;
  auto line = [&](const std::string& text) {
    if (!tip.empty()) tip += '\n';
    tip += text;
  };
  if (!account.empty()) line("Account: " + Plain(account));
  const bool plainUserHost =
      user.find(QELVO_STYLE_ESCAPE) == std::string::npos && host.find(QELVO_STYLE_ESCAPE) == std::string::npos;
  if ((!user.empty() || !host.empty()) && plainUserHost) {
    // Most tooltips of a big channel hold only this: made in place.
    if (!tip.empty()) tip += '\n';
    AppendSafeText(&tip, user.data(), user.size());
    tip += '@';
    AppendSafeText(&tip, host.data(), host.size());
  } else if (!user.empty() || !host.empty()) {
    line(Plain(user + "@" + host));
  }
  if (!realName.empty()) line("Real name: " + Plain(realName));
  if (away) line(awayReason.empty() ? std::string("Away") : "Away: " + Plain(awayReason));
  return tip;
}

int compareItems(const void* a, const void* b) {
  // The list hands its own row pointers; every row it holds is a QvListItem.
  auto x = static_cast<const QvListItem*>(*static_cast<const BListItem* const*>(a));
  auto y = static_cast<const QvListItem*>(*static_cast<const BListItem* const*>(b));
  if (x->Rank() != y->Rank()) return x->Rank() < y->Rank() ? -1 : 1;
  // As strcasecmp in the C locale, but never another locale's.
  const char* p = x->Nick();
  const char* q = y->Nick();
  while (*p && AsciiLower(*p) == AsciiLower(*q)) ++p, ++q;
  return static_cast<int>(AsciiLower(*p)) - static_cast<int>(AsciiLower(*q));
}
