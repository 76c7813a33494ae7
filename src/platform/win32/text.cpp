// Texts in the ANSI code page of the machine.
#include "backend.h"

#include <climits>
#include <string>
#include <windows.h>

namespace plat::win32 {

int wideToAnsi(const uint16_t *text, int length, char *out, int size) {
    return WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t *>(text), length, out,
                               size, nullptr, nullptr);
}

const char *charNext(const char *position) {
    return CharNextA(const_cast<char *>(position));
}

const char *charPrev(const char *start, const char *position) {
    return CharPrevA(start, position);
}

namespace {

// The UTF-16 form of an ANSI text; false when it cannot be converted.
bool toWide(const char *text, uint32_t length, std::wstring &wide) {
    wide.clear();
    if (length == 0)
        return true;
    if (length > INT_MAX)
        return false;
    const int count = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text,
                                          static_cast<int>(length), nullptr, 0);
    if (count <= 0)
        return false;
    wide.resize(static_cast<size_t>(count));
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, static_cast<int>(length),
                               wide.data(), count) == count;
}

} // namespace

// As the file system compares names: ordinal, without case.
int sameFileName(const char *a, uint32_t aLength, const char *b, uint32_t bLength) {
    std::wstring wideA, wideB;
    if (!toWide(a, aLength, wideA) || !toWide(b, bLength, wideB))
        return 0;
    if (wideA.empty() || wideB.empty())
        return wideA.empty() && wideB.empty() ? 1 : 0;
    return CompareStringOrdinal(wideA.data(), static_cast<int>(wideA.size()), wideB.data(),
                                static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL
               ? 1
               : 0;
}

} // namespace plat::win32
