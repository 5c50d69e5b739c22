#include "settings/Charsets.h"

#include <strings.h>

namespace {

struct Charset {
  uint32 id;
  const char* keyword;
  const char* label = nullptr;  // shown instead of the keyword
};

const Charset kCharsets[QELVO_CHARSET_COUNT] = {
    {B_ISO1_CONVERSION, "ISO1"},
    {B_ISO2_CONVERSION, "ISO2"},
    {B_ISO3_CONVERSION, "ISO3"},
    {B_ISO4_CONVERSION, "ISO4"},
    {B_ISO5_CONVERSION, "ISO5"},
    {B_ISO6_CONVERSION, "ISO6"},
    {B_ISO7_CONVERSION, "ISO7"},
    {B_ISO8_CONVERSION, "ISO8"},
    {B_ISO9_CONVERSION, "ISO9"},
    {B_ISO10_CONVERSION, "ISO10"},
    {B_MAC_ROMAN_CONVERSION, "MAC_ROMAN"},
    {B_SJIS_CONVERSION, "SJIS"},
    {B_EUC_CONVERSION, "EUC"},
    {B_JIS_CONVERSION, "JIS"},
    {B_MS_WINDOWS_CONVERSION, "MS_WINDOWS"},
    {B_UNICODE_CONVERSION, "UNICODE"},
    {B_KOI8R_CONVERSION, "KOI8R"},
    // The label of this one has always read WINDOW, not WINDOWS.
    {B_MS_WINDOWS_1251_CONVERSION, "MS_WINDOWS_1251", "MS_WINDOW_1251"},
    {B_MS_DOS_866_CONVERSION, "MS_DOS_866"},
    {B_UTF8_CONVERSION, "UTF8"},
};

// The names users know the sets by, besides the keywords.
struct Alias {
  const char* name;
  uint32 id;
};

const Alias kAliases[] = {
    {"UTF-8", B_UTF8_CONVERSION},
    {"latin1", B_ISO1_CONVERSION},       {"latin-1", B_ISO1_CONVERSION},
    {"ISO-8859-1", B_ISO1_CONVERSION},   {"ISO-8859-2", B_ISO2_CONVERSION},
    {"ISO-8859-3", B_ISO3_CONVERSION},   {"ISO-8859-4", B_ISO4_CONVERSION},
    {"ISO-8859-5", B_ISO5_CONVERSION},   {"ISO-8859-6", B_ISO6_CONVERSION},
    {"ISO-8859-7", B_ISO7_CONVERSION},   {"ISO-8859-8", B_ISO8_CONVERSION},
    {"ISO-8859-9", B_ISO9_CONVERSION},   {"ISO-8859-10", B_ISO10_CONVERSION},
    {"Shift_JIS", B_SJIS_CONVERSION},    {"EUC-JP", B_EUC_CONVERSION},
    {"ISO-2022-JP", B_JIS_CONVERSION},   {"CP1252", B_MS_WINDOWS_CONVERSION},
    {"windows-1252", B_MS_WINDOWS_CONVERSION},
    {"KOI8-R", B_KOI8R_CONVERSION},      {"CP1251", B_MS_WINDOWS_1251_CONVERSION},
    {"windows-1251", B_MS_WINDOWS_1251_CONVERSION},
    {"CP866", B_MS_DOS_866_CONVERSION},  {"UCS-2", B_UNICODE_CONVERSION},
};

const char kUnknownLabel[] = "ERROR!";

}  // namespace

const char* CharsetKeyword(uint32 charset) {
  return charset < QELVO_CHARSET_COUNT ? kCharsets[charset].keyword : nullptr;
}

const char* CharsetLabel(uint32 charset) {
  if (charset >= QELVO_CHARSET_COUNT) return kUnknownLabel;
  const Charset& entry = kCharsets[charset];
  return entry.label ? entry.label : entry.keyword;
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
  if (found) return true;
  for (const Alias& alias : kAliases) {
    if (strcasecmp(word, alias.name) == 0) {
      *charset = alias.id;
      return true;
    }
  }
  return false;
}

std::string CharsetKeywordList() {
  std::string list;
  for (const Charset& entry : kCharsets) {
    if (!list.empty()) list += ' ';
    list += entry.keyword;
  }
  return list;
}
