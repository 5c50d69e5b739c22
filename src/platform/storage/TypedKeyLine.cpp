/*
 * Converts between typed values and lines made of a key, one space, a type word, one space and a
 * value. FormatTypedKeyLine and ParseTypedKeyLine mirror each other: kKinds maps type words both
 * ways, and EscapeTypedString and UnescapeTypedString handle text. Escaping keeps raw control
 * bytes, line feeds among them, out of the stored text, so a value cannot break the file's line
 * structure. The functions keep no state between calls.
 */
#include "platform/storage/TypedKeyLine.h"

#include <cstring>

namespace {

bool IsKeyByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal digits only, at least one, value at most limit.
bool ParseDigits(const char* p, size_t len, uint64 limit, uint64* out) {
  if (len == 0) return false;
  uint64 v = 0;
  for (size_t i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > limit) return false;  // stops before v can overflow
  }
  *out = v;
  return true;
}

struct KindWord {
  const char* word;
  TypedKind kind;
};
// A new kind needs its word here and a case in the switches of both the parser and the formatter.
constexpr KindWord kKinds[] = {
    {"string", TypedKind::String},
    {"int32", TypedKind::Int32},
    {"uint32", TypedKind::UInt32},
    {"secret", TypedKind::Secret},
};

}  // namespace

const char* TypedKindName(TypedKind kind) {
  for (const KindWord& k : kKinds)
    if (k.kind == kind) return k.word;
  return "?";
}

TypedValue TypedValue::String(const char* text) {
  TypedValue v;
  v.kind = TypedKind::String;
  v.text = text;
  return v;
}

TypedValue TypedValue::Int32(int32 value) {
  TypedValue v;
  v.kind = TypedKind::Int32;
  v.int32Value = value;
  return v;
}

TypedValue TypedValue::UInt32(uint32 value) {
  TypedValue v;
  v.kind = TypedKind::UInt32;
  v.uint32Value = value;
  return v;
}

TypedValue TypedValue::Secret(const char* where) {
  TypedValue v;
  v.kind = TypedKind::Secret;
  v.text = where;
  return v;
}

const char* TypedLineParseName(TypedLineParse result) {
  switch (result) {
    case TypedLineParse::Entry: return "entry";
    case TypedLineParse::Blank: return "blank";
    case TypedLineParse::Comment: return "comment";
    case TypedLineParse::BadKey: return "bad key";
    case TypedLineParse::BadType: return "bad type";
    case TypedLineParse::BadValue: return "bad value";
    case TypedLineParse::NulByte: return "NUL byte";
  }
  return "?";
}

bool IsValidTypedKey(const char* key, size_t len) {
  if (len == 0) return false;
  for (size_t i = 0; i < len; i++)
    if (!IsKeyByte(static_cast<unsigned char>(key[i]))) return false;
  return true;
}

// Stops at a space or tab; a line that starts with one has length 0, which IsValidTypedKey
// refuses.
size_t TypedLineKeyLength(const char* line, size_t len) {
  size_t i = 0;
  while (i < len && line[i] != ' ' && line[i] != '\t') i++;
  return i;
}

