// One line of a typed key file: "KEY TYPE VALUE", for example
// "NICK string ann" or "PORT int32 7000". Pure functions over bytes, so a
// table tests them and a fuzzer drives them.
#pragma once

#include <cstddef>
#include <string>

#include "platform/kernel/kernel.h"

// Longest line a typed key file holds, its LF not counted. Longer lines are
// skipped on reading and refused on writing.
constexpr size_t kTypedKeyMaxLine = 4096;

enum class TypedKind : uint8 {
  String,  // "string": escaped text
  Int32,   // "int32": decimal, optional '-'
  UInt32,  // "uint32": decimal
  Secret,  // "secret": the value lives in a secret store; the text says which
};

const char* TypedKindName(TypedKind kind);

struct TypedValue {
  TypedKind kind = TypedKind::String;
  std::string text;        // String and Secret; never holds a NUL
  int32 int32Value = 0;    // Int32
  uint32 uint32Value = 0;  // UInt32

  static TypedValue String(const char* text);
  static TypedValue Int32(int32 value);
  static TypedValue UInt32(uint32 value);
  static TypedValue Secret(const char* where);
};

enum class TypedLineParse : uint8 {
  Entry,        // a key with a well-formed value
  Blank,        // empty or only blanks
  Comment,      // first non-blank byte is '#'
  BadKey,       // no key, or a byte a key may not hold
  BadType,      // missing or unknown type word
  BadValue,     // number out of range or not a number, bad escape, raw control byte
  NulByte,      // a NUL anywhere in the line
};

const char* TypedLineParseName(TypedLineParse result);

// Keys are 1 or more of A-Z a-z 0-9 _ . -
bool IsValidTypedKey(const char* key, size_t len);

// Parses one line without its LF (one trailing CR is ignored). On Entry the
// key points into the line.
struct ParsedTypedLine {
  const char* key = nullptr;
  size_t keyLen = 0;
  TypedValue value;
};
TypedLineParse ParseTypedKeyLine(const char* line, size_t len, ParsedTypedLine* out);

// Length of the line's first field (up to the first space or tab), so that a
// writer can find the lines of a key even where the rest does not parse.
size_t TypedLineKeyLength(const char* line, size_t len);

// Appends the line for the key, LF included. False (out unchanged) for a
// bad key, a NUL in the text, or a line longer than kTypedKeyMaxLine.
bool FormatTypedKeyLine(const char* key, const TypedValue& value, std::string* out);

// Backslash, CR, LF and the other control bytes become \\, \r, \n and \xNN;
// a blank at either end becomes \x20 so that editors cannot lose it.
void EscapeTypedString(const char* text, size_t len, std::string* out);
// The reverse; false on a bad escape, a raw control byte or a NUL.
bool UnescapeTypedString(const char* text, size_t len, std::string* out);
