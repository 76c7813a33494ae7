// Temp names with the GetTempFileNameA rules: dir, a separator when dir does
// not end in one, at most three characters of the prefix, the number in
// upper-case hexadecimal without leading zeros, ".tmp".
//
// With unique 0 the numbers 1..FFFF are tried from a start that differs per
// process (time and process id) and per call (a counter), each created with
// O_CREAT | O_EXCL (mode 0600), until one is new; that exclusive creation is
// what keeps names unique between threads and processes. With unique non-zero
// its low 16 bits are formatted and nothing is created or checked.
//
// The new file is not closed at once: its descriptor waits, on the thread
// that made the name, for that thread's next open or deletion of a file (the
// job's open of its new spool file follows at once), so that the name is not
// looked up and opened a second time. The file is there under its name all the
// while, as the service leaves it on Windows.
//
// Where Windows differs:
//   - The three prefix characters are characters of UTF-8 (the ANSI code page
//     here), not bytes, so a cut never splits one. A prefix holding '/' is
//     refused (ERROR_INVALID_PARAMETER) rather than making a name in another
//     directory.
//   - A dir longer than MAX_PATH - 14 characters fails with
//     ERROR_BUFFER_OVERFLOW, Windows' own limit, which keeps every name within
//     259 characters.
//   - A missing dir fails with ERROR_PATH_NOT_FOUND, a dir that is a file with
//     ERROR_DIRECTORY; any failure other than "exists" ends the search at once
//     (an unwritable dir does not cost 65535 attempts).
//   - An empty dir means the current directory and gives a relative name.
#include "backend.h"
#include "file_object.h"
#include "spawner.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace plat::posix {

namespace {

constexpr uint32_t kNumbers = 0xFFFF;
constexpr size_t kMaxDir = kMaxPath - 14;
constexpr size_t kPrefixCharacters = 3;

size_t prefixBytes(const char *prefix) {
    size_t bytes = 0;
    for (size_t characters = 0; prefix[bytes] && characters < kPrefixCharacters; ++characters) {
        ++bytes;
        while ((static_cast<unsigned char>(prefix[bytes]) & 0xC0) == 0x80)
            ++bytes; // continuation bytes of the same character
    }
    return bytes;
}

uint32_t firstCandidate() {
    static std::atomic<uint32_t> next{[] {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<uint32_t>(now.tv_sec) * 2654435761u ^
               static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(getpid()) * 40503u;
    }()};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// The file the name service created last on this thread, still open.
KeptDescriptor &createdOnThisThread() {
    static thread_local KeptDescriptor created;
    return created;
}

int failCreate(int error) {
    if (error == ENOENT)
        setLastError(kErrorPathNotFound);
    else if (error == ENOTDIR)
        setLastError(kErrorDirectory);
    else
        failWithErrno(error);
    return 0;
}

} // namespace

int takeCreatedFile(const char *path) {
    return createdOnThisThread().take(path);
}

int createdFile(const char *path) {
    const KeptDescriptor &created = createdOnThisThread();
    return created.fd >= 0 && std::strcmp(created.path, path) == 0 ? created.fd : -1;
}

uint32_t getTempFileName(const char *dir, const char *prefix, uint32_t unique, char *out) {
    ensureSpawner(); // the descriptor kept here takes share locks in createFile
    if (!dir || !out) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    if (!prefix)
        prefix = "";
    size_t dirLength = std::strlen(dir);
    size_t prefixLength = prefixBytes(prefix);
    if (std::memchr(prefix, '/', prefixLength)) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    if (dirLength > kMaxDir) {
        setLastError(kErrorBufferOverflow);
        return 0;
    }
    const char *separator = dirLength && dir[dirLength - 1] != '/' ? "/" : "";

    auto format = [&](uint32_t number) {
        int n = std::snprintf(out, kMaxPath, "%s%s%.*s%X.tmp", dir, separator,
                              static_cast<int>(prefixLength), prefix, number);
        return n > 0 && static_cast<uint32_t>(n) < kMaxPath;
    };

    if (unique != 0) {
        if (!format(unique & kNumbers)) {
            setLastError(kErrorBufferOverflow);
            return 0;
        }
        return unique;
    }

    KeptDescriptor &created = createdOnThisThread();
    created.drop();
    uint32_t start = firstCandidate();
    for (uint32_t i = 0; i < kNumbers; ++i) {
        uint32_t number = (start + i) % kNumbers + 1;
        if (!format(number)) {
            setLastError(kErrorBufferOverflow);
            return 0;
        }
        // read-write, so that the open that takes it can hold share locks
        int fd = open(out, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kTempFileMode);
        if (fd >= 0) {
            created.keep(out, fd);
            return number;
        }
        if (errno != EEXIST) {
            int error = errno;
            out[0] = '\0';
            return failCreate(error);
        }
    }
    out[0] = '\0';
    setLastError(kErrorFileExists);
    return 0;
}

} // namespace plat::posix
