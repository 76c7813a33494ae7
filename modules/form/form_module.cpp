// Form3Module: the stand-in form module.
//
// Ordinal 10 creates the replay file of a form-replay job and names it in
// the caller's buffer. The file starts with a 128-byte header whose first 4
// bytes give the offset of the job's output (128), then "KVFORM01", the form
// value, the form parameters and the document name. Ordinal 20 finishes the
// form: it appends a trailer with the form table and the first-page mark.
// Ordinal 9 cancels it: the replay file is removed.
//
// The module keeps nothing between calls (it is loaded for each one): the
// replay file of a form value is found again by its name, kvform-<value>.kvr,
// in the module's directory. The printing user chooses the value, and anyone
// who can write that directory could put a link or a file of their own under
// the name, so:
//   - the directory is one only the job's user can write, found by the
//     library's rule for its temp directory. On POSIX: $KVFORM_DIR when it is
//     a directory (not a link) of the effective user that no one else may
//     write; else the directory kvspool-<euid> inside $KVFORM_DIR, or inside
//     the system temp directory when $KVFORM_DIR is unset, made 0700 when
//     missing and taken on the same terms. On Windows $KVFORM_DIR as it
//     stands, else GetTempPath2A's answer where the system has it (for the
//     spooler's account a directory users cannot write), else GetTempPathA's.
//   - a recording is written into a fresh name created exclusively (0600,
//     never through a link) and renamed over kvform-<value>.kvr: whatever was
//     under the name is replaced, never written through;
//   - the trailer is appended only to a regular file of the effective user,
//     opened without following a link.
#include "kvspool/form.h"
#include "kvspool/modules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

constexpr uint32_t kHeaderSize = 128;
constexpr uint32_t kPathCapacity = 260;
constexpr char kMagic[8] = {'K', 'V', 'F', 'O', 'R', 'M', '0', '1'};
constexpr char kTrailerMagic[8] = {'K', 'V', 'F', 'O', 'R', 'M', 'E', 'N'};
constexpr int kFreshNameAttempts = 16;

// What an exclusive creation of a fresh name came to.
enum class Fresh { Made, Taken, Failed };

void put32(unsigned char *at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

const char *named() {
    const char *dir = std::getenv("KVFORM_DIR");
    return dir && *dir ? dir : nullptr;
}

#ifdef _WIN32

constexpr char kSeparator = '\\';

using TempPath2Function = DWORD(WINAPI *)(DWORD, LPSTR);

std::string replayDirectory() {
    if (const char *dir = named())
        return dir;
    char path[MAX_PATH + 1] = {};
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto found = kernel ? reinterpret_cast<TempPath2Function>(
                              reinterpret_cast<void *>(GetProcAddress(kernel, "GetTempPath2A")))
                        : nullptr;
    const DWORD length = found ? found(sizeof path, path) : GetTempPathA(sizeof path, path);
    if (length == 0 || length >= sizeof path)
        return std::string();
    std::string dir(path, length);
    if (dir.size() > 3 && dir.back() == kSeparator)
        dir.pop_back();
    return dir;
}

bool writeAll(HANDLE file, const void *bytes, size_t count) {
    DWORD written = 0;
    return WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr) && written == count;
}

void removeFile(const std::string &path) {
    DeleteFileA(path.c_str());
}

// bytes as a new file at fresh, created exclusively; a file this call made
// and could not write is removed again.
Fresh createFresh(const std::string &fresh, const void *bytes, size_t count) {
    HANDLE file = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS ? Fresh::Taken : Fresh::Failed;
    const bool written = writeAll(file, bytes, count);
    if (CloseHandle(file) && written)
        return Fresh::Made;
    removeFile(fresh);
    return Fresh::Failed;
}

