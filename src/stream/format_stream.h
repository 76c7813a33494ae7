// The format writer: fixed text with numbers and texts, over an output stream.
//
// Directives: %% %c %d %u %ul %l %s %T; any other byte after a % is skipped
// with it. Arguments are one packed run of little-endian bytes, each
// directive taking its bytes where the previous one stopped: 2 for %d and %u,
// 4 for %c %ul %l %T, and a pointer's width for %s (4 bytes on the 32-bit
// target). The variadic FormatStream finds that run in its argument area on
// i686; on other targets it reads each argument with va_arg, %s as a pointer
// and every other directive as a 32-bit value (%d and %u use its low 16 bits).
#pragma once

#include "kvspool/stream.h"

#include <cstdint>

// 0 for a null, closed or bufferless stream (nothing written, no argument
// read); otherwise 1, whatever the writes inside the text gave.
int32_t KV_CALL FormatStream(OutputStream *stream, const char *text, ...);

// The same over an explicit run of argument bytes. Bytes a directive would
// take past end read as 0 (a missing %s is a null pointer).
int32_t FormatStreamBytes(OutputStream *stream, const char *text, const uint8_t *arguments,
                          const uint8_t *end);

// The conversions: each writes its characters with one WriteStream call.
int32_t PutSigned16(OutputStream *stream, int16_t value);
int32_t PutUnsigned16(OutputStream *stream, uint16_t value);
int32_t PutSigned32(OutputStream *stream, int32_t value);
int32_t PutUnsigned32(OutputStream *stream, uint32_t value);
// v in thousandths, written to the nearest hundredth: 1235 -> "1.24", 250 -> ".25",
// 1996 -> "2", -4 -> "-0".
int32_t PutThousandths(OutputStream *stream, int32_t v);
// The text without its terminator; nothing for a null pointer.
int32_t PutText(OutputStream *stream, const char *text);
