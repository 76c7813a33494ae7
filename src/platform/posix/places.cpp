// System places, environment variables and drive types.
//
// The places that Windows has and POSIX lacks:
//   - the temp path is $TMPDIR (when set and not empty) or /tmp, always with
//     a trailing '/';
//   - the Windows directory is $KVSPOOL_WINDOWS_DIR, else /var/tmp (the
//     system's other temp directory, which survives reboots);
//   - the system directory is $KVSPOOL_SYSTEM_DIR, else /var/tmp.
// All three follow the Win32 size protocol: the length without the terminator
// when the text fits, else the size needed with it (and nothing written).
//
// The printer-driver directory is $KVSPOOL_DRIVER_ROOT (when set and not
// empty), else <prefix>/share/kvspool of the installation the library itself
// belongs to: the prefix is what remains of the directory the library was
// loaded from once the installation's library directory (lib, or
// lib/<multiarch>) is taken off its end, or that directory's parent when it
// does not end so (a build tree). It follows the same size protocol.
//
// Environment names are matched exactly first and then without regard to
// ASCII case, as Windows matches them.
//
// Drive types: any existing path may be asked about (every directory can be a
// mount point here), not only a drive's root. A path on a network file system
// (NFS, SMB/CIFS, Coda, AFS, 9P, Ceph, NCP, Lustre, OrangeFS) is
// DRIVE_REMOTE; every other existing path is DRIVE_FIXED, including FUSE
// mounts (sshfs, GlusterFS: their transport cannot be told from the file
// system type), optical and RAM file systems and removable media. A path that does not exist is
// DRIVE_NO_ROOT_DIR; one that cannot be examined DRIVE_UNKNOWN.
// $KVSPOOL_REMOTE_DIRS, a colon-separated list of path prefixes, names
// further places treated as remote whether they exist or not (as a mapped
// network drive stays remote while its server is away); tests use it to stand
// in for a network file system.
#include "backend.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <strings.h>
#include <sys/vfs.h>
#include <unistd.h>

extern char **environ;

namespace plat::posix {

namespace {

uint32_t copyOut(const char *text, char *out, uint32_t size) {
    size_t length = std::strlen(text);
    if (length >= UINT32_MAX) {
        setLastError(kErrorBufferOverflow);
        return 0;
    }
    if (!out || size <= length)
        return static_cast<uint32_t>(length + 1);
    std::memcpy(out, text, length + 1);
    return static_cast<uint32_t>(length);
}

const char *environmentOr(const char *name, const char *fallback) {
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

const char *findEnvironment(const char *name) {
    if (const char *value = std::getenv(name))
        return value;
    size_t length = std::strlen(name);
    for (char **entry = environ; entry && *entry; ++entry) {
        if (strncasecmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return *entry + length + 1;
    }
    return nullptr;
}

bool remoteFileSystem(unsigned long type) {
    switch (type) {
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x73757245: // Coda
    case 0x5346414F: // AFS
    case 0x6B414653: // kAFS
    case 0x01021997: // 9P
    case 0x00C36400: // Ceph
    case 0x564C:     // NCP
    case 0x0BD00BD0: // Lustre
    case 0x20030528: // OrangeFS
        return true;
    default:
        return false;
    }
}

// Whether path lies in one of the $KVSPOOL_REMOTE_DIRS prefixes (whole
// components only: /a/b covers /a/b and /a/b/c, not /a/bc).
bool listedAsRemote(const char *path) {
    const char *list = std::getenv("KVSPOOL_REMOTE_DIRS");
    if (!list)
        return false;
    std::string all(list);
    size_t pathLength = std::strlen(path);
    for (size_t begin = 0; begin <= all.size();) {
        size_t end = all.find(':', begin);
        if (end == std::string::npos)
            end = all.size();
        std::string prefix = all.substr(begin, end - begin);
        while (prefix.size() > 1 && prefix.back() == '/')
            prefix.pop_back();
        begin = end + 1;
        if (prefix.empty() || pathLength < prefix.size() ||
            std::strncmp(path, prefix.c_str(), prefix.size()) != 0)
            continue;
        char next = path[prefix.size()];
        if (next == '\0' || next == '/' || prefix == "/")
            return true;
    }
    return false;
}

#ifndef KVSPOOL_INSTALL_LIBDIR
#define KVSPOOL_INSTALL_LIBDIR "lib"
#endif
#ifndef KVSPOOL_INSTALL_DATADIR
#define KVSPOOL_INSTALL_DATADIR "share"
#endif

// The installation's share/kvspool, found from where this code was loaded
// from; empty when that cannot be told.
std::string installedDriverDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&getDriverDirectory), &info) == 0 || !info.dli_fname)
        return std::string();
    char full[PATH_MAX];
    if (!realpath(info.dli_fname, full))
        return std::string();
    std::string directory(full);
    directory.erase(directory.rfind('/'));
    const std::string dataDir(KVSPOOL_INSTALL_DATADIR);
    if (!dataDir.empty() && dataDir.front() == '/')
        return dataDir + "/kvspool";
    std::string libDir(KVSPOOL_INSTALL_LIBDIR);
    std::string prefix;
    if (libDir.front() != '/' && directory.size() > libDir.size() &&
        directory.compare(directory.size() - libDir.size(), libDir.size(), libDir) == 0 &&
        directory[directory.size() - libDir.size() - 1] == '/')
        prefix = directory.substr(0, directory.size() - libDir.size() - 1);
    else
        prefix = directory.substr(0, directory.rfind('/'));
    return prefix + "/" + dataDir + "/kvspool";
}

} // namespace

uint32_t getTempPath(uint32_t size, char *out) {
    std::string path = environmentOr("TMPDIR", "/tmp");
    if (path.back() != '/')
        path += '/';
    return copyOut(path.c_str(), out, size);
}

uint32_t getWindowsDirectory(char *out, uint32_t size) {
    return copyOut(environmentOr("KVSPOOL_WINDOWS_DIR", "/var/tmp"), out, size);
}

uint32_t getSystemDirectory(char *out, uint32_t size) {
    return copyOut(environmentOr("KVSPOOL_SYSTEM_DIR", "/var/tmp"), out, size);
}

uint32_t getDriverDirectory(char *out, uint32_t size) {
    if (const char *root = std::getenv("KVSPOOL_DRIVER_ROOT"); root && *root)
        return copyOut(root, out, size);
    const std::string installed = installedDriverDirectory();
    if (installed.empty()) {
        setLastError(kErrorPathNotFound);
        return 0;
    }
    return copyOut(installed.c_str(), out, size);
}

uint32_t getEnvironmentVariable(const char *name, char *out, uint32_t size) {
    if (!name || !*name || std::strchr(name, '=')) {
        setLastError(kErrorEnvvarNotFound);
        return 0;
    }
    const char *value = findEnvironment(name);
    if (!value) {
        setLastError(kErrorEnvvarNotFound);
        return 0;
    }
    uint32_t result = copyOut(value, out, size);
    if (result == 0)
        setLastError(kErrorSuccess); // an empty value
    return result;
}

uint32_t getDriveType(const char *rootPath) {
    const char *path = rootPath && *rootPath ? rootPath : ".";
    if (listedAsRemote(path))
        return kDriveRemote;
    struct statfs info {};
    if (statfs(path, &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? kDriveNoRootDir : kDriveUnknown;
    return remoteFileSystem(static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFul) ? kDriveRemote
                                                                                    : kDriveFixed;
}

} // namespace plat::posix
