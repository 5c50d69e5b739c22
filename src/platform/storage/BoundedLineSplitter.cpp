/*
 * Copies at most max_ bytes of a line into buf_ while lineBytes_ and offset_ go on counting them
 * all, so a long line costs no extra memory and its offsets stay exact. A line may span chunks,
 * because buf_ and the counters live on between Push calls. Call Next until it returns false
 * before each Push, which replaces the chunk, and again after Finish.
 */
#include "platform/storage/BoundedLineSplitter.h"

#include <cstring>

BoundedLineSplitter::BoundedLineSplitter(size_t maxLine) : max_(maxLine) { buf_.reserve(max_); }

void BoundedLineSplitter::Push(const char* data, size_t len) {
  chunk_ = data;
  chunkLen_ = len;
  pos_ = 0;
}

void BoundedLineSplitter::Finish() { finished_ = true; }

bool BoundedLineSplitter::Next(SplitLine* line) {
  if (pendingClear_) {  // the line handed out last is no longer needed
    buf_.clear();
    pendingClear_ = false;
  }
  while (pos_ < chunkLen_) {
    const char* from = chunk_ + pos_;
    size_t avail = chunkLen_ - pos_;
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', avail));
    size_t take = lf != nullptr ? static_cast<size_t>(lf - from) : avail;
    if (lineBytes_ < max_) {
      // With max_ 4 and the chunks "abc" and "def\n", 3 bytes are kept, then 1: "abcd", with
      // lineBytes_ 6, so overlong.
      size_t keep = take < max_ - lineBytes_ ? take : max_ - lineBytes_;
      buf_.insert(buf_.end(), from, from + keep);
    }
    lineBytes_ += take;
    size_t used = take + (lf != nullptr ? 1 : 0);
    pos_ += used;
    offset_ += used;
    if (lf == nullptr) break;

    line->data = buf_.data();
    line->len = buf_.size();
    line->overlong = lineBytes_ > max_;
    line->complete = true;
    line->number = ++lines_;
    line->start = lineStart_;
    line->end = offset_;
    lineStart_ = offset_;
    lineBytes_ = 0;
    pendingClear_ = true;
    return true;
  }
  if (finished_ && !flushed_ && lineBytes_ > 0) {
    flushed_ = true;
    line->data = buf_.data();
    line->len = buf_.size();
    line->overlong = lineBytes_ > max_;
    line->complete = false;
    line->number = ++lines_;
    line->start = lineStart_;
    line->end = offset_;
    return true;
  }
  return false;
}
