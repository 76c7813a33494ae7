// Temp names. Wine writes the number in lower-case hexadecimal, Windows in
// upper case; callers compare temp names without regard to case.
//
// Windows uses the low 16 bits of the number alone, so a name has at most
// four hexadecimal digits. Wine's own search for a free number can step past
// 0xFFFF (it goes on from the last number it used); such a file is removed
// again and the search made here instead, from the number's low 16 bits and
// wrapping to 1, as Windows makes it.
#include "backend.h"

#include <windows.h>

namespace plat::win32 {

namespace {

uint32_t searchFreeNumber(const char *dir, const char *prefix, uint32_t from, char *out) {
    uint32_t start = from & 0xFFFF ? from & 0xFFFF : 1;
    uint32_t number = start;
    do {
        // with a number given, the service only formats the name
        if (GetTempFileNameA(dir, prefix, number, out) == 0)
            return 0;
        HANDLE file =
            CreateFileA(out, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return number;
        }
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_SHARING_VIOLATION)
            return 0;
        number = number == 0xFFFF ? 1 : number + 1;
    } while (number != start);
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

} // namespace

uint32_t getTempFileName(const char *dir, const char *prefix, uint32_t unique, char *out) {
    uint32_t number = GetTempFileNameA(dir, prefix, unique, out);
    if (unique != 0 || number <= 0xFFFF)
        return number;
    DeleteFileA(out);
    return searchFreeNumber(dir, prefix, number, out);
}

} // namespace plat::win32
