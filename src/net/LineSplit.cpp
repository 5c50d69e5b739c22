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

}  // namespace

int32 TakeLine(const char* data, int32 length, char* line, int32 size,
               int32* count, int32* result) {
  if (size < 1 || *count < 0) {
    *result = -1;
    return 0;
  }
  const int32 limit = size - 1;
  const int32 room = limit - *count;
  int32 n = length < room ? length : room;
  if (n < 0) n = 0;
  // Only the bytes that still fit are looked at: a LF right after a full
  // line belongs to the next call, as in a byte-wise read.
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
  if (*count >= limit) {
    line[limit] = '\0';
    *result = size;
  } else {
    *result = 0;
  }
  return n;
}

int32 EndLineAtEnd(char* line, int32 count) {
  if (count <= 0) {
    line[0] = '\0';
    return -1;
  }
  return FinishLine(line, count);
}

int32 TakeLine16(const char* data, int32 length, char* line, int32 size, int32* count,
                 int32* result, int32* textLength) {
  const int32 limit = (size - 1) & ~1;
  if (limit <= 0 || *count < 0 || *count > limit) {
    *result = -1;
    return 0;
  }
  // Each byte is stored before it is looked at, so a unit cut between two
  // blocks is seen whole once its second byte comes.
  int32 used = 0;
  while (*count < limit && used < length) {
    line[(*count)++] = data[used++];
    if (UnitEndsWith(line, *count, '\n')) {
      FinishLine16(line, *count - 2, textLength);
      *result = *count;
      return used;
    }
  }
  if (*count >= limit) {
    line[limit] = '\0';
    *textLength = limit;
    *result = size;
  } else {
    *result = 0;
  }
  return used;
}

int32 EndLine16AtEnd(char* line, int32 count, int32* textLength) {
  if (count <= 0) {
    line[0] = '\0';
    *textLength = 0;
    return -1;
  }
  FinishLine16(line, count, textLength);
  return count;
}
