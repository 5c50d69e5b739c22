#include "net/WireLine.h"

#include <strings.h>

#include <cstring>

#include "core/AncientFormat.h"
#include "core/Markup.h"
#include "core/SafeText.h"
#include "platform/text/TextEncoding.h"
#include "platform/text/WireText.h"
#include "platform/text/Utf8.h"

namespace {

// Without a converter for the set: ASCII stays, anything else becomes '?'.
int32 AsciiOnly(const char* src, int32 length, bool fromUtf8, char* dst, int32 max) {
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  int32 in = 0, out = 0;
  while (in < length && out < max) {
    size_t step = 1;
    if (p[in] >= 0x80 && fromUtf8) {
      step = Utf8Length(p + in, static_cast<size_t>(length - in));
      if (step == 0) step = 1;
    }
    dst[out++] = p[in] < 0x80 ? static_cast<char>(p[in]) : '?';
    in += static_cast<int32>(step);
  }
  return out;
}

bool WordIs(const char* word, size_t length, const char* name) {
  return length == std::strlen(name) && strncasecmp(word, name, length) == 0;
}

// Whether one of the comma-separated targets is a services nick, such as
// NickServ or ChanServ@services.example (the nick is the part before '@').
bool ToServices(const char* targets, size_t length) {
  size_t start = 0;
  while (start <= length) {
    size_t end = start;
    while (end < length && targets[end] != ',') ++end;
    size_t nick = end - start;
    const void* at = std::memchr(targets + start, '@', nick);
    if (at) nick = static_cast<size_t>(static_cast<const char*>(at) - (targets + start));
    if (nick >= 4 && strncasecmp(targets + start + nick - 4, "serv", 4) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

int32 MarkupFromWireLine(const char* line, int32 length, uint32 encoding, char* utf8,
                         char* markup) {
  int32 srcLen = length;
  int32 dstLen = QELVO_READ_TEXT_SIZE - 1;
  if (DecodeWireText(encoding, line, &srcLen, utf8, &dstLen) != B_OK)
    dstLen = AsciiOnly(line, length, false, utf8, QELVO_READ_TEXT_SIZE - 1);
  utf8[dstLen] = '\0';
  // ConvertFromAncient shows an escape in the text as U+FFFD.
  return static_cast<int32>(ConvertFromAncient(utf8, markup, QELVO_READ_TEXT_SIZE));
}

namespace {

// raw without CR and LF, so no text can start a second command, with its
// markup turned into wire codes in dst (dstSize bytes); returns the length.
size_t WireCodesFromRaw(const char* raw, std::string* scratch, char* dst, size_t dstSize) {
  scratch->clear();
  for (const char* p = raw; *p; ++p)
    if (*p != '\r' && *p != '\n') scratch->push_back(*p);
  return ConvertToAncient(scratch->c_str(), dst, dstSize);
}

// The text converted whole to the set, as the one-line path converts it.
std::string ToWireSet(std::string_view text, uint32 encoding) {
  std::string out(4 * text.size() + 16, '\0');
  int32 srcLen = static_cast<int32>(text.size());
  int32 dstLen = static_cast<int32>(out.size());
  if (convert_from_utf8(encoding, text.data(), &srcLen, out.data(), &dstLen) != B_OK) return {};
  out.resize(static_cast<size_t>(dstLen));
  return out;
}

}  // namespace

bool SplitLongMessage(const char* raw, uint32 encoding, size_t prefixLength, std::string* text,
                      std::vector<MessagePiece>* pieces, size_t lineMax) {
  pieces->clear();
  // Most lines fit: nothing is converted for them. Wire codes are never
  // longer than their markup; only UCS-2 and the escapes of JIS make a line
  // longer than its UTF-8.
  const bool mayGrow = encoding == B_UNICODE_CONVERSION || encoding == B_JIS_CONVERSION;
  const size_t rawLength = std::strlen(raw);
  if (!mayGrow && prefixLength + rawLength + 2 <= lineMax) return false;
  std::string scratch;
  text->assign(rawLength + 1, '\0');
  text->resize(WireCodesFromRaw(raw, &scratch, text->data(), text->size()));

  const std::string_view line = *text;
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view command = line.substr(0, space);
  const bool privmsg = command.size() == 7 && strncasecmp(command.data(), "PRIVMSG", 7) == 0;
  if (!privmsg && !(command.size() == 6 && strncasecmp(command.data(), "NOTICE", 6) == 0)) return false;
  const size_t colon = line.find(" :", space + 1);
  if (colon == std::string_view::npos || colon == space + 1) return false;
  const std::string_view target = line.substr(space + 1, colon - space - 1);
  const std::string_view body = line.substr(colon + 2);
  // A CTCP request or answer is one unit: only an ACTION may be cut.
  if (!body.empty() && body[0] == QELVO_CTCP_DELIMITER && body.rfind("\x01" "ACTION ", 0) != 0) return false;
  if (!mayGrow && prefixLength + line.size() + 2 <= lineMax) return false;
  const std::string wireTarget = ToWireSet(target, encoding);
  const std::string wireBody = ToWireSet(body, encoding);
  if (wireTarget.empty() || wireBody.empty()) return false;
  if (!SplitMessage(prefixLength, privmsg ? "PRIVMSG" : "NOTICE", wireTarget, wireBody, encoding, pieces,
                    lineMax))
    return false;
  if (pieces->size() == 1) {
    pieces->clear();
    return false;
  }
  return true;
}

int32 WireLineFromRaw(const char* raw, uint32 encoding, std::string* scratch, char* wire,
                      char* out) {
  const int32 wireLen = static_cast<int32>(WireCodesFromRaw(raw, scratch, wire, QELVO_SEND_LINE_SIZE));
  int32 srcLen = wireLen;
  int32 dstLen = QELVO_SEND_TEXT_MAX;
  if (convert_from_utf8(encoding, wire, &srcLen, out, &dstLen) != B_OK)
    dstLen = AsciiOnly(wire, wireLen, true, out, QELVO_SEND_TEXT_MAX);
  out[dstLen] = '\r';
  out[dstLen + 1] = '\n';
  out[dstLen + 2] = '\0';
  return dstLen + 2;
}

void AppendTerminalSafe(std::string* out, const char* data, size_t length) {
  AppendSafeText(out, data, length);
}

void AppendOutgoingDiagnostic(std::string* out, const char* text, const char* converted,
                              size_t convertedLength) {
  const size_t n = std::strlen(text);
  size_t i = 0;
  if (i < n && text[i] == ':')
    while (i < n && text[i] != ' ') ++i;
  while (i < n && text[i] == ' ') ++i;
  const size_t word = i;
  while (i < n && text[i] != ' ') ++i;
  const size_t wordEnd = i;

  size_t shown = 0;  // bytes of text shown before the mask; 0: no secret
  const char* mask = " ****";
  if (WordIs(text + word, wordEnd - word, "PASS") || WordIs(text + word, wordEnd - word, "OPER")) {
    shown = wordEnd;
  } else if (WordIs(text + word, wordEnd - word, "AUTHENTICATE")) {
    // The SASL payload holds the password; mechanism names and the end
    // and abort markers do not.
    while (i < n && text[i] == ' ') ++i;
    const char* argument = text + i;
    const size_t length = n - i;
    const bool plain = WordIs(argument, length, "PLAIN") || WordIs(argument, length, "EXTERNAL") ||
                       WordIs(argument, length, "+") || WordIs(argument, length, "*");
    if (!plain) shown = wordEnd;
  } else if (WordIs(text + word, wordEnd - word, "PRIVMSG")) {
    while (i < n && text[i] == ' ') ++i;
    const size_t target = i;
    while (i < n && text[i] != ' ') ++i;
    if (ToServices(text + target, i - target)) {
      shown = i;
      size_t rest = i;
      while (rest < n && text[rest] == ' ') ++rest;
      if (rest < n && text[rest] == ':') mask = " :****";
    }
  }
  if (shown == 0) {
    AppendTerminalSafe(out, converted, convertedLength);
    return;
  }
  AppendTerminalSafe(out, text, shown);
  out->append(mask);
}
