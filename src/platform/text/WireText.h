// How a received line is read: the chosen set alone would make a user of a
// legacy set and a user of UTF-8 see each other's accents as garbage, so the
// line's own bytes decide between UTF-8 and the set.
#pragma once

#include "platform/kernel/kernel.h"

// Whether the set has one byte a character with ASCII as it is: every set of
// TextEncoding.h but SJIS, EUC, JIS, UNICODE and UTF-8.
bool IsSingleByteSet(uint32 set);

// Converts a received line (*srcLen bytes of src, given whole) to UTF-8 into
// dst (*dstLen bytes), with convert_to_utf8's arguments and results:
// - a single-byte set: a line that is well-formed UTF-8 (Utf8Valid) and holds
//   a byte 0x80 or above is read as UTF-8, any other line in the set;
// - UTF-8: a line that is not well-formed UTF-8 is read whole as Windows code
//   page 1252; the five bytes that set leaves undefined (0x81 0x8D 0x8F 0x90
//   0x9D) become U+FFFD, never their C1 code points (0x90 and 0x9D would be
//   DCS and OSC, which start terminal commands);
// - SJIS, EUC, JIS and UNICODE: in the set, as convert_to_utf8 reads them;
// - a set outside 0..19: the bytes are copied unchanged.
// The choice looks at the whole line, not at the part that fits. For the
// sets 0..19 the output is well-formed UTF-8 and stops before the first
// character that does not fit. Safe to call from several threads at once.
status_t DecodeWireText(uint32 set, const char* src, int32* srcLen, char* dst, int32* dstLen);
