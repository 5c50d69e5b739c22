// Runs the connection's line framing over the input as the network might cut
// it into blocks, and checks every line against a byte-wise reading of the
// same bytes: same stored bytes, same results, nothing written past the
// buffer. Then the property the framing is there for: every line it returns
// is a whole line of the stream, from a line start to its line end, never the
// tail of a line too long to read; and exactly the lines too long are
// dropped. Input: one byte picks the buffer size (its top bit the two-byte
// UCS-2 framing), one seeds the block sizes, one whether lines starting with
// '!' are made too long with a filler in front (their rest the tail), the
// rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/LineSplit.h"
#include "net/WireLine.h"

namespace {

const int32 kSizes[] = {2, 3, 5, 16, 512, 4096, QELVO_READ_LINE_SIZE, QELVO_READ_LINE16_SIZE};

// One line read a byte at a time: a line whose bytes, its LF included, pass
// size - 1 is read to its end and dropped (size). -1 when the stream has
// ended with nothing stored.
int32 ByteWise(const uint8_t* data, size_t length, size_t* pos, char* line, int32 size) {
  int32 count = 0;
  bool over = false;
  for (;;) {
    if (*pos == length || data[*pos] == '\n') {
      const bool lf = *pos < length;
      if (lf) ++*pos;
      if (over) {
        line[0] = '\0';
        return size;
      }
      if (!lf && count == 0) return -1;
      if (count > 0 && line[count - 1] == '\r')
        line[count - 1] = '\0';
      else
        line[count] = '\0';
      return count + 1;
    }
    const char c = static_cast<char>(data[(*pos)++]);
    if (!over) line[count++] = c;
    if (count + 1 > size - 1) over = true;
  }
}

// One UCS-2 line read a byte at a time, units counted from the line's start;
// *text gets the text's length. A line whose bytes, its 00 0A included, pass
// the even limit is dropped (size). -1 when the stream has ended with
// nothing stored.
int32 UnitWise(const uint8_t* data, size_t length, size_t* pos, char* line, int32 size,
               int32* text) {
  const int32 limit = (size - 1) & ~1;
  size_t taken = 0;  // bytes of this line so far, stored or not
  int32 count = 0;
  bool over = false;
  uint8_t unit[2] = {0, 0};
  auto crBefore = [&](int32 end) {
    return end >= 2 && end % 2 == 0 && line[end - 2] == '\0' && line[end - 1] == '\r';
  };
  for (;;) {
    if (*pos == length) {
      if (over) {
        *text = 0;
        line[0] = '\0';
        return size;
      }
      if (count == 0) return -1;
      *text = crBefore(count) ? count - 2 : count;
      line[*text] = '\0';
      return count;
    }
    const uint8_t c = data[(*pos)++];
    unit[taken % 2] = c;
    ++taken;
    if (!over) line[count++] = static_cast<char>(c);
    if (taken % 2 == 0 && unit[0] == 0 && unit[1] == '\n') {
      if (over) {
        *text = 0;
        line[0] = '\0';
        return size;
      }
      *text = crBefore(count - 2) ? count - 4 : count - 2;
      line[*text] = '\0';
      return count;
    }
    if (count >= limit) over = true;
  }
}

// Where each line of the stream starts and ends (past its line end), split
// without any limit: at every LF, or at every 00 0A unit counted from the
// line's start.
std::vector<std::pair<size_t, size_t>> SplitLines(const std::string& s, bool wide) {
  std::vector<std::pair<size_t, size_t>> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (!wide) {
      if (s[i++] == '\n') {
        lines.push_back({start, i});
        start = i;
      }
      continue;
    }
    if (i + 1 < s.size() && s[i] == '\0' && s[i + 1] == '\n') {
      i += 2;
      lines.push_back({start, i});
      start = i;
    } else {
      i += 2;
    }
  }
  if (start < s.size()) lines.push_back({start, s.size()});
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
  if (inputSize < 3) return 0;
  const bool wide = (input[0] & 0x80) != 0;
  int32 lineSize = kSizes[(input[0] & 0x7F) % (sizeof kSizes / sizeof kSizes[0])];
  if (wide && lineSize < 3) lineSize = 3;  // smaller holds no unit
  uint32_t blocks = input[1] * 2654435761u + 1;
  const bool padded = (input[2] & 1) != 0;

