// Runs the connection's line framing over the input as the network might cut
// it into blocks, and checks every line against a byte-wise reading of the
// same bytes: same stored bytes, same results, nothing written past the
// buffer. Input: one byte picks the buffer size (its top bit the two-byte
// UCS-2 framing), one seeds the block sizes, the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/LineSplit.h"

namespace {

const int32 kSizes[] = {2, 3, 5, 16, 512, 4096};

// One line read a byte at a time; -1 when the stream has ended with nothing
// stored.
int32 ByteWise(const uint8_t* data, size_t length, size_t* pos, char* line, int32 size) {
  const int32 limit = size - 1;
  int32 count = 0;
  for (;;) {
    if (*pos == length) {
      if (count == 0) return -1;
      if (line[count - 1] == '\r')
        line[count - 1] = '\0';
      else
        line[count] = '\0';
      return count + 1;
    }
    const char c = static_cast<char>(data[(*pos)++]);
    if (c == '\n') {
      if (count > 0 && line[count - 1] == '\r')
        line[count - 1] = '\0';
      else
        line[count] = '\0';
      return count + 1;
    }
    line[count++] = c;
    if (count >= limit) {
      line[size - 1] = '\0';
      return size;
    }
  }
}

// One UCS-2 line read a byte at a time, units counted from the line's start;
// *text gets the text's length. -1 when the stream has ended with nothing
// stored.
int32 UnitWise(const uint8_t* data, size_t length, size_t* pos, char* line, int32 size,
               int32* text) {
  const int32 limit = (size - 1) & ~1;
  int32 count = 0;
  auto crBefore = [&](int32 end) {
    return end >= 2 && end % 2 == 0 && line[end - 2] == '\0' && line[end - 1] == '\r';
  };
  for (;;) {
    if (*pos == length) {
      if (count == 0) return -1;
      *text = crBefore(count) ? count - 2 : count;
      line[*text] = '\0';
      return count;
    }
    line[count++] = static_cast<char>(data[(*pos)++]);
    if (count % 2 == 0 && line[count - 2] == '\0' && line[count - 1] == '\n') {
      *text = crBefore(count - 2) ? count - 4 : count - 2;
      line[*text] = '\0';
      return count;
    }
    if (count >= limit) {
      line[limit] = '\0';
      *text = limit;
      return size;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool wide = (data[0] & 0x80) != 0;
  int32 lineSize = kSizes[(data[0] & 0x7F) % (sizeof kSizes / sizeof kSizes[0])];
  if (wide && lineSize < 3) lineSize = 3;  // smaller holds no unit
  uint32_t blocks = data[1] * 2654435761u + 1;
  data += 2;
  size -= 2;

  // Exactly lineSize bytes each, so a write past the end is caught.
  std::vector<char> expected(static_cast<size_t>(lineSize));
  std::vector<char> got(static_cast<size_t>(lineSize));
  size_t refPos = 0;
  size_t pos = 0;
  size_t received = 0;
  for (size_t lines = 0; lines <= size + 1; ++lines) {
    int32 wantText = -1;
    const int32 want = wide ? UnitWise(data, size, &refPos, expected.data(), lineSize, &wantText)
                            : ByteWise(data, size, &refPos, expected.data(), lineSize);
    int32 count = 0;
    int32 result = 0;
    int32 gotText = -2;
    while (result == 0) {
      if (pos == received) {
        if (received == size) {
          result = wide ? EndLine16AtEnd(got.data(), count, &gotText)
                        : EndLineAtEnd(got.data(), count);
          break;
        }
        blocks = blocks * 1103515245u + 12345u;
        received += 1 + (blocks >> 16) % 300;
        if (received > size) received = size;
      }
      const char* block = reinterpret_cast<const char*>(data) + pos;
      const int32 have = static_cast<int32>(received - pos);
      pos += static_cast<size_t>(
          wide ? TakeLine16(block, have, got.data(), lineSize, &count, &result, &gotText)
               : TakeLine(block, have, got.data(), lineSize, &count, &result));
    }
    if (result != want) abort();
    if (want < 0) break;
    if (wide) {
      // The text holds NULs: compare by its length, and the NUL after it.
      if (gotText != wantText || gotText < 0 || gotText >= lineSize) abort();
      if (std::memcmp(got.data(), expected.data(), static_cast<size_t>(gotText)) != 0) abort();
      if (got[static_cast<size_t>(gotText)] != '\0') abort();
      continue;
    }
    const size_t stored = static_cast<size_t>((want < lineSize ? want : lineSize) - 1);
    if (std::memcmp(got.data(), expected.data(), stored) != 0) abort();
    if (!std::memchr(got.data(), '\0', stored + 1 < got.size() ? stored + 1 : got.size())) abort();
  }
  if (pos != size || refPos != size) abort();
  return 0;
}
