/*
 * Counts rows by folded nick in a table with linear probing. Locate does the search for Find, Add
 * and Remove: it gives the nick's slot, or the free slot that ends its probe chain. Each slot
 * keeps its hash, so growing and deleting move entries without reading a nick. The slots hold bare
 * row pointers, so a row must be removed before its nick changes or it is destroyed.
 */
#include "ui/QvNickIndex.h"

#include <cctype>
#include <cstring>

#include "ui/QvListItem.h"

namespace {

constexpr size_t kFirstSize = 64;

// FoldChar as a table, one a mapping: a names burst folds every byte of it.
struct FoldTable {
  unsigned char to[256];
  constexpr explicit FoldTable(CaseMapping mapping) : to() {
    for (int c = 0; c < 256; ++c) to[c] = static_cast<unsigned char>(FoldChar(mapping, static_cast<char>(c)));
  }
};
// FoldOf indexes this by the enumerator's number, so the order here must be that of CaseMapping.
constexpr FoldTable kFolds[] = {FoldTable(CaseMapping::kAscii), FoldTable(CaseMapping::kRfc1459),
                                FoldTable(CaseMapping::kStrictRfc1459)};

const unsigned char* FoldOf(CaseMapping mapping) { return kFolds[static_cast<int>(mapping)].to; }

}  // namespace

QvNickIndex::QvNickIndex(CaseMapping mapping)
    : slots_(kFirstSize), mapping_(mapping), fold_(FoldOf(mapping)) {}

bool QvNickIndex::SameNick(const char* row, const char* nick, size_t length) const {
  for (size_t i = 0; i < length; ++i)
    if (row[i] == '\0' || fold_[static_cast<unsigned char>(row[i])] != fold_[static_cast<unsigned char>(nick[i])])
      return false;
  // nick need not end in a NUL, but row does: "ann" against the first 2 bytes of "ann" fails here,
  // as row[2] is 'n'.
  return row[length] == '\0';
}

uint32 QvNickIndex::Hash(const char* nick, size_t length) const {
  // FoldHash's, byte for byte.
  uint32 h = 2166136261u;
  // Hashing folded bytes gives nicks that are equal under the mapping the same hash, which Locate
  // relies on.
  for (size_t i = 0; i < length; ++i) {
    h ^= fold_[static_cast<unsigned char>(nick[i])];
    h *= 16777619u;
  }
  return h;
}

size_t QvNickIndex::Locate(const char* nick, size_t length, uint32 hash) const {
  size_t mask = slots_.size() - 1;
  // The mask stands for a modulo because the size is a power of two: with 64 slots, hash 130
  // starts at slot 2. The loop ends because at least half the slots are free.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.row) return i;
    if (s.hash == hash && SameNick(s.row->Nick(), nick, length)) return i;
  }
}

const QvListItem* QvNickIndex::Find(const char* nick, size_t length) const {
  if (!nick) return nullptr;
  // Cut as a row cuts it, so that an overlong nick still matches the row that stored it.
  length = QvListItem::StoredLength(nick, length);
  return slots_[Locate(nick, length, Hash(nick, length))].row;
}

void QvNickIndex::Add(const QvListItem* row) {
  if (!row) return;
  Add(row, Hash(row->Nick(), strlen(row->Nick())));
}

void QvNickIndex::Add(const QvListItem* row, uint32 hash) {
  if (!row) return;
  const char* nick = row->Nick();
  size_t length = strlen(nick);
  size_t at = Locate(nick, length, hash);
  // A further row of the same nick only raises the count; the slot keeps pointing to the earlier
  // one.
  if (slots_[at].row) {
    ++slots_[at].count;
    return;
  }
  slots_[at] = Slot{row, hash, 1};
  // The 33rd nick in 64 slots makes 66 > 64 and doubles the table.
  if (++used_ * 2 > slots_.size()) Grow();
}

bool QvNickIndex::Remove(const QvListItem* row, const QvListItem* replacement) {
  if (!row) return false;
  const char* nick = row->Nick();
  size_t length = strlen(nick);
  size_t at = Locate(nick, length, Hash(nick, length));
  Slot& s = slots_[at];
  if (!s.row) return false;
  if (--s.count > 0) {
    // replacement must not be null here, since a null row marks a free slot and would cut the
    // probe chain.
    if (s.row == row) s.row = replacement;
    return true;
  }

  // Backward-shift deletion keeps every probe chain unbroken.
  size_t mask = slots_.size() - 1;
  size_t hole = at;
  for (size_t i = (hole + 1) & mask; slots_[i].row; i = (i + 1) & mask) {
    // With the hole at 5 and i at 7, home 6 stays and home 5 moves. Wrapped round, with the hole
    // at 62 and i at 1, home 63 stays and home 62 moves.
    size_t home = slots_[i].hash & mask;
    // Move slot i into the hole unless its home lies after the hole,
    // cyclically, up to i.
    bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (!stays) {
      slots_[hole] = slots_[i];
      hole = i;
    }
  }
  slots_[hole] = Slot{};
  --used_;
  return true;
}

void QvNickIndex::Clear() {
  slots_.assign(kFirstSize, Slot{});
  used_ = 0;
}

void QvNickIndex::Clear(CaseMapping mapping) {
  // The stored hashes were made with the old folding, so the rows must be added anew, with fresh
  // hashes.
  Clear();
  mapping_ = mapping;
  fold_ = FoldOf(mapping);
}

void QvNickIndex::Reserve(size_t more) {
  size_t size = slots_.size();
  while ((used_ + more) * 2 > size) size *= 2;
  if (size != slots_.size()) Rehash(size);
}

void QvNickIndex::Grow() { Rehash(slots_.size() * 2); }

void QvNickIndex::Rehash(size_t size) {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.resize(size);
  size_t mask = slots_.size() - 1;
  // The new slots lie scattered: each is fetched a few moves ahead.
  constexpr size_t kAhead = 16;
  for (size_t k = 0; k < old.size(); ++k) {
    if (k + kAhead < old.size()) __builtin_prefetch(&slots_[old[k + kAhead].hash & mask]);
    const Slot& s = old[k];
    if (!s.row) continue;
    // The old slots hold distinct nicks, so the first free slot will do and no nicks are compared.
    size_t i = s.hash & mask;
    while (slots_[i].row) i = (i + 1) & mask;
    slots_[i] = s;
  }
}