void EscapeTypedString(const char* text, size_t len, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The backslash itself must be doubled, or a text holding a backslash and an n would come back
    // as a line feed.
    if (c == '\\') {
      out->append("\\\\");
    } else if (c == '\n') {
      out->append("\\n");
    } else if (c == '\r') {
      out->append("\\r");
    } else if (IsControl(c) || (c == ' ' && (i == 0 || i + 1 == len))) {
      // A space is escaped only at either end: " a b " becomes "\x20a b\x20", as 0x20 >> 4 is 2
      // and 0x20 & 15 is 0. Bytes from 0x80 up are not escaped, so UTF-8 text passes unchanged.
      char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      out->append(esc, 4);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

bool UnescapeTypedString(const char* text, size_t len, std::string* out) {
  // Built aside, so out stays untouched when a later escape is bad.
  std::string result;
  result.reserve(len);
  for (size_t i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsControl(c)) return false;  // the writer never leaves one raw
    if (c != '\\') {
      result.push_back(static_cast<char>(c));
      continue;
    }
    if (i + 1 >= len) return false;
    char e = text[++i];
    if (e == '\\') {
      result.push_back('\\');
    } else if (e == 'n') {
      result.push_back('\n');
    } else if (e == 'r') {
      result.push_back('\r');
    } else if (e == 'x') {
      // i stands on the x, and both digits must exist at i + 1 and i + 2. "\x41" gives 4 * 16 + 1
      // = 65, an "A".
      if (i + 2 >= len) return false;
      int hi = HexDigit(static_cast<unsigned char>(text[i + 1]));
      int lo = HexDigit(static_cast<unsigned char>(text[i + 2]));
      if (hi < 0 || lo < 0) return false;
      int v = hi * 16 + lo;
      if (v == 0) return false;  // strings never hold a NUL
      result.push_back(static_cast<char>(v));
      i += 2;
    } else {
      return false;
    }
  }
  *out = std::move(result);
  return true;
}

TypedLineParse ParseTypedKeyLine(const char* line, size_t len, ParsedTypedLine* out) {
  // Comes before the comment test, so a NUL is reported even in a comment line.
  if (std::memchr(line, '\0', len) != nullptr) return TypedLineParse::NulByte;
  if (len > 0 && line[len - 1] == '\r') len--;  // written by an editor with CR LF lines

  size_t first = 0;
  while (first < len && (line[first] == ' ' || line[first] == '\t')) first++;
  if (first == len) return TypedLineParse::Blank;
  if (line[first] == '#') return TypedLineParse::Comment;

  // Measured from the start of the line, not from first: an indented key has length 0 and is a
  // BadKey, while an indented comment was accepted above.
  size_t keyLen = TypedLineKeyLength(line, len);
  if (!IsValidTypedKey(line, keyLen)) return TypedLineParse::BadKey;
  // A tab here is a BadType, and so is a second space, which makes the type word empty.
  if (keyLen == len || line[keyLen] != ' ') return TypedLineParse::BadType;

  const char* type = line + keyLen + 1;
  size_t rest = len - keyLen - 1;
  size_t typeLen = 0;
  while (typeLen < rest && type[typeLen] != ' ') typeLen++;
  const KindWord* kind = nullptr;
  for (const KindWord& k : kKinds)
    if (std::strlen(k.word) == typeLen && std::memcmp(k.word, type, typeLen) == 0) kind = &k;
  if (kind == nullptr) return TypedLineParse::BadType;

  // The value is everything after the one space that follows the type; a
  // text with no value is empty.
  const char* value = type + typeLen;
  // For "PORT int32 7000" keyLen is 4, rest 10 and typeLen 5, so valueLen is 5, then 4 once the
  // space is passed.
  size_t valueLen = rest - typeLen;
  if (valueLen > 0) {
    value++;
    valueLen--;
  }

  TypedValue parsed;
  parsed.kind = kind->kind;
  switch (kind->kind) {
    case TypedKind::String:
    case TypedKind::Secret:
      if (!UnescapeTypedString(value, valueLen, &parsed.text)) return TypedLineParse::BadValue;
      break;
    case TypedKind::Int32: {
      bool negative = valueLen > 0 && value[0] == '-';
      uint64 magnitude = 0;
      // The negative range reaches one further; 2147483648 is negated as int64, where it fits,
      // before the narrowing. A lone "-" leaves no digits and fails.
      uint64 limit = negative ? uint64{2147483648u} : uint64{2147483647u};
      if (!ParseDigits(value + negative, valueLen - negative, limit, &magnitude))
        return TypedLineParse::BadValue;
      parsed.int32Value =
          negative ? static_cast<int32>(-static_cast<int64>(magnitude)) : static_cast<int32>(magnitude);
      break;
    }
    case TypedKind::UInt32: {
      uint64 v = 0;
      if (!ParseDigits(value, valueLen, uint64{4294967295u}, &v)) return TypedLineParse::BadValue;
      parsed.uint32Value = static_cast<uint32>(v);
      break;
    }
  }
  // key points into the caller's line and is not terminated: use it with keyLen, and only while
  // that line lives. out is written for an Entry only.
  out->key = line;
  out->keyLen = keyLen;
  out->value = std::move(parsed);
  return TypedLineParse::Entry;
}

bool FormatTypedKeyLine(const char* key, const TypedValue& value, std::string* out) {
  size_t keyLen = std::strlen(key);
  if (!IsValidTypedKey(key, keyLen)) return false;
  std::string line(key, keyLen);
  line.push_back(' ');
  line.append(TypedKindName(value.kind));
  switch (value.kind) {
    case TypedKind::String:
    case TypedKind::Secret:
      // A NUL cannot be stored: the parser refuses it both raw and as \x00.
      if (value.text.find('\0') != std::string::npos) return false;
      // An empty text gets no second space; the parser reads a bare type word back as empty.
      if (!value.text.empty()) {
        line.push_back(' ');
        EscapeTypedString(value.text.data(), value.text.size(), &line);
      }
      break;
    case TypedKind::Int32:
      line.push_back(' ');
      line.append(std::to_string(value.int32Value));
      break;
    case TypedKind::UInt32:
      line.push_back(' ');
      line.append(std::to_string(value.uint32Value));
      break;
  }
  // Checked before the LF is added, since the splitter's limit does not count it; a longer line
  // would be skipped as overlong on reading.
  if (line.size() > kTypedKeyMaxLine) return false;
  line.push_back('\n');
  out->append(line);
  return true;
}
