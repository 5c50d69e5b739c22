#include "ui/QvListItem.h"

#include <strings.h>

#include <cstring>

#include "core/SafeText.h"
#include "platform/interface/BView.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/text/Utf8.h"
#include "platform/interface/rgb_color.h"

QvListItem::QvListItem(QvUserMode mode, const char* nick) : BListItem(0, true), mode_(mode) {
  if (!nick) nick = "";
  size_t n = StoredLength(nick);
  memcpy(nick_, nick, n);
  nick_[n] = '\0';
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
  bool selected = IsSelected();
  if (complete || selected) {
    owner->SetHighColor(selected ? kBlack : owner->ViewColor());
    owner->FillRect(frame, B_SOLID_HIGH);
  }
  owner->SetHighColor(selected ? kWhite : kBlack);
  owner->MovePenTo(frame.left + 2, frame.bottom - 2);
  // The row shows the nick made safe; Nick() stays as the server sent it.
  owner->DrawString(SafeText(nick_).c_str());
}

int compareItems(const void* a, const void* b) {
  // The list hands its own row pointers; every row it holds is a QvListItem.
  auto x = static_cast<const QvListItem*>(*static_cast<const BListItem* const*>(a));
  auto y = static_cast<const QvListItem*>(*static_cast<const BListItem* const*>(b));
  return strcasecmp(x->Nick(), y->Nick());
}
