#include "spool/temp_dir.h"

#include "platform.h"
#include "records/text.h"
#include "spool/spool_file.h"

namespace {

#ifdef _WIN32
// "\Temp\" after the system drive, "\Profiles\" after the Windows directory.
constexpr char kTempBelowDrive[] = "\\Temp\\";
constexpr char kProfilesBelowWindows[] = "\\Profiles\\";
#else
constexpr char kTempBelowDrive[] = "/Temp/";
constexpr char kProfilesBelowWindows[] = "/Profiles/";
#endif

// A system place fetched by the Win32 size convention: the length on
// success, the size needed (terminator included) when the buffer is too
// small, 0 on failure.
bool Fetched(uint32_t length, char *out, uint32_t size) {
    if (length == 0 || length >= size)
        return false;
    out[length] = '\0';
    return out[0] != '\0';
}

// The registry value is read straight into out whatever its type; it is
// taken only as a text that ends inside out.
bool ReadRegistryCandidate(const char *driverKey, char *out, uint32_t size) {
    plat::HKey key = nullptr;
    if (plat::regOpenKeyEx(plat::kHkeyLocalMachine, driverKey, plat::kKeyRead, &key) !=
        static_cast<int32_t>(plat::kErrorSuccess))
        return false;
    uint32_t type = 0;
    uint32_t read = size;
    int32_t result = plat::regQueryValueEx(key, kTempFilePathValue, &type,
                                           reinterpret_cast<uint8_t *>(out), &read);
    plat::regCloseKey(key);
    if (result != static_cast<int32_t>(plat::kErrorSuccess) || read > size)
        return false;
    if (TextLength(out, read) == read) {
        // no terminator among the bytes read: add one, but never by cutting
        if (read >= size)
            return false;
        out[read] = '\0';
    }
    return out[0] != '\0';
}

// A system place fetched by fetch into out, and what the platform refused
// noted (see temp_dir.h; the platform leaves the refused directory in out).
template <typename Fetch>
uint32_t FetchPlace(Fetch fetch, char *out, uint32_t size, RefusedTempPlace *refused) {
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    const uint32_t length = fetch(out, size);
    if (length == 0 && plat::getLastError() == plat::kErrorAccessDenied && out[0] != '\0') {
        if (refused && !refused->met() && TextLength(out, size) < size)
            CopyText(refused->path, sizeof refused->path, out);
        out[0] = '\0';
    }
    return length;
}

bool TryCandidate(char *out) {
    return IsWritableDirectory(out) != 0;
}

// Removes the probe the name service made. Windows: the system deletes it
// with the handle that asks it to, so that no failed deletion leaves an
// empty file that no clean-up takes. POSIX: unlinked at once.
void RemoveProbe(const char *name) {
#ifdef _WIN32
    plat::Handle probe =
        plat::createFile(name, plat::kGenericWrite, plat::kShareNone, nullptr, plat::kOpenExisting,
                         plat::kFileAttributeTemporary | plat::kFileFlagDeleteOnClose);
    if (probe != plat::kInvalidHandle) {
        plat::closeHandle(probe);
        return;
    }
#endif
    plat::deleteFile(name);
}

} // namespace

uint32_t SystemTempPath(char *out, uint32_t size, RefusedTempPlace *refused) {
    return FetchPlace([](char *o, uint32_t n) { return plat::getTempPath(n, o); }, out, size,
                      refused);
}

uint32_t WindowsDirectory(char *out, uint32_t size, RefusedTempPlace *refused) {
    return FetchPlace(plat::getWindowsDirectory, out, size, refused);
}

int SelectTempDirectory(const char *driverKey, char *out, uint32_t size,
                        RefusedTempPlace *refused) {
    if (!out || size == 0)
        return 0;
    if (driverKey && ReadRegistryCandidate(driverKey, out, size) && TryCandidate(out))
        return 1;
    if (Fetched(SystemTempPath(out, size, refused), out, size) && TryCandidate(out))
        return 1;
    if (Fetched(WindowsDirectory(out, size, refused), out, size) && TryCandidate(out))
        return 1;
    if (Fetched(FetchPlace(plat::getSystemDirectory, out, size, refused), out, size) &&
        TryCandidate(out))
        return 1;
    if (Fetched(plat::getEnvironmentVariable("SystemDrive", out, size), out, size) &&
        AppendText(out, size, kTempBelowDrive) && TryCandidate(out))
        return 1;
    if (Fetched(WindowsDirectory(out, size, refused), out, size) &&
        AppendText(out, size, kProfilesBelowWindows) && TryCandidate(out))
        return 1;
    out[0] = '\0';
    return 0;
}

int IsWritableDirectory(const char *path) {
    if (!path)
        return 0;
    char dir[plat::kMaxPath] = {};
    char name[plat::kMaxPath] = {};
    if (!CopyText(dir, sizeof dir, path))
        return 0;
#ifdef _WIN32
    if (dir[1] == ':' && dir[2] == '\0')
        dir[2] = '\\'; // a bare drive: its root
#endif
    if (MakeTempFileName(dir, kSpoolFilePrefix, 0, name) == 0)
        return 0;
    RemoveProbe(name);
    return 1;
}

uint32_t MakeTempFileName(const char *dir, const char *prefix, uint32_t unique, char *out) {
    // An empty dir would make the service take the current directory, which
    // is nobody's temp directory.
    if (!dir || dir[0] == '\0' || !out)
        return 0;
#ifdef _WIN32
    uint32_t length = TextLength(dir, plat::kMaxPath);
    if (length != 0 && length < plat::kMaxPath && dir[length - 1] == ':') {
        // a bare drive: the file goes to the drive's root, the caller's text stays
        char root[plat::kMaxPath] = {};
        if (!CopyText(root, sizeof root, dir) || !AppendText(root, sizeof root, "\\"))
            return 0;
        return plat::getTempFileName(root, prefix ? prefix : "", unique, out);
    }
#endif
    return plat::getTempFileName(dir, prefix ? prefix : "", unique, out);
}