  // The stream: the input, or the input with every line that starts with
  // '!' pushed past the limit by a filler, so what follows is its tail.
  std::string stream;
  for (size_t i = 3; i < inputSize; ++i) {
    const bool lineStart = i == 3 || input[i - 1] == '\n';
    if (padded && lineStart && input[i] == '!')
      stream.append(static_cast<size_t>(lineSize) + input[2] % 7, wide ? '\0' : 'L');
    else
      stream += static_cast<char>(input[i]);
  }
  const auto* data = reinterpret_cast<const uint8_t*>(stream.data());
  const size_t size = stream.size();
  const auto whole = SplitLines(stream, wide);

  // Exactly lineSize bytes each, so a write past the end is caught.
  std::vector<char> expected(static_cast<size_t>(lineSize));
  std::vector<char> got(static_cast<size_t>(lineSize));
  size_t refPos = 0;
  size_t pos = 0;
  size_t received = 0;
  size_t index = 0;  // the line of `whole` the next one must be
  for (size_t lines = 0; lines <= size + 1; ++lines) {
    const size_t start = pos;
    int32 wantText = -1;
    const int32 want = wide ? UnitWise(data, size, &refPos, expected.data(), lineSize, &wantText)
                            : ByteWise(data, size, &refPos, expected.data(), lineSize);
    int32 count = 0;
    int32 result = 0;
    int32 gotText = -2;
    while (result == 0) {
      if (pos == received) {
        if (received == size) {
          result = wide ? EndLine16AtEnd(got.data(), lineSize, count, &gotText)
                        : EndLineAtEnd(got.data(), lineSize, count);
          break;
        }
        blocks = blocks * 1103515245u + 12345u;
        received += 1 + (blocks >> 16) % 300;
        if (received > size) received = size;
      }
      const char* block = stream.data() + pos;
      const int32 have = static_cast<int32>(received - pos);
      pos += static_cast<size_t>(
          wide ? TakeLine16(block, have, got.data(), lineSize, &count, &result, &gotText)
               : TakeLine(block, have, got.data(), lineSize, &count, &result));
    }
    if (result != want) abort();
    if (want < 0) break;

    // A whole line of the stream, and dropped exactly when it is too long.
    if (index >= whole.size() || whole[index].first != start || whole[index].second != pos) abort();
    const size_t bytes = whole[index].second - whole[index].first;
    const bool ended = wide ? bytes >= 2 && stream[pos - 2] == '\0' && stream[pos - 1] == '\n'
                            : stream[pos - 1] == '\n';
    const size_t limit = static_cast<size_t>(wide ? (lineSize - 1) & ~1 : lineSize - 1);
    const bool tooLong = bytes + (ended ? 0 : 1) > limit;
    if ((result == lineSize) != tooLong) abort();
    ++index;

    if (result == lineSize) {
      if (got[0] != '\0' || (wide && gotText != 0)) abort();
      continue;
    }
    if (wide) {
      // The text holds NULs: compare by its length, and the NUL after it.
      if (gotText != wantText || gotText < 0 || gotText >= lineSize) abort();
      if (std::memcmp(got.data(), expected.data(), static_cast<size_t>(gotText)) != 0) abort();
      if (std::memcmp(got.data(), stream.data() + start, static_cast<size_t>(gotText)) != 0) abort();
      if (got[static_cast<size_t>(gotText)] != '\0') abort();
      continue;
    }
    if (want >= lineSize) abort();
    const size_t stored = static_cast<size_t>(want - 1);
    if (std::memcmp(got.data(), expected.data(), stored + 1) != 0) abort();
    if (got[stored] != '\0' && !(stored > 0 && got[stored - 1] == '\0')) abort();
    if (std::memcmp(got.data(), stream.data() + start, std::strlen(got.data())) != 0) abort();
  }
  if (pos != size || refPos != size || index != whole.size()) abort();
  return 0;
}
