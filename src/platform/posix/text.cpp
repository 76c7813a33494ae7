// Texts in the ANSI code page, which is UTF-8 here: conversion from UTF-16 and
// stepping over multi-byte characters, the comparison of names without
// regard to case, and the comparison of file names, which is byte for byte.
#include "backend.h"

#include <cstring>

namespace plat::posix {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool isHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// One code point from text at *index, advancing it; an unpaired surrogate
// becomes U+FFFD, as the platform's converter does without a strict flag.
uint32_t nextCodePoint(const uint16_t *text, int length, int *index) {
    uint32_t unit = text[(*index)++];
    if (isHighSurrogate(unit)) {
        if (*index < length && isLowSurrogate(text[*index])) {
            uint32_t low = text[(*index)++];
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        return kReplacement;
    }
    return isLowSurrogate(unit) ? kReplacement : unit;
}

int encodedLength(uint32_t codePoint) {
    if (codePoint < 0x80)
        return 1;
    if (codePoint < 0x800)
        return 2;
    return codePoint < 0x10000 ? 3 : 4;
}

void encode(uint32_t codePoint, char *out) {
    auto *bytes = reinterpret_cast<unsigned char *>(out);
    switch (encodedLength(codePoint)) {
    case 1:
        bytes[0] = static_cast<unsigned char>(codePoint);
        break;
    case 2:
        bytes[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        break;
    case 3:
        bytes[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        break;
    default:
        bytes[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
        bytes[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        break;
    }
}

// Bytes of the well-formed UTF-8 character at position, 0 when it is not one
// (a stray continuation byte, a bad lead, a sequence cut by the terminator).
int characterLength(const unsigned char *position) {
    unsigned char lead = position[0];
    int length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return lead < 0x80 ? 1 : 0;
    for (int i = 1; i < length; ++i) {
        if (!isContinuation(position[i]))
            return 0;
    }
    return length;
}

} // namespace

int wideToAnsi(const uint16_t *text, int length, char *out, int size) {
    if (!text || length == 0 || length < -1 || size < 0 || (size > 0 && !out)) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    if (length == -1) {
        length = 0;
        while (text[length] != 0)
            ++length;
        ++length; // the terminator is converted and counted too
    }
    int needed = 0;
    for (int index = 0; index < length;) {
        int bytes = encodedLength(nextCodePoint(text, length, &index));
        if (needed > 0x7FFFFFFF - bytes) {
            setLastError(kErrorInvalidParameter);
            return 0;
        }
        needed += bytes;
    }
    if (size == 0)
        return needed;
    // Whole characters only, and never past size: a caller that looks at the
    // buffer after the failure finds no broken sequence at its end.
    int written = 0;
    for (int index = 0; index < length;) {
        uint32_t codePoint = nextCodePoint(text, length, &index);
        int bytes = encodedLength(codePoint);
        if (written + bytes > size) {
            setLastError(kErrorInsufficientBuffer);
            return 0;
        }
        encode(codePoint, out + written);
        written += bytes;
    }
    return written;
}

const char *charNext(const char *position) {
    if (!position || *position == '\0')
        return position;
    int length = characterLength(reinterpret_cast<const unsigned char *>(position));
    return position + (length > 0 ? length : 1);
}

const char *charPrev(const char *start, const char *position) {
    if (!start || !position || position <= start)
        return start;
    // Back over at most three continuation bytes to a lead that spans exactly
    // up to position; anything else is stepped over one byte at a time.
    const char *candidate = position - 1;
    while (candidate > start && position - candidate < 4 &&
           isContinuation(static_cast<unsigned char>(*candidate)))
        --candidate;
    int length = characterLength(reinterpret_cast<const unsigned char *>(candidate));
    if (length > 0 && candidate + length == position)
        return candidate;
    return position - 1;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

int sameFileName(const char *a, uint32_t aLength, const char *b, uint32_t bLength) {
    return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0) ? 1 : 0;
}

} // namespace plat::posix
