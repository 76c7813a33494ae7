// Directory search. The entries' times come as FILETIME (100 ns steps since
// 1601) and leave as seconds since 1970, the C runtime's scale.
#include "backend.h"

#include <cstring>
#include <windows.h>

namespace plat::win32 {

namespace {

constexpr int64_t kFileTimeAt1970 = 116444736000000000LL;
constexpr int64_t kFileTimePerSecond = 10000000LL;

void copyEntry(const WIN32_FIND_DATAA &entry, FindData *found) {
    static_assert(sizeof(entry.cFileName) == sizeof(found->name));
    std::memcpy(found->name, entry.cFileName, sizeof(found->name));
    found->name[sizeof(found->name) - 1] = '\0';
    int64_t ticks = (static_cast<int64_t>(entry.ftLastWriteTime.dwHighDateTime) << 32) |
                    entry.ftLastWriteTime.dwLowDateTime;
    int64_t since1970 = ticks - kFileTimeAt1970;
    // round towards minus infinity so that a time before 1970 stays before it
    int64_t seconds = since1970 / kFileTimePerSecond;
    if (since1970 % kFileTimePerSecond < 0)
        --seconds;
    found->lastWriteTime = seconds;
}

} // namespace

Handle findFirstFile(const char *pattern, FindData *found) {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search != INVALID_HANDLE_VALUE && found)
        copyEntry(entry, found);
    return search;
}

int findNextFile(Handle search, FindData *found) {
    WIN32_FIND_DATAA entry;
    if (!FindNextFileA(search, &entry))
        return 0;
    if (found)
        copyEntry(entry, found);
    return 1;
}

int findClose(Handle search) {
    return FindClose(search) ? 1 : 0;
}

} // namespace plat::win32
