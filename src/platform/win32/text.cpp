// Texts in the ANSI code page of the machine.
#include "backend.h"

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

} // namespace plat::win32
