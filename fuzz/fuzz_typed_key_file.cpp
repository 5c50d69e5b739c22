// Settings file contents, split into bounded lines and parsed the way the
// store reads them. Every good line must format back to a line that parses
// to the same value, and escaping must round-trip any text without NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/BoundedLineSplitter.h"
#include "platform/TypedKeyLine.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

bool SameValue(const TypedValue& a, const TypedValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TypedKind::Int32: return a.int32Value == b.int32Value;
    case TypedKind::UInt32: return a.uint32Value == b.uint32Value;
    default: return a.text == b.text;
  }
}

void CheckLine(const char* data, size_t len) {
  ParsedTypedLine parsed;
  if (ParseTypedKeyLine(data, len, &parsed) != TypedLineParse::Entry) return;
  Require(parsed.key == data && IsValidTypedKey(parsed.key, parsed.keyLen));
  std::string key(parsed.key, parsed.keyLen);
  std::string line;
  if (!FormatTypedKeyLine(key.c_str(), parsed.value, &line)) return;  // escaping made it too long
  Require(line.back() == '\n' && line.size() - 1 <= kTypedKeyMaxLine);
  ParsedTypedLine again;
  Require(ParseTypedKeyLine(line.data(), line.size() - 1, &again) == TypedLineParse::Entry);
  Require(std::string(again.key, again.keyLen) == key && SameValue(again.value, parsed.value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size and whether to use a small line
  // limit, so that long lines and chunk borders are reached.
  size_t chunk = 1 + (bytes[0] & 0x0F) * 7;
  size_t limit = (bytes[0] & 0x80) ? 16 : kTypedKeyMaxLine;
  const char* data = reinterpret_cast<const char*>(bytes + 1);
  size--;

  BoundedLineSplitter splitter(limit);
  SplitLine line;
  uint64 expectStart = 0;
  auto take = [&] {
    Require(line.start == expectStart && line.end > line.start && line.len <= limit);
    Require(line.overlong == (line.end - line.start - (line.complete ? 1 : 0) > limit));
    if (!line.overlong) Require(std::memcmp(line.data, data + line.start, line.len) == 0);
    expectStart = line.end;
    if (line.complete && !line.overlong) CheckLine(line.data, line.len);
  };
  for (size_t at = 0; at < size; at += chunk) {
    splitter.Push(data + at, size - at < chunk ? size - at : chunk);
    while (splitter.Next(&line)) take();
  }
  splitter.Finish();
  while (splitter.Next(&line)) take();
  Require(expectStart == size);

  // The whole input as one text.
  if (std::memchr(data, '\0', size) == nullptr) {
    std::string escaped, back;
    EscapeTypedString(data, size, &escaped);
    Require(escaped.find('\n') == std::string::npos && escaped.find('\r') == std::string::npos);
    Require(UnescapeTypedString(escaped.data(), escaped.size(), &back) && back == std::string(data, size));
  }
  return 0;
}
