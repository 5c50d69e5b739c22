// The server link's byte work on any input: the first byte picks the
// character set (19 is outside the table), the rest is both a received line
// (cut as the reader cuts it) and an outgoing raw line. Nothing may overrun,
// an outgoing line holds no line break but its end, and no diagnostic text
// carries a control byte to the terminal.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/ParseServerLine.h"
#include "net/WireLine.h"
#include "platform/TextEncoding.h"

namespace {

void CheckShown(const std::string& shown) {
  for (size_t i = 0; i < shown.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(shown[i]);
    if (c < 0x20 || c == 0x7F) __builtin_trap();
    if (c == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) <= 0x9F) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32 encoding = data[0] % (B_CONVERSION_COUNT + 1);
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;

  char line[QELVO_READ_LINE_SIZE];
  size_t length = n < sizeof line - 1 ? n : sizeof line - 1;
  std::memcpy(line, bytes, length);
  line[length] = '\0';
  length = std::strlen(line);
  char utf8[QELVO_READ_TEXT_SIZE];
  char markup[QELVO_READ_TEXT_SIZE];
  const int32 m = MarkupFromWireLine(line, static_cast<int32>(length), encoding, utf8, markup);
  if (m < 0 || m >= QELVO_READ_TEXT_SIZE || markup[m] != '\0') __builtin_trap();
  std::string shown;
  AppendTerminalSafe(&shown, markup, static_cast<size_t>(m));
  CheckShown(shown);
  BMessage event = ParseServerLine(markup);
  if (event.what != QeRC && event.what != QeAR) __builtin_trap();

  const std::string raw(bytes, n);  // used up to its first NUL, as a C string
  std::string scratch;
  char wire[QELVO_SEND_LINE_SIZE];
  char out[QELVO_SEND_LINE_SIZE];
  const int32 w = WireLineFromRaw(raw.c_str(), encoding, &scratch, wire, out);
  if (w < 2 || w > QELVO_SEND_TEXT_MAX + 2 || out[w - 2] != '\r' || out[w - 1] != '\n' || out[w] != '\0')
    __builtin_trap();
  if (encoding != B_UNICODE_CONVERSION)
    for (int32 i = 0; i < w - 2; ++i)
      if (out[i] == '\r' || out[i] == '\n' || out[i] == '\0') __builtin_trap();
  std::string sending;
  AppendOutgoingDiagnostic(&sending, wire, out, static_cast<size_t>(w - 2));
  CheckShown(sending);
  return 0;
}
