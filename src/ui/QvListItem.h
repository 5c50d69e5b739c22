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
  // The first length bytes of nick (no NUL among them).
  QvListItem(QvUserMode mode, const char* nick, size_t length);

  // The highest rank's symbol (when any), then the nick; an away member
  // is drawn dimmed.
  void DrawItem(BView* owner, BRect frame, bool complete = false) override;
  // Account, user@host, real name and away reason, where known.
  std::string ToolTip() const override;
  void AppendToolTip(std::string* out) const override;
  void Prefetch() const override { __builtin_prefetch(userHost_); }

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
  // apart: most rows of a big channel know nothing but the nick, or what
  // their names reply told.
  struct Details {
    std::string user, host, account, realName, awayReason;
    bool away = false;
  };
  // null: nothing, or only the user@host of a names reply.
  const Details* Known() const { return details_.get(); }
  // Takes in the names reply's user@host first, if any.
  Details& Learn();
  // The member's user@host as a names reply told it: the reply's text,
  // shared by the rows it named, where user (userLength bytes), '@' and
  // host (hostLength bytes, 0: none) lie. Until something is learnt.
  void SetNamesUserHost(std::shared_ptr<const std::string> reply, size_t at, size_t userLength,
                        size_t hostLength);

  // How many bytes of nick a row keeps: at most 511, never half a UTF-8
  // character.
  static size_t StoredLength(const char* nick);
  // The same for the first length bytes of nick (no NUL among them needed).
  static size_t StoredLength(const char* nick, size_t length);

 private:
  QvUserMode mode_;
  char symbol_ = '\0';
  std::unique_ptr<Details> details_;
  std::shared_ptr<const std::string> namesReply_;  // keeps userHost_
  const char* userHost_ = nullptr;                 // in namesReply_
  uint32 userLength_ = 0;
  uint32 hostLength_ = 0;
  // Most nicks fit the string itself: a big channel's rows stay small.
  std::string nick_;
};

// Orders rows by rank, the highest first, then by nick without regard to
// ASCII case; a and b point to row pointers (BListItem*, as a list view
// hands them).
int compareItems(const void* a, const void* b);
