// Runs the connection's line framing over the input as the network might cut
// it into blocks, and checks every line against a byte-wise reading of the
// same bytes: same stored bytes, same results, nothing written past the
// buffer. Input: one byte picks the buffer size, one seeds the block sizes,
// the rest is the stream.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32 lineSize = kSizes[data[0] % (sizeof kSizes / sizeof kSizes[0])];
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
    const int32 want = ByteWise(data, size, &refPos, expected.data(), lineSize);
    int32 count = 0;
    int32 result = 0;
    while (result == 0) {
      if (pos == received) {
        if (received == size) {
          result = EndLineAtEnd(got.data(), count);
          break;
        }
        blocks = blocks * 1103515245u + 12345u;
        received += 1 + (blocks >> 16) % 300;
        if (received > size) received = size;
      }
      pos += static_cast<size_t>(TakeLine(reinterpret_cast<const char*>(data) + pos,
                                          static_cast<int32>(received - pos), got.data(),
                                          lineSize, &count, &result));
    }
    if (result != want) abort();
    if (want < 0) break;
    const size_t stored = static_cast<size_t>((want < lineSize ? want : lineSize) - 1);
    if (std::memcmp(got.data(), expected.data(), stored) != 0) abort();
    if (!std::memchr(got.data(), '\0', stored + 1 < got.size() ? stored + 1 : got.size())) abort();
  }
  if (pos != size || refPos != size) abort();
  return 0;
}
