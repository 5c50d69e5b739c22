// The server link's byte work on any input: the first byte picks the
// character set (20 is outside the table), the rest is both a received line
// (cut as the reader cuts it) and an outgoing raw line. Nothing may overrun,
// an outgoing line holds no line break but its end, no diagnostic text
// carries a control byte to the terminal, the writer's diagnostic never shows
// the secret of a PASS or OPER line nor the text of a PRIVMSG to a services
// nick, and the markup has an escape only where the line had a control byte, each a
// whole code.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "MarkupCheck.h"
#include "core/ParseServerLine.h"
#include "ui/ConvertToRuns.h"
#include "net/WireLine.h"
#include "platform/text/TextEncoding.h"

namespace {

void CheckShown(const std::string& shown) {
  for (size_t i = 0; i < shown.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(shown[i]);
    if (c < 0x20 || c == 0x7F) __builtin_trap();
    if (c == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) <= 0x9F) __builtin_trap();
  }
}

// Builds a PASS, OPER or services PRIVMSG line around a secret taken from
// the input (made of bytes that survive every set: letters and digits) and
// checks the writer's diagnostic never shows it.
void CheckSecretHidden(const uint8_t* data, size_t size, uint32 encoding) {
  std::string secret = "S3cr";
  for (size_t i = 0; i < size && secret.size() < 40; ++i) {
    const char c = static_cast<char>(data[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) secret += c;
  }
  const uint8_t pick = size > 0 ? data[0] : 0;
  std::string nick = "Nick";
  nick += "SERVserv"[pick % 8];
  nick += "SERVserv"[(pick / 8) % 8];
  nick += "erv";
  const std::string lines[] = {
      "PASS " + secret,
      "pass :" + secret,
      ":me OPER admin " + secret,
      "PRIVMSG " + nick.substr(0, 4) + "Serv :IDENTIFY " + secret,
      "PRIVMSG #c," + nick.substr(0, 4) + "sErV@services.example :" + secret,
      "privmsg  ChanServ   " + secret,
  };
  std::string scratch;
  char wire[QELVO_SEND_LINE_SIZE];
  char out[QELVO_SEND_LINE_SIZE];
  for (const std::string& line : lines) {
    const int32 w = WireLineFromRaw(line.c_str(), encoding, &scratch, wire, out);
    std::string sending;
    AppendOutgoingDiagnostic(&sending, wire, out, static_cast<size_t>(w - 2));
    if (sending.find(secret) != std::string::npos) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32 encoding = data[0] % (B_WIRE_SET_COUNT + 1);
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;

  char line[QELVO_READ_LINE16_SIZE];
  size_t length = n < sizeof line - 1 ? n : sizeof line - 1;
  std::memcpy(line, bytes, length);
  line[length] = '\0';
  length = std::strlen(line);
  char utf8[QELVO_READ_TEXT_SIZE];
  char markup[QELVO_READ_TEXT_SIZE];
  const int32 m = MarkupFromWireLine(line, static_cast<int32>(length), encoding, utf8, markup);
  if (m < 0 || m >= QELVO_READ_TEXT_SIZE || markup[m] != '\0') __builtin_trap();
  if (!fuzzcheck::EscapesStandForCodes(utf8, std::strlen(utf8), markup, static_cast<size_t>(m))) __builtin_trap();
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
  CheckSecretHidden(data + 1, n, encoding);
  return 0;
}
