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
//
// The file the search creates stays open on the creating thread, sharing
// nothing, until that thread's next file operation (keptFileFor,
// takeKeptFile, dropKeptFile). The core follows each new name at once with
// the setting of its security and its open for writing: the security is set
// through the kept handle (one call, where the setting by name is an open,
// the call and a close), and the open of the same name that shares nothing
// takes the handle, with the access it asks for (a duplicate in place of the
// close and a second open). Under Wine these were 3 of the 6 calls to its
// server a page file cost on this side besides its writes. Other processes
// find the new file held exclusively from its creation on, not closed for a
// moment before the open; a thread whose next file operation is another
// closes it first.
#include "backend.h"

#include <atomic>
#include <cstring>
#include <windows.h>

namespace plat::win32 {

namespace {

// Trivial, so that a thread's first use allocates nothing (a thread_local
// with a destructor registers it with an allocation): a thread that ends
// with a name it made and neither opened nor deleted leaves its handle open
// until the process ends. The core opens or deletes each name it makes at
// once.
struct KeptFile {
    char path[MAX_PATH];
    HANDLE handle; // null: none
    void drop() {
        if (!handle)
            return;
        const DWORD error = GetLastError();
        CloseHandle(handle);
        handle = nullptr;
        SetLastError(error);
    }
};

// What the kept handle may be given as: the data access of a spool file's
// open, and the security's setting.
constexpr DWORD kKeptAccess = GENERIC_READ | GENERIC_WRITE | WRITE_DAC | READ_CONTROL;

KeptFile &keptOnThisThread() {
    static thread_local KeptFile kept{};
    return kept;
}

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
            CreateFileA(out, kKeptAccess, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            KeptFile &kept = keptOnThisThread();
            std::memcpy(kept.path, out, std::strlen(out) + 1); // GetTempFileNameA: < MAX_PATH
            kept.handle = file;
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

void dropKeptFile() {
    keptOnThisThread().drop();
}

void *keptFileFor(const char *path) {
    const KeptFile &kept = keptOnThisThread();
    return kept.handle && path && std::strcmp(kept.path, path) == 0 ? kept.handle : nullptr;
}

void *takeKeptFile(const char *path, uint32_t desiredAccess, uint32_t shareMode,
                   uint32_t disposition, uint32_t flagsAndAttributes) {
    KeptFile &kept = keptOnThisThread();
    const uint32_t attributesOnly = FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY;
    if (!keptFileFor(path) || shareMode != 0 || desiredAccess == 0 ||
        (desiredAccess & ~(GENERIC_READ | GENERIC_WRITE)) != 0 ||
        (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) ||
        (flagsAndAttributes & ~attributesOnly) != 0)
        return nullptr;
    HANDLE given = nullptr;
    // one call: the handle is closed as its duplicate is made, whatever the
    // outcome; the open object stays, with its sharing and the file as made
    const BOOL made = DuplicateHandle(GetCurrentProcess(), kept.handle, GetCurrentProcess(), &given,
                                      desiredAccess, FALSE, DUPLICATE_CLOSE_SOURCE);
    kept.handle = nullptr;
    if (!made)
        return nullptr;
    // as the system's open of an existing file reports it
    SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return given;
}

uint32_t getTempFileName(const char *dir, const char *prefix, uint32_t unique, char *out) {
    dropKeptFile();
    if (unique != 0)
        return GetTempFileNameA(dir, prefix, unique, out);
    return searchFreeNumber(dir, prefix, firstCandidate(), out);
}

} // namespace plat::win32
