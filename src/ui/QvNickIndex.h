// The member rows of a channel by nick, compared as the server's case
// mapping folds them: how many rows hold a nick, and one of them. An
// open-addressing table of row pointers, so a names burst of many thousand
// nicks costs no allocation per nick. The rows stay owned by the window.
#pragma once

#include <cstddef>
#include <vector>

#include "core/CaseMapping.h"
#include "platform/kernel/kernel.h"

class QvListItem;

class QvNickIndex {
 public:
  explicit QvNickIndex(CaseMapping mapping = CaseMapping::kRfc1459);

  // A row holding nick (length bytes, compared as a row would store them),
  // or null.
  const QvListItem* Find(const char* nick, size_t length) const;
  // Counts row under its nick.
  void Add(const QvListItem* row);
  // Uncounts row; when rows of that nick remain and row was the one the
  // index points to, it points to replacement from now on (another row of
  // the same nick). False when the nick was not counted.
  bool Remove(const QvListItem* row, const QvListItem* replacement);
  void Clear();
  // Empties the index and folds the way mapping does from now on.
  void Clear(CaseMapping mapping);
  CaseMapping Mapping() const { return mapping_; }
  // How many distinct nicks are counted.
  size_t Size() const { return used_; }
  // Room for more nicks beyond those counted, so that a names burst does
  // not grow the table on its way.
  void Reserve(size_t more);
  // For many nicks at once (a names burst): the hash of a nick of length
  // bytes, as a row stores it, reckoned once for both look-up and adding,
  // and its slot fetched early.
  uint32 HashOf(const char* nick, size_t length) const { return Hash(nick, length); }
  void Prefetch(uint32 hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }
  const QvListItem* Find(const char* nick, size_t length, uint32 hash) const {
    return slots_[Locate(nick, length, hash)].row;
  }
  void Add(const QvListItem* row, uint32 hash);

 private:
  struct Slot {
    const QvListItem* row = nullptr;  // null: free
    uint32 hash = 0;
    int32 count = 0;
  };

  uint32 Hash(const char* nick, size_t length) const;
  bool SameNick(const char* row, const char* nick, size_t length) const;
  size_t Locate(const char* nick, size_t length, uint32 hash) const;  // slot, or the free slot to use
  void Grow();
  void Rehash(size_t size);

  std::vector<Slot> slots_;  // a power of two, at most half used
  size_t used_ = 0;
  CaseMapping mapping_;
  const unsigned char* fold_;  // each byte as mapping_ folds it
};
