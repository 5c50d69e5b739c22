// Translation between the wire's control bytes and display markup.
//
// Wire to markup: 0x02 -> "\x06B"; 0x0D and 0x0F -> "\x06N"; 0x03 with a
// colour number (up to two digits, then optionally a comma and up to two
// background digits) -> nothing; 0x03 without one -> "\x06CXA"; the markup
// escape 0x06 itself -> U+FFFD, shown, so text from the wire can never style
// the display: every escape in the result comes from one of these codes.
// Markup to wire: "\x06B"/"\x06b" -> 0x02; "\x06N"/"\x06n" -> 0x0F; any other
// escape drops itself and the byte after it, unless that byte starts a
// multi-byte character: then only the escape goes.
//
// Both write into dst, which holds dstSize bytes, stop before the first item
// that does not fit (a markup code or a whole UTF-8 character is one item),
// always end dst with a NUL when dstSize > 0, and return the length written
// without the NUL. Neither reads past the NUL of src.
#pragma once

#include <cstddef>

size_t ConvertFromAncient(const char* src, char* dst, size_t dstSize);

// The result never holds CR or LF (each becomes a space), so a line cannot
// be split into two commands on its way out.
size_t ConvertToAncient(const char* src, char* dst, size_t dstSize);
