// Temp names. Wine writes the number in lower-case hexadecimal, Windows in
// upper case; callers compare temp names without regard to case.
//
// With unique 0 the search is made here, as the posix backend makes it: the
// numbers 1..FFFF (Windows uses the low 16 bits alone, so a name has at most
// four hexadecimal digits) are tried from a start that differs per process
// and per call, each created exclusively, until one is new. The service's
// own search starts from a number of its own each time (Wine's from the last
// one it used, stepping past 0xFFFF), so that its cost grows with the files
// the directory already holds: under Wine 2 x 2,000 names took 2.3 s then
// 5.0 s with it, 1.9 s then 3.7 s with this search (what still grows is
// Wine's CreateFileA in a directory of many files).
// With unique non-zero the service only formats the name.
#include "backend.h"

#include <atomic>
#include <windows.h>

namespace plat::win32 {

namespace {

uint32_t firstCandidate() {
    static std::atomic<uint32_t> next{GetTickCount() * 2654435761u ^
                                      GetCurrentProcessId() * 40503u};
    return next.fetch_add(1, std::memory_order_relaxed);
}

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
    if (unique != 0)
        return GetTempFileNameA(dir, prefix, unique, out);
    return searchFreeNumber(dir, prefix, firstCandidate(), out);
}

} // namespace plat::win32
