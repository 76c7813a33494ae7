// System places, environment variables and drive types.
//
// The places that Windows has and POSIX lacks:
//   - the temp path is the process's own directory (below) in $TMPDIR (when
//     set and not empty) or /tmp, always with a trailing '/';
//   - the Windows directory is $KVSPOOL_WINDOWS_DIR, else the process's own
//     directory in /var/tmp (the system's other temp directory, which
//     survives reboots);
//   - the system directory is $KVSPOOL_SYSTEM_DIR, else the same.
// All three follow the Win32 size protocol: the length without the terminator
// when the text fits, else the size needed with it (and nothing written).
//
// Every user may write /tmp and /var/tmp: a name chosen there can be taken
// first by another user, who could then stop every job (all temp names
// taken) or reach its files. The process's own directory in such a place is
// kvspool-<euid>, made 0700 when missing and taken only when it is a
// directory, not a link, owned by the effective user and writable by no one
// else. One that another user made (or made a link, or opened to others) is
// refused, never replaced by the shared place itself: the call fails with
// ERROR_ACCESS_DENIED and, where it fits, the refused directory in out, so
// that the caller can say which. A place that cannot be made fails with the
// reason. Between this test and the job's use of the directory another user
// can only move it in a place without the sticky bit (/tmp and /var/tmp have
// it).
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
#include "descriptor.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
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

enum class OwnPlace { Taken, Refused, Failed };

// The process's own directory in shared (see the file comment), its path in
// own.
OwnPlace ownDirectory(const char *shared, std::string &own) {
    std::string base(shared);
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    own = (base == "/" ? std::string() : base) + "/kvspool-" + std::to_string(geteuid());
    const bool made = mkdir(own.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        if (errno == ENOENT || errno == ENOTDIR)
            setLastError(kErrorPathNotFound);
        else
            failWithErrno(errno);
        return OwnPlace::Failed;
    }
    // the directory itself, never what a link names
    Descriptor dir(open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        if (errno == ELOOP || errno == ENOTDIR || errno == EACCES || errno == EPERM)
            return OwnPlace::Refused;
        failWithErrno(errno);
        return OwnPlace::Failed;
    }
    if (made)
        fchmod(dir.get(), 0700); // whatever the process's mask took away
    struct stat st {};
    if (fstat(dir.get(), &st) != 0) {
        failWithErrno(errno);
        return OwnPlace::Failed;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return OwnPlace::Refused;
    return OwnPlace::Taken;
}

// The process's own directory in shared, followed by trail, by the size
// protocol; a refusal as the file comment says.
uint32_t ownPlace(const char *shared, const char *trail, char *out, uint32_t size) {
    std::string own;
    switch (ownDirectory(shared, own)) {
    case OwnPlace::Failed:
        return 0;
    case OwnPlace::Refused:
        if (out && size > own.size())
            std::memcpy(out, own.c_str(), own.size() + 1);
        setLastError(kErrorAccessDenied);
        return 0;
    case OwnPlace::Taken:
        break;
    }
    return copyOut((own + trail).c_str(), out, size);
}

// A place named for the machine ($KVSPOOL_WINDOWS_DIR, ...) as it is, else
// the process's own directory in /var/tmp.
uint32_t namedOrOwn(const char *name, char *out, uint32_t size) {
    if (const char *named = std::getenv(name); named && *named)
        return copyOut(named, out, size);
    return ownPlace("/var/tmp", "", out, size);
}

} // namespace

uint32_t getTempPath(uint32_t size, char *out) {
    return ownPlace(environmentOr("TMPDIR", "/tmp"), "/", out, size);
}

uint32_t getWindowsDirectory(char *out, uint32_t size) {
    return namedOrOwn("KVSPOOL_WINDOWS_DIR", out, size);
}

uint32_t getSystemDirectory(char *out, uint32_t size) {
    return namedOrOwn("KVSPOOL_SYSTEM_DIR", out, size);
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
