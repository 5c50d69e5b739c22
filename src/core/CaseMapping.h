// How a server compares nicks and channel names (its 005 CASEMAPPING):
// ascii folds A-Z only; rfc1459 also takes []\~ as the capitals of {}|^;
// strict-rfc1459 the same without ~ and ^. Pure, no locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class CaseMapping : uint8_t { kAscii, kRfc1459, kStrictRfc1459 };

constexpr char FoldChar(CaseMapping mapping, char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if (mapping == CaseMapping::kAscii) return c;
  if (c == '[') return '{';
  if (c == ']') return '}';
  if (c == '\\') return '|';
  if (c == '~' && mapping == CaseMapping::kRfc1459) return '^';
  return c;
}

inline std::string FoldName(CaseMapping mapping, std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldChar(mapping, c);
  return folded;
}

constexpr bool FoldEquals(CaseMapping mapping, std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldChar(mapping, a[i]) != FoldChar(mapping, b[i])) return false;
  return true;
}

// FNV-1a over the folded bytes: names equal under mapping hash alike.
constexpr uint32_t FoldHash(CaseMapping mapping, std::string_view name) {
  uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(FoldChar(mapping, c));
    h *= 16777619u;
  }
  return h;
}
