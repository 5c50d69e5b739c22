// Conversion between UTF-8 and the wire character sets.
//
// Every call stands alone: no shift state is carried from one call to the
// next. Characters the target set lacks, and input bytes that are not valid
// in the source set, become '?' and the conversion goes on after them.
// Output stops before the first character that does not fit; a character is
// never split.
//
// UTF-8 (set 19) needs no system converter: both directions copy the
// well-formed characters and turn each ill-formed piece (a stray byte, or the
// longest start of a character that is cut short) into one '?'.
#pragma once

#include "platform/kernel/kernel.h"

enum : uint32 {
  B_ISO1_CONVERSION = 0,    // ISO 8859-1
  B_ISO2_CONVERSION,        // ISO 8859-2
  B_ISO3_CONVERSION,        // ISO 8859-3
  B_ISO4_CONVERSION,        // ISO 8859-4
  B_ISO5_CONVERSION,        // ISO 8859-5
  B_ISO6_CONVERSION,        // ISO 8859-6
  B_ISO7_CONVERSION,        // ISO 8859-7
  B_ISO8_CONVERSION,        // ISO 8859-8
  B_ISO9_CONVERSION,        // ISO 8859-9
  B_ISO10_CONVERSION,       // ISO 8859-10
  B_MAC_ROMAN_CONVERSION,   // Mac OS Roman
  B_SJIS_CONVERSION,        // Shift JIS (code page 932: ASCII kept as is)
  B_EUC_CONVERSION,         // EUC-JP
  B_JIS_CONVERSION,         // ISO-2022-JP
  B_MS_WINDOWS_CONVERSION,  // Windows code page 1252
  B_UNICODE_CONVERSION,     // UCS-2, big-endian, no byte order mark
  B_KOI8R_CONVERSION,       // KOI8-R
  B_MS_WINDOWS_1251_CONVERSION,  // Windows code page 1251
  B_MS_DOS_866_CONVERSION,  // DOS code page 866
  B_UTF8_CONVERSION,        // UTF-8
};

// The sets before UTF-8, each through a system converter (0..18).
constexpr uint32 B_CONVERSION_COUNT = 19;
// Every set the converters know, UTF-8 included (0..19).
constexpr uint32 B_WIRE_SET_COUNT = B_UTF8_CONVERSION + 1;

// Converts *srcLen bytes of src in the given set to UTF-8 into dst, which
// holds *dstLen bytes. On return *srcLen is the number of source bytes
// consumed and *dstLen the number of bytes written (no NUL is added).
// A set outside 0..19 copies the bytes unchanged. Returns B_OK, B_BAD_VALUE
// for null pointers or negative lengths, or B_ERROR when the system has no
// converter for the set (then nothing is consumed or written; never for
// UTF-8).
// Safe to call from several threads at once.
status_t convert_to_utf8(uint32 encoding, const char* src, int32* srcLen, char* dst,
                         int32* dstLen);

// The same from UTF-8 to the given set. For a stateful set (ISO-2022-JP) the
// output always ends back in ASCII, with room kept for the switch; an ESC in
// the text becomes '?' there, so no escape sequence but the converter's own
// can change the state.
status_t convert_from_utf8(uint32 encoding, const char* src, int32* srcLen, char* dst,
                           int32* dstLen);
