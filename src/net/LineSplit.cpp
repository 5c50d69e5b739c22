#include "net/LineSplit.h"

#include <cstring>

namespace {

int32 FinishLine(char* line, int32 count) {
  if (count > 0 && line[count - 1] == '\r')
    line[count - 1] = '\0';
  else
    line[count] = '\0';
  return count + 1;
}

// Whether the unit that ends at line[count] (count even) is 00 lo.
bool UnitEndsWith(const char* line, int32 count, char lo) {
  return count >= 2 && (count & 1) == 0 && line[count - 2] == '\0' && line[count - 1] == lo;
}

int32 FinishLine16(char* line, int32 count, int32* textLength) {
  const int32 text = UnitEndsWith(line, count, '\r') ? count - 2 : count;
  line[text] = '\0';
  *textLength = text;
  return text;
}

int32 Dropped(char* line, int32 size, int32* result) {
  line[0] = '\0';
  *result = size;
  return size;
}

// Two-byte dropping counts past DroppingCount: the first byte of a unit seen,
// 00 or another.
constexpr int32 kAfterZero = 1;
constexpr int32 kAfterOther = 2;

}  // namespace

int32 TakeLine(const char* data, int32 length, char* line, int32 size,
               int32* count, int32* result) {
  if (size < 2 || *count < 0) {
    *result = -1;
    return 0;
  }
  int32 used = 0;
  if (!IsDropping(*count, size)) {
    // The LF must come while there is room for it: at most limit bytes a line.
    const int32 limit = size - 1;
    const int32 room = limit - *count;
    const int32 n = length < room ? length : room;
    const void* lf = n > 0 ? std::memchr(data, '\n', static_cast<size_t>(n)) : nullptr;
    if (lf) {
      const int32 k = static_cast<int32>(static_cast<const char*>(lf) - data);
      std::memcpy(line + *count, data, static_cast<size_t>(k));
      *count += k;
      *result = FinishLine(line, *count);
      return k + 1;
    }
    if (n > 0) std::memcpy(line + *count, data, static_cast<size_t>(n));
    *count += n;
    used = n;
    if (*count < limit) {
      *result = 0;
      return used;
    }
    // limit bytes and no LF among them: too long; the rest of it goes too.
    *count = DroppingCount(size);
  }
  const void* lf = used < length ? std::memchr(data + used, '\n', static_cast<size_t>(length - used))
                                 : nullptr;
  if (!lf) {
    *result = 0;
    return length;
  }
  Dropped(line, size, result);
  return static_cast<int32>(static_cast<const char*>(lf) - data) + 1;
}

int32 EndLineAtEnd(char* line, int32 size, int32 count) {
  if (IsDropping(count, size)) return Dropped(line, size, &count);
  if (count <= 0) {
    line[0] = '\0';
    return -1;
  }
  return FinishLine(line, count);
}

int32 TakeLine16(const char* data, int32 length, char* line, int32 size, int32* count,
                 int32* result, int32* textLength) {
  const int32 limit = (size - 1) & ~1;
  if (limit <= 0 || *count < 0 || (*count >= limit && !IsDropping(*count, size)) ||
      *count > DroppingCount(size) + kAfterOther) {
    *result = -1;
    return 0;
  }
  // Each byte is stored before it is looked at, so a unit cut between two
  // blocks is seen whole once its second byte comes.
  int32 used = 0;
  while (used < length) {
    if (IsDropping(*count, size)) {
      // Units are still counted from the line's start (limit is even), so
      // the dropped line ends at its own 00 0A.
      const char c = data[used++];
      const int32 phase = *count - DroppingCount(size);
      if (phase == kAfterZero && c == '\n') {
        *textLength = 0;
        Dropped(line, size, result);
        return used;
      }
      *count = DroppingCount(size) + (phase != 0 ? 0 : c == '\0' ? kAfterZero : kAfterOther);
      continue;
    }
    line[(*count)++] = data[used++];
    if (UnitEndsWith(line, *count, '\n')) {
      FinishLine16(line, *count - 2, textLength);
      *result = *count;
      return used;
    }
    if (*count >= limit) *count = DroppingCount(size);
  }
  *result = 0;
  return used;
}

int32 EndLine16AtEnd(char* line, int32 size, int32 count, int32* textLength) {
  if (IsDropping(count, size)) {
    *textLength = 0;
    return Dropped(line, size, &count);
  }
  if (count <= 0) {
    line[0] = '\0';
    *textLength = 0;
    return -1;
  }
  FinishLine16(line, count, textLength);
  return count;
}
