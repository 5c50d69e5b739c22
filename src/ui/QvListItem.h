// One row of a channel's member list: a member's nick, ranks, and what is
// known of them (user@host, account, real name, away).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/interface/BListItem.h"
#include "platform/interface/BRect.h"
#include "platform/kernel/kernel.h"

class BView;

// A member's ranks: bit i for rank i of the server's PREFIX, 0 the highest.
using QvUserMode = uint32;
// The rank of a member with none, below every real one.
inline constexpr int32 QV_NO_RANK = 32;

// A member's nick holds at most 511 bytes and its NUL.
inline constexpr size_t QV_NICK_BYTES = 512;

class QvListItem : public BListItem {
 public:
  QvListItem(QvUserMode mode, const char* nick);

  // The highest rank's symbol (when any), then the nick; an away member
  // is drawn dimmed.
  void DrawItem(BView* owner, BRect frame, bool complete = false) override;
  // Account, user@host, real name and away reason, where known.
  std::string ToolTip() const override;

  const char* Nick() const { return nick_.c_str(); }
  void SetNick(const char* nick);
  QvUserMode Mode() const { return mode_; }
  // symbol: that of the highest rank in mode ('\0' none). The window sets
  // both, and has the row placed and drawn anew.
  void SetMode(QvUserMode mode, char symbol) {
    mode_ = mode;
    symbol_ = symbol;
  }
  int32 Rank() const { return mode_ ? __builtin_ctz(mode_) : QV_NO_RANK; }

  // What the server told of the member; empty when not (yet) known. Kept
  // apart: most rows of a big channel know nothing but the nick.
  struct Details {
    std::string user, host, account, realName, awayReason;
    bool away = false;
  };
  const Details* Known() const { return details_.get(); }  // null: nothing
  Details& Learn() {
    if (!details_) details_ = std::make_unique<Details>();
    return *details_;
  }

  // How many bytes of nick a row keeps: at most 511, never half a UTF-8
  // character.
  static size_t StoredLength(const char* nick);
  // The same for the first length bytes of nick (no NUL among them needed).
  static size_t StoredLength(const char* nick, size_t length);

 private:
  QvUserMode mode_;
  char symbol_ = '\0';
  std::unique_ptr<Details> details_;
  // Most nicks fit the string itself: a big channel's rows stay small.
  std::string nick_;
};

// Orders rows by rank, the highest first, then by nick without regard to
// ASCII case; a and b point to row pointers (BListItem*, as a list view
// hands them).
int compareItems(const void* a, const void* b);
