#include "spool/temp_dir.h"

#include "platform.h"
#include "records/open_handle.h"
#include "records/text.h"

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

#ifdef _WIN32
// Names tried for a probe before the directory counts as full.
constexpr uint32_t kProbeNames = 16;

// Windows: a formatted name (a unique number given, the service creates
// nothing) made new and deleted by the system with its handle, so that a
// probe whose deletion fails never stays behind as an empty file that no
// clean-up takes. POSIX: the temp service's own file, unlinked at once.
int ProbeFile(const char *dir, char *name) {
    const uint32_t start = static_cast<uint32_t>(plat::timeNow());
    for (uint32_t i = 0; i < kProbeNames; ++i) {
        const uint32_t unique = ((start + i) & 0xFFFF) ? ((start + i) & 0xFFFF) : 1;
        if (MakeTempFileName(dir, "", unique, name) == 0)
            return 0;
        plat::Handle probe =
            plat::createFile(name, plat::kGenericWrite, plat::kShareNone, nullptr, plat::kCreateNew,
                             plat::kFileAttributeTemporary | plat::kFileFlagDeleteOnClose);
        if (IsOpen(probe)) {
            plat::closeHandle(probe);
            return 1;
        }
        if (plat::getLastError() != plat::kErrorFileExists)
            return 0;
    }
    return 0;
}
#else
int ProbeFile(const char *dir, char *name) {
    if (MakeTempFileName(dir, "", 0, name) == 0)
        return 0;
    plat::deleteFile(name);
    return 1;
}
#endif

bool TryCandidate(char *out) {
    return IsWritableDirectory(out) != 0;
}

} // namespace

int SelectTempDirectory(const char *driverKey, char *out, uint32_t size) {
    if (!out || size == 0)
        return 0;
    if (driverKey && ReadRegistryCandidate(driverKey, out, size) && TryCandidate(out))
        return 1;
    if (Fetched(plat::getTempPath(size, out), out, size) && TryCandidate(out))
        return 1;
    if (Fetched(plat::getWindowsDirectory(out, size), out, size) && TryCandidate(out))
        return 1;
    if (Fetched(plat::getSystemDirectory(out, size), out, size) && TryCandidate(out))
        return 1;
    if (Fetched(plat::getEnvironmentVariable("SystemDrive", out, size), out, size) &&
        AppendText(out, size, kTempBelowDrive) && TryCandidate(out))
        return 1;
    if (Fetched(plat::getWindowsDirectory(out, size), out, size) &&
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
    return ProbeFile(dir, name);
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
