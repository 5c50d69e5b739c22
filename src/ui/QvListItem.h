// One row of a channel's member list: a nick.
#pragma once

#include <cstddef>

#include "platform/interface/BListItem.h"
#include "platform/interface/BRect.h"
#include "platform/kernel/kernel.h"

class BView;

using QvUserMode = uint32;

// A member's nick holds at most 511 bytes and its NUL.
inline constexpr size_t QV_NICK_BYTES = 512;

class QvListItem : public BListItem {
 public:
  QvListItem(QvUserMode mode, const char* nick);

  void DrawItem(BView* owner, BRect frame, bool complete = false) override;

  const char* Nick() const { return nick_; }
  QvUserMode Mode() const { return mode_; }

  // How many bytes of nick a row keeps: at most 511, never half a UTF-8
  // character.
  static size_t StoredLength(const char* nick);
  // The same for the first length bytes of nick (no NUL among them needed).
  static size_t StoredLength(const char* nick, size_t length);

 private:
  QvUserMode mode_;
  char nick_[QV_NICK_BYTES];
};

// Orders rows by nick without regard to case; a and b point to row pointers
// (BListItem*, as a list view hands them).
int compareItems(const void* a, const void* b);
