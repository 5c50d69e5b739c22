// Splits a byte stream into LF-ended lines while holding at most a bounded
// number of bytes of one line: a longer line is reported as overlong (its
// first bytes only) instead of being kept whole. No I/O: feed it chunks.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/kernel/kernel.h"

struct SplitLine {
  const char* data = nullptr;  // the line without its LF; valid until the next call
  size_t len = 0;              // at most the limit
  bool overlong = false;       // the line had more bytes than the limit
  bool complete = true;        // ended by LF (false only for a last line at end of input)
  uint64 number = 0;           // 1 for the first line
  uint64 start = 0;            // offset of its first byte in the stream
  uint64 end = 0;              // offset just past its LF (or past its last byte)
};

class BoundedLineSplitter {
 public:
  explicit BoundedLineSplitter(size_t maxLine);

  // Hands over the next chunk; it must stay valid while Next returns lines.
  void Push(const char* data, size_t len);
  // Marks the end of input, so Next can return a last line without LF.
  void Finish();
  // The next whole line, or false when the current chunk is used up.
  bool Next(SplitLine* line);

 private:
  size_t max_;
  std::vector<char> buf_;  // the current line's first bytes, at most max_
  size_t lineBytes_ = 0;   // bytes of the current line seen so far
  uint64 offset_ = 0;      // stream offset of chunk_[pos_]
  uint64 lineStart_ = 0;
  uint64 lines_ = 0;
  const char* chunk_ = nullptr;
  size_t chunkLen_ = 0;
  size_t pos_ = 0;
  bool finished_ = false;
  bool flushed_ = false;
  bool pendingClear_ = false;
};
