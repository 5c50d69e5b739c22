// Settings file contents, split into bounded lines and parsed the way the
// store reads them. Every good line must format back to a line that parses
// to the same value, and escaping must round-trip any text without NUL.
// Then the same bytes as a real file through TypedKeyFile: Check counts
// exactly the lines a read skips, Read finds the first good line of a key,
// and Write gives exactly the old bytes with the key's lines replaced by
// one new line, every other byte kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "platform/storage/BoundedLineSplitter.h"
#include "platform/storage/TypedKeyFile.h"
#include "platform/storage/TypedKeyLine.h"

using namespace fuzzfiles;

namespace {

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

// How many lines a read skips: overlong, cut off at the end, not parsing
// (blank lines and comments are fine), or a key seen on a good line before.
int SkippedLines(const std::vector<FileLine>& lines) {
  int skipped = 0;
  std::set<std::string> seen;
  for (const FileLine& l : lines) {
    if (l.overlong || !l.complete) {
      ++skipped;
      continue;
    }
    ParsedTypedLine parsed;
    TypedLineParse r = ParseTypedKeyLine(l.body, l.len, &parsed);
    if (r == TypedLineParse::Blank || r == TypedLineParse::Comment) continue;
    if (r != TypedLineParse::Entry || !seen.insert(std::string(parsed.key, parsed.keyLen)).second)
      ++skipped;
  }
  return skipped;
}

// The file after Write(key, line's value): the key's lines (not overlong)
// go, the new line takes the first one's place, or comes at the end before
// a last line without LF.
std::string AfterWrite(const std::string& old, const std::vector<FileLine>& lines, const char* key,
                       const std::string& newLine) {
  size_t insertAt = old.size();
  bool found = false;
  for (const FileLine& l : lines)
    if (!l.overlong && LineHasKey(l, key)) {
      insertAt = l.start;
      found = true;
      break;
    }
  if (!found && !lines.empty() && !lines.back().complete) insertAt = lines.back().start;
  std::string out;
  for (const FileLine& l : lines) {
    if (l.start == insertAt) out += newLine;
    if (!l.overlong && LineHasKey(l, key)) continue;
    out.append(old, l.start, l.end - l.start);
  }
  if (insertAt == old.size()) out += newLine;
  return out;
}

void CheckFile(const char* data, size_t size, uint8_t pick) {
  static const std::string path = RunDirectory() + "/typed.prefs";
  static const std::string capture = RunDirectory() + "/printed";
  const std::string old(data, size);
  WriteWholeFile(path, data, size);
  const std::vector<FileLine> lines = SplitFile(old);
  TypedKeyFile file(path.c_str());

  TheCapture().Start(capture);
  Require(file.Check() == SkippedLines(lines));

  // Keys to look at: those of the first few lines, and one that may be absent.
  std::vector<std::string> keys{"NICK"};
  for (size_t i = 0; i < lines.size() && keys.size() < 4; ++i) {
    size_t n = TypedLineKeyLength(lines[i].body, lines[i].len);
    std::string key(lines[i].body, n);
    if (IsValidTypedKey(key.data(), key.size())) keys.push_back(key);
  }
  for (const std::string& key : keys) {
    TypedValue expected, got;
    const bool has = FirstGoodValue(lines, key.c_str(), &expected);
    const TypedKeyFile::Result r = file.Read(key.c_str(), &got);
    Require(r == (has ? TypedKeyFile::Result::Found : TypedKeyFile::Result::NotSet));
    if (has) Require(SameValue(got, expected));
  }

  // One write, of a value the input picks, to one of those keys.
  const std::string& key = keys[pick % keys.size()];
  TypedValue value = (pick & 0x10) ? TypedValue::Int32(-static_cast<int32>(size))
                                   : TypedValue::String(std::string(data, size > 40 ? 40 : size).c_str());
  std::string newLine;
  const bool formats = FormatTypedKeyLine(key.c_str(), value, &newLine);
  const bool wrote = file.Write(key.c_str(), value);
  TheCapture().Stop();
  Require(wrote == formats);
  const std::string now = ReadWholeFile(path);
  if (!wrote) {
    Require(now == old);
    return;
  }
  Require(now == AfterWrite(old, lines, key.c_str(), newLine));
  TypedValue back;
  Require(file.Read(key.c_str(), &back) == TypedKeyFile::Result::Found && SameValue(back, value));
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

  CheckFile(data, size, bytes[0]);
  return 0;
}
