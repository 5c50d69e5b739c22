// Line framing of received bytes, shared by IPConnection::ReadLine and
// ReadLine16, their tests and the fuzz target. A line ends at LF, which is
// not stored; a CR right before the LF is dropped (a CR elsewhere is data).
// A line fits when its bytes, the LF included, are at most size - 1. A longer
// line is dropped whole, up to its LF: none of its bytes, and no tail of it,
// ever comes out as a line. Results are ReadLine's: count + 1 at a line end
// (count includes a dropped CR, so the result is below size), size for a
// dropped line (the text is then empty).
#pragma once

#include "platform/kernel/kernel.h"

// A count at or past size stands for a line being dropped; a framing that
// starts inside a line another framing was dropping starts from this one.
constexpr int32 DroppingCount(int32 size) { return size + 1; }
constexpr bool IsDropping(int32 count, int32 size) { return count >= size; }

// Moves bytes of the line being assembled from data[0, length) into
// line[*count, ...) and returns how many bytes of data it used. When the
// line is complete (or a dropped one has ended) it is NUL-terminated and
// *result holds the line's result; otherwise *result is 0 and every byte of
// data was used. line holds size bytes; size must be at least 2, room for a
// LF (else *result is -1 and nothing is used).
int32 TakeLine(const char* data, int32 length, char* line, int32 size,
               int32* count, int32* result);

// Ends the line being assembled at the end of the stream: the stored text
// (a final CR dropped) with count + 1, size when the stream ended inside a
// dropped line, or -1 when nothing was stored, so a reader never takes an
// ended stream for an endless run of empty lines.
int32 EndLineAtEnd(char* line, int32 size, int32 count);

// The same framing for UCS-2 big-endian text, in two-byte units counted from
// the start of the line: a line ends at the unit 00 0A, which is not stored,
// and a 00 0D unit right before it is dropped (a 00 0D elsewhere, and bytes
// 0A at odd places, are data). A line fits when its bytes, the 00 0A
// included, are at most size - 1 rounded down to even; a longer one is
// dropped whole up to its 00 0A. The text may hold NUL bytes, so its length
// is given: when the line is complete it is in *textLength and a NUL follows
// it. *result: size for a dropped line, else the bytes the line took (its
// text, a dropped 00 0D and the 00 0A); -1 when size is below 3, which holds
// no unit.
int32 TakeLine16(const char* data, int32 length, char* line, int32 size, int32* count,
                 int32* result, int32* textLength);

// Ends a UCS-2 line at the end of the stream: the stored bytes (a final
// 00 0D unit dropped, an odd last byte kept) with result count, size inside a
// dropped line, or -1 when nothing was stored.
int32 EndLine16AtEnd(char* line, int32 size, int32 count, int32* textLength);