bool replace(const std::string &from, const std::string &to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

unsigned long uniqueNumber() {
    return GetCurrentProcessId() ^ (GetTickCount() << 12);
}

bool appendTo(const std::string &path, const std::string &bytes) {
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular =
        GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    const bool written = regular && writeAll(file, bytes.data(), bytes.size());
    return CloseHandle(file) && written;
}

#else

constexpr char kSeparator = '/';

bool privateDirectory(const struct stat &st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// kvspool-<euid> in base, as the library makes and takes its own temp
// directory; empty when it cannot be had or is not the user's alone.
std::string ownDirectoryIn(std::string base) {
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string own =
        (base == "/" ? std::string() : base) + "/kvspool-" + std::to_string(geteuid());
    const bool made = mkdir(own.c_str(), 0700) == 0;
    if (!made && errno != EEXIST)
        return std::string();
    const int dir = open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return std::string();
    if (made)
        fchmod(dir, 0700);
    struct stat st {};
    const bool taken = fstat(dir, &st) == 0 && privateDirectory(st);
    close(dir);
    return taken ? own : std::string();
}

std::string replayDirectory() {
    if (const char *dir = named()) {
        struct stat st {};
        if (lstat(dir, &st) == 0 && privateDirectory(st))
            return dir;
        return ownDirectoryIn(dir);
    }
    const char *temp = std::getenv("TMPDIR");
    return ownDirectoryIn(temp && *temp ? temp : "/tmp");
}

bool writeAll(int fd, const void *bytes, size_t count) {
    const auto *at = static_cast<const char *>(bytes);
    while (count > 0) {
        const ssize_t n = write(fd, at, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

void removeFile(const std::string &path) {
    unlink(path.c_str());
}

Fresh createFresh(const std::string &fresh, const void *bytes, size_t count) {
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? Fresh::Taken : Fresh::Failed;
    const bool written = writeAll(fd, bytes, count);
    if (close(fd) == 0 && written)
        return Fresh::Made;
    removeFile(fresh);
    return Fresh::Failed;
}

bool replace(const std::string &from, const std::string &to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

unsigned long uniqueNumber() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long>(getpid()) ^ (static_cast<unsigned long>(now.tv_nsec) << 8);
}

bool appendTo(const std::string &path, const std::string &bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool own = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    const bool written = own && writeAll(fd, bytes.data(), bytes.size());
    return close(fd) == 0 && written;
}

#endif

std::string replayFile(const std::string &dir, uint32_t formValue) {
    char name[32];
    std::snprintf(name, sizeof name, "kvform-%08x.kvr", static_cast<unsigned>(formValue));
    return dir.empty() ? std::string() : dir + kSeparator + name;
}

// bytes as the whole of the file at path: written under a fresh name beside
// it, then renamed over it.
bool record(const std::string &dir, const std::string &path, const void *bytes, size_t count) {
    const unsigned long unique = uniqueNumber();
    for (int attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
        char name[48];
        std::snprintf(name, sizeof name, ".kvform-%lx-%d.new", unique, attempt);
        const std::string fresh = dir + kSeparator + name;
        switch (createFresh(fresh, bytes, count)) {
        case Fresh::Made:
            if (replace(fresh, path))
                return true;
            removeFile(fresh);
            return false;
        case Fresh::Taken:
            continue;
        case Fresh::Failed:
            return false;
        }
    }
    return false;
}

} // namespace

extern "C" {

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal10(const FormParameters *form, const char *documentName,
                                              uint32_t formValue, char *replayPath) {
    if (!replayPath)
        return 0;
    const std::string dir = replayDirectory();
    const std::string path = replayFile(dir, formValue);
    if (path.empty() || path.size() >= kPathCapacity)
        return 0;
    unsigned char header[kHeaderSize] = {};
    put32(header, kHeaderSize);
    std::memcpy(header + 4, kMagic, sizeof kMagic);
    put32(header + 12, formValue);
    if (form)
        std::memcpy(header + 16, form, sizeof *form);
    if (documentName)
        std::strncpy(reinterpret_cast<char *>(header + 72), documentName, kHeaderSize - 72 - 1);
    if (!record(dir, path, header, sizeof header))
        return 0;
    std::memcpy(replayPath, path.c_str(), path.size() + 1);
    return 1;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal20(uint32_t formValue, const FormParameters *form,
                                              uint16_t count, const uint16_t *table,
                                              uint16_t firstPageMark) {
    const std::string path = replayFile(replayDirectory(), formValue);
    if (path.empty())
        return 0;
    unsigned char trailer[8 + 4 + 2 + 2] = {};
    std::memcpy(trailer, kTrailerMagic, sizeof kTrailerMagic);
    put32(trailer + 8, form ? form->modelId : 0);
    trailer[12] = static_cast<unsigned char>(count);
    trailer[13] = static_cast<unsigned char>(count >> 8);
    trailer[14] = static_cast<unsigned char>(firstPageMark);
    trailer[15] = static_cast<unsigned char>(firstPageMark >> 8);
    std::string bytes(reinterpret_cast<const char *>(trailer), sizeof trailer);
    for (uint16_t i = 0; table && i < count; ++i) {
        bytes += static_cast<char>(table[i] & 0xFF);
        bytes += static_cast<char>(table[i] >> 8);
    }
    return appendTo(path, bytes) ? 1 : 0;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal9(uint32_t, const char *replayPath) {
    if (!replayPath || !*replayPath)
        return 0;
    return std::remove(replayPath) == 0 ? 1 : 0;
}

} // extern "C"
