// Translation between the wire's control bytes and display markup.
//
// Wire to markup: the line is read by DecodeWireFormat (core/WireFormat.h),
// every style and colour of it kept, and written as the codes of
// core/Markup.h. The prefix and each word before the trailing parameter are
// read on their own, and each of them and the trailing parameter ends
// plain: a style never runs from a nick into what the window puts after it.
// The markup escape itself becomes U+FFFD and the CTCP delimiter 0x01 stays
// as it is; any other control byte is shown as "^G" in dim. So text from the
// wire can never style the display: every escape in the result stands for
// one of the wire's codes, or for the plain code that ends a piece.
// Markup to wire: B/b 0x02, I/i 0x1D, U 0x1F, S 0x1E, M 0x11, R 0x16, N/n 0x0F,
// P<dd> 0x03<dd>, H<hex6> 0x04<hex6>; Q and K (a background alone has no
// wire form) go with their digits; any other escape drops itself and the
// byte after it, unless that byte starts a multi-byte character: then only
// the escape goes.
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
