/*
 * Gives each row its id from one shared atomic counter, skipping 0 when it wraps; the base
 * DrawItem draws nothing, so subclasses supply the row's text.
 */
#include "platform/interface/BListItem.h"

#include <atomic>

namespace {
std::atomic<uint32> g_nextItemId{1};
}  // namespace

BListItem::BListItem(uint32 outlineLevel, bool expanded)
    : id_(g_nextItemId.fetch_add(1)), outlineLevel_(outlineLevel), expanded_(expanded) {
  if (id_ == 0) id_ = g_nextItemId.fetch_add(1);  // 0 means no row
}

BListItem::~BListItem() = default;

void BListItem::DrawItem(BView* owner, BRect frame, bool complete) {
  (void)owner;
  (void)frame;
  (void)complete;
}
