// Line framing of received bytes, shared by IPConnection::ReadLine, its
// tests and its fuzz target. A line ends at LF, which is not stored; a CR
// right before the LF is dropped (a CR elsewhere is data); at most size - 1
// bytes of text are stored, and the rest of a longer line becomes the next
// line. Results are ReadLine's: count + 1 at a line end (count includes a
// dropped CR), size for a cut line.
#pragma once

#include "platform/kernel.h"

// Moves bytes of the line being assembled from data[0, length) into
// line[*count, ...) and returns how many bytes of data it used. When the
// line is complete it is NUL-terminated and *result holds the line's result;
// otherwise *result is 0 and every byte of data was used. line holds size
// bytes; size must be at least 1 (else *result is -1 and nothing is used).
int32 TakeLine(const char* data, int32 length, char* line, int32 size,
               int32* count, int32* result);

// Ends the line being assembled at the end of the stream: the stored text
// (a final CR dropped) with count + 1, or -1 when nothing was stored, so a
// reader never takes an ended stream for an endless run of empty lines.
int32 EndLineAtEnd(char* line, int32 count);
