// Bounded text and path helpers. Every text that goes into a fixed buffer goes
// through these: a text that does not fit is refused, never cut or overrun,
// unless the caller asks for a cut at a character boundary.
#pragma once

#include <cstdint>

// Copies src with its terminator into out (capacity size). 1 when it fit
// whole; otherwise 0 and out holds the empty text (when size allows one).
int CopyText(char *out, uint32_t size, const char *src);

// Appends src to the text already in out (capacity size). 1 when it fit
// whole; otherwise 0 and out is unchanged.
int AppendText(char *out, uint32_t size, const char *src);

// Appends a number in unsigned decimal, no sign, no leading zeros; as
// AppendText.
int AppendDecimal(char *out, uint32_t size, uint32_t value);

// The most digits a 32-bit number has in decimal.
constexpr uint32_t kDecimalDigits = 10;

// Writes the decimal digits of value into out (room for kDecimalDigits),
// most significant first, no leading zeros, "0" for 0, no terminator.
// Returns their count.
uint32_t DecimalDigits(char *out, uint32_t value);

// Copies as many whole characters of src as fit into out (capacity size),
// cut at a character boundary of the ANSI code page, never inside a
// multibyte character. 1 when src fit whole, 0 when it was cut.
int CopyTextCut(char *out, uint32_t size, const char *src);

// Whether the first n bytes of text are those of letters, ASCII letters
// compared without case (the fixed parts of spool file and device names).
bool SameLettersAnyCase(const char *text, const char *letters, uint32_t n);

// Characters before the terminator, looking at no more than limit bytes;
// limit when no terminator lies within them.
uint32_t TextLength(const char *text, uint32_t limit);

// The last component of path: the position just after its last separator
// (plat::kPathSeparator), or path itself when it holds none. A path that ends
// in a separator has an empty last component, starting at its terminator.
const char *LastPathComponent(const char *path);

// Whether a path separator ('\\', '/' or ':') can be the trail byte of a
// character of the ANSI code page, by the platform's own stepping over
// characters: never in UTF-8 or a single-byte code page, in the double-byte
// ones. Asks every time; the path splitters below ask once a process.
bool SeparatorsCanTrail();

// The file name and extension of path, the way the platform's path splitter
// takes them: after the last separator, and on Windows also after a '/' or a
// drive's colon.
const char *FileNamePart(const char *path);
