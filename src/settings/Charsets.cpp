#include "settings/Charsets.h"

#include <strings.h>

namespace {

struct Charset {
  uint32 id;
  const char* keyword;
  const char* label;
};

const Charset kCharsets[QELVO_CHARSET_COUNT] = {
    {B_ISO1_CONVERSION, "ISO1", "\x06" "BEncoding:\x06" "N\tISO1"},
    {B_ISO2_CONVERSION, "ISO2", "\x06" "BEncoding:\x06" "N\tISO2"},
    {B_ISO3_CONVERSION, "ISO3", "\x06" "BEncoding:\x06" "N\tISO3"},
    {B_ISO4_CONVERSION, "ISO4", "\x06" "BEncoding:\x06" "N\tISO4"},
    {B_ISO5_CONVERSION, "ISO5", "\x06" "BEncoding:\x06" "N\tISO5"},
    {B_ISO6_CONVERSION, "ISO6", "\x06" "BEncoding:\x06" "N\tISO6"},
    {B_ISO7_CONVERSION, "ISO7", "\x06" "BEncoding:\x06" "N\tISO7"},
    {B_ISO8_CONVERSION, "ISO8", "\x06" "BEncoding:\x06" "N\tISO8"},
    {B_ISO9_CONVERSION, "ISO9", "\x06" "BEncoding:\x06" "N\tISO9"},
    {B_ISO10_CONVERSION, "ISO10", "\x06" "BEncoding:\x06" "N\tISO10"},
    {B_MAC_ROMAN_CONVERSION, "MAC_ROMAN", "\x06" "BEncoding:\x06" "N\tMAC_ROMAN"},
    {B_SJIS_CONVERSION, "SJIS", "\x06" "BEncoding:\x06" "N\tSJIS"},
    {B_EUC_CONVERSION, "EUC", "\x06" "BEncoding:\x06" "N\tEUC"},
    {B_JIS_CONVERSION, "JIS", "\x06" "BEncoding:\x06" "N\tJIS"},
    {B_MS_WINDOWS_CONVERSION, "MS_WINDOWS", "\x06" "BEncoding:\x06" "N\tMS_WINDOWS"},
    {B_UNICODE_CONVERSION, "UNICODE", "\x06" "BEncoding:\x06" "N\tUNICODE"},
    {B_KOI8R_CONVERSION, "KOI8R", "\x06" "BEncoding:\x06" "N\tKOI8R"},
    // The label of this one has always read WINDOW, not WINDOWS.
    {B_MS_WINDOWS_1251_CONVERSION, "MS_WINDOWS_1251", "\x06" "BEncoding:\x06" "N\tMS_WINDOW_1251"},
    {B_MS_DOS_866_CONVERSION, "MS_DOS_866", "\x06" "BEncoding:\x06" "N\tMS_DOS_866"},
};

const char kUnknownLabel[] = "\x06" "BEncoding:\x06" "N\tERROR!";

}  // namespace

const char* CharsetKeyword(uint32 charset) {
  return charset < QELVO_CHARSET_COUNT ? kCharsets[charset].keyword : nullptr;
}

const char* CharsetLabel(uint32 charset) {
  return charset < QELVO_CHARSET_COUNT ? kCharsets[charset].label : kUnknownLabel;
}

bool CharsetFromKeyword(const char* word, uint32* charset) {
  if (word == nullptr || charset == nullptr) return false;
  bool found = false;
  for (const Charset& entry : kCharsets) {
    if (strcasecmp(word, entry.keyword) == 0) {
      *charset = entry.id;
      found = true;
    }
  }
  return found;
}
