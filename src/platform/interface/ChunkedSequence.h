// A sequence kept in chunks of at most kMaxChunk elements, so that inserting
// or erasing at any index costs about sqrt(n) moves instead of n, and reading
// by index stays logarithmic. Not thread-safe.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"

template <typename T>
class ChunkedSequence {
 public:
  static constexpr int32 kMaxChunk = 1024;

  int32 Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  const T& At(int32 index) const {
    auto [c, off] = Locate(index);
    return chunks_[c][off];
  }
  T& At(int32 index) {
    auto [c, off] = Locate(index);
    return chunks_[c][off];
  }

  // index in 0 .. Size()
  void Insert(int32 index, T value) {
    if (chunks_.empty() || index == size_) {
      PushBack(std::move(value));
      return;
    }
    auto [c, off] = Locate(index);
    auto& chunk = chunks_[c];
    chunk.insert(chunk.begin() + off, std::move(value));
    ++size_;
    if (static_cast<int32>(chunk.size()) > kMaxChunk) {
      std::vector<T> tail(std::make_move_iterator(chunk.begin() + kMaxChunk / 2),
                          std::make_move_iterator(chunk.end()));
      chunk.resize(kMaxChunk / 2);
      chunks_.insert(chunks_.begin() + c + 1, std::move(tail));
      starts_.insert(starts_.begin() + c + 1, 0);
    }
    Restart(c);
  }

  void PushBack(T value) {
    if (chunks_.empty() || static_cast<int32>(chunks_.back().size()) >= kMaxChunk) {
      chunks_.emplace_back();
      chunks_.back().reserve(kMaxChunk / 2);
      starts_.push_back(size_);
    }
    chunks_.back().push_back(std::move(value));
    ++size_;
  }

  // index and count inside the sequence.
  void Erase(int32 index, int32 count = 1) {
    while (count > 0) {
      auto [c, off] = Locate(index);
      auto& chunk = chunks_[c];
      int32 n = std::min<int32>(count, static_cast<int32>(chunk.size()) - off);
      chunk.erase(chunk.begin() + off, chunk.begin() + off + n);
      size_ -= n;
      count -= n;
      if (chunk.empty()) {
        chunks_.erase(chunks_.begin() + c);
        starts_.erase(starts_.begin() + c);
        if (c > 0) --c;
      }
      Restart(c);
    }
  }

  void Clear() {
    chunks_.clear();
    starts_.clear();
    size_ = 0;
  }

  // Calls f(element, index) in order until it answers false; returns the
  // index where it stopped, or -1.
  template <typename F>
  int32 FindIf(F f) const {
    int32 i = 0;
    for (const auto& chunk : chunks_)
      for (const T& v : chunk) {
        if (f(v)) return i;
        ++i;
      }
    return -1;
  }

  std::vector<T> Flatten() const {
    std::vector<T> out;
    out.reserve(size_);
    for (const auto& chunk : chunks_) out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
  }

  void Assign(std::vector<T>&& values) {
    Clear();
    for (auto& v : values) PushBack(std::move(v));
  }

 private:
  std::pair<int32, int32> Locate(int32 index) const {
    // The last chunk whose start is <= index.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), index);
    int32 c = static_cast<int32>(it - starts_.begin()) - 1;
    return {c, index - starts_[c]};
  }
  void Restart(int32 from) {
    if (chunks_.empty()) return;
    if (from < 0) from = 0;
    int32 s = from == 0 ? 0 : starts_[from - 1] + static_cast<int32>(chunks_[from - 1].size());
    for (size_t c = from; c < chunks_.size(); ++c) {
      starts_[c] = s;
      s += static_cast<int32>(chunks_[c].size());
    }
  }

  std::vector<std::vector<T>> chunks_;
  std::vector<int32> starts_;
  int32 size_ = 0;
};
