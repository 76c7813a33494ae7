// Files with the Win32 open rules: desired access, share mode, disposition and
// the last errors CreateFileA leaves.
//
// Share modes are kept with open file description locks (F_OFD_SETLK), which
// belong to one open of the file rather than to a process, so they separate
// two opens in one process as well as opens in different processes. Each open
// holds shared locks on single bytes far beyond any file's data:
//   - one byte per access kind it has (read, write, delete), and
//   - one byte per access kind it does not share.
// An open conflicts with the others when it asks for an access that some open
// does not share (somebody holds that kind's "deny" byte) or when it does not
// share an access that some open has (somebody holds that kind's "access"
// byte). Each open first sets its own locks and then tests for conflicting
// ones; of two racing opens that conflict at least one sees the other. A gate
// byte, locked exclusively around set-and-test, serialises openers so that the
// loser of a race is the later one, as on Windows; an opener that cannot get
// the gate within a few milliseconds (its holder stopped, say) goes on
// without it rather than wait, at the price of a race both sides may lose.
// An open that shares nothing (on a descriptor that can hold both kinds of
// lock) holds one exclusive lock over all six share bytes instead, set in one
// call that is the test as well: it fails when any open holds any of them,
// every later open sees it whichever bytes it tests, and of two racing opens
// the kernel lets one through. The locks go away with
// the last descriptor of the open (the file handle, and the mapping objects that keep a duplicate
// of it, as a Windows mapping keeps its file open). A fork would copy the descriptors and keep
// their locks for as long as the copy lives: programs are started by the spawners
// (spawner.cpp), made before the first open.
//
// Where Windows differs:
//   - Locks are advisory: programs that do not use this scheme are not kept
//     out, and a file system without lock support (ENOLCK, EINVAL) gets no
//     enforcement at all.
//   - The descriptor is opened read-write whenever the file allows it, so that
//     the locks can be set whatever access was asked for; the handle checks
//     its desired access itself on every read and write. A write-only open of
//     a file this user may not read holds no locks (it still tests for
//     conflicts), so others do not see it.
//   - Deleting: POSIX removes the name of an open file at once. deleteFile
//     refuses (ERROR_SHARING_VIOLATION) a file that some open holds without
//     FILE_SHARE_DELETE, as far as the locks tell; a file opened with
//     FILE_SHARE_DELETE loses its name at once instead of when its last
//     handle closes, and an open that starts between the test and the unlink
//     is not seen.
//   - An open for reading and writing of an existing file that shares nothing,
//     with FILE_ATTRIBUTE_TEMPORARY (the output side's open of a page for its
//     header), gives up its share locks when closed but keeps its descriptor,
//     on the closing thread, until that thread's next open or deletion of a
//     file: a deletion of the same name then tests the share bytes on it and
//     unlinks, without a look-up and a second open. Should another process
//     replace the file in between, the test is made on the file that was
//     closed, where Windows would test the new one.
//   - Only regular files are opened; directories, devices and pipes are
//     refused with ERROR_ACCESS_DENIED (never blocking on a pipe). Links are
//     followed, except with FILE_FLAG_OPEN_REPARSE_POINT
//     (kFileFlagRegularFileOnly), where the open of a link fails
//     (ERROR_CANT_RESOLVE_FILENAME).
//   - The open of a name that the name service has just made on this thread
//     takes the descriptor the service kept (tempname.cpp): should another
//     process replace the file in between, the open gets the file the name
//     was made for, where Windows would open the new one.
//   - Attributes and other flags are accepted and ignored
//     (FILE_ATTRIBUTE_TEMPORARY is a caching hint; FILE_FLAG_DELETE_ON_CLOSE
//     and the others are not emulated). Security is the file mode, applied to files this call
//     creates (new files are 0600 in any case).
//   - Cutting a file (CREATE_ALWAYS, TRUNCATE_EXISTING) that has mappings or
//     views fails with ERROR_USER_MAPPED_FILE only for those of this process.
//   - copyFile gives the copy the mode of a new file (0600) and the source's
//     last-write time; other attributes do not exist here.
#include "backend.h"
#include "descriptor.h"
#include "file_object.h"
#include "spawner.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::posix {

namespace {

static_assert(sizeof(off_t) == 8, "the lock bytes lie beyond 4 GiB");

constexpr uint32_t kFileReadData = 0x1;
constexpr uint32_t kFileWriteData = 0x2;
constexpr uint32_t kFileAppendData = 0x4;
constexpr uint32_t kDeleteAccess = 0x10000;
constexpr uint32_t kGenericAll = 0x10000000u;

// The lock bytes: read and write access, the three deny bytes, delete
// access, then the gate. In this order the bytes of the opens a job makes
// most, write or read and write sharing nothing, are one run each.
constexpr off_t kLockBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
enum AccessKind { kRead, kWrite, kDelete, kKinds };
constexpr off_t kAccessOffset[kKinds] = {0, 1, 5};
constexpr off_t kDenyOffset[kKinds] = {2, 3, 4};
constexpr off_t accessByte(int kind) {
    return kLockBase + kAccessOffset[kind];
}
constexpr off_t denyByte(int kind) {
    return kLockBase + kDenyOffset[kind];
}
constexpr off_t kGateByte = kLockBase + 2 * kKinds;

struct Access {
    bool has[kKinds];
    bool shares[kKinds];
    bool any() const { return has[kRead] || has[kWrite] || has[kDelete]; }
};

Access accessOf(uint32_t desiredAccess, uint32_t shareMode) {
    Access a{};
    a.has[kRead] = desiredAccess & (kGenericRead | kGenericAll | kFileReadData);
    a.has[kWrite] =
        desiredAccess & (kGenericWrite | kGenericAll | kFileWriteData | kFileAppendData);
    a.has[kDelete] = desiredAccess & (kGenericAll | kDeleteAccess);
    a.shares[kRead] = shareMode & kShareRead;
    a.shares[kWrite] = shareMode & kShareWrite;
    a.shares[kDelete] = shareMode & kShareDelete;
    return a;
}

int lockBytes(int fd, off_t at, off_t count, short type, int command) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = count;
    int rc;
    do {
        rc = fcntl(fd, command, &lock);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int lockByte(int fd, off_t at, short type, int command) {
    return lockBytes(fd, at, 1, type, command);
}

// Whether another open holds a lock on any of the bytes.
bool heldByOther(int fd, off_t at, off_t count = 1) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = count;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return false; // no lock support: nothing to see
    return lock.l_type != F_UNLCK;
}

// The lock bytes an open sets or tests, as a mask over the bytes from kLockBase.
using ByteMask = uint32_t;
constexpr ByteMask maskOf(off_t byte) {
    return ByteMask{1} << (byte - kLockBase);
}

// One call per run of adjacent bytes, so that an open costs a few calls
// rather than one for every byte.
template <typename Call>
void forEachRun(ByteMask bytes, Call call) {
    for (off_t at = 0; bytes >> at; ++at) {
        if (!(bytes >> at & 1))
            continue;
        off_t count = 1;
        while (bytes >> (at + count) & 1)
            ++count;
        call(kLockBase + at, count);
        at += count;
    }
}

// Takes the gate byte, trying for a short while only.
bool takeGate(int fd) {
    constexpr int kAttempts = 50;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (lockByte(fd, kGateByte, F_WRLCK, F_OFD_SETLK) == 0)
            return true;
        if (errno != EAGAIN && errno != EACCES)
            return false;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

// Sets this open's locks and tests for conflicts; false on a sharing
// violation. canLock: the descriptor can hold shared locks (it is readable);
// canGate: exclusive ones (it is writable).
bool claimShare(int fd, const Access &a, bool canLock, bool canGate) {
    if (!a.any())
        return true; // an open without data access is not checked, as on Windows
    const bool sharesNothing = !a.shares[kRead] && !a.shares[kWrite] && !a.shares[kDelete];
    // An open that shares nothing conflicts with every open that holds a
    // share byte, and every later open conflicts with it: one exclusive lock
    // over the six bytes tests and claims at once. The kernel sets it whole or
    // not at all, so it needs no gate.
    if (sharesNothing && canLock && canGate) {
        if (lockBytes(fd, kLockBase, 2 * kKinds, F_WRLCK, F_OFD_SETLK) == 0)
            return true;
        return errno != EAGAIN && errno != EACCES; // no lock support: not enforced
    }
    ByteMask own = 0, tested = 0;
    for (int kind = 0; kind < kKinds; ++kind) {
        if (a.has[kind]) {
            own |= maskOf(accessByte(kind));
            tested |= maskOf(denyByte(kind));
        }
        if (!a.shares[kind]) {
            own |= maskOf(denyByte(kind));
            tested |= maskOf(accessByte(kind));
        }
    }
    // An open that shares nothing conflicts with every open that holds a
    // lock (each holds the byte of an access it has): one test over all the
    // bytes sees the same as one per run.
    if (sharesNothing)
        tested = (ByteMask{1} << (2 * kKinds)) - 1; // every access and deny byte
    bool gated = canGate && takeGate(fd);
    if (canLock)
        forEachRun(own,
                   [&](off_t at, off_t count) { lockBytes(fd, at, count, F_RDLCK, F_OFD_SETLK); });
    bool conflict = false;
    forEachRun(tested,
               [&](off_t at, off_t count) { conflict = conflict || heldByOther(fd, at, count); });
    if (gated)
        lockByte(fd, kGateByte, F_UNLCK, F_OFD_SETLK);
    return !conflict;
}

// ERROR_FILE_NOT_FOUND when the directory exists, ERROR_PATH_NOT_FOUND when
// it does not, as Windows tells them apart.
int failNotFound(const char *path) {
    std::string dir(path);
    size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    struct stat st {};
    bool dirExists = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    setLastError(dirExists ? kErrorFileNotFound : kErrorPathNotFound);
    return 0;
}

int failOpen(int error, const char *path) {
    if (error == ENOENT)
        return failNotFound(path);
    return failWithErrno(error);
}

// An open of a name that may be a pipe or device must not block on it; a
// creation makes a regular file and needs no O_NONBLOCK to clear afterwards.
constexpr int kCreateFlags = O_CLOEXEC | O_NOCTTY;
constexpr int kOpenFlags = kCreateFlags | O_NONBLOCK;

// Opens an existing file, read-write when the file allows it. Sets
// readableFd when the descriptor can read (and so hold shared locks). With
// noFollow a link there fails (ELOOP).
int openExisting(const char *path, const Access &a, bool noFollow, bool &readableFd,
                 bool &writableFd) {
    const int flags = kOpenFlags | (noFollow ? O_NOFOLLOW : 0);
    int fd = open(path, O_RDWR | flags);
    readableFd = writableFd = true;
    if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM))
        return fd;
    if (!a.has[kWrite]) {
        writableFd = false;
        return open(path, O_RDONLY | flags);
    }
    if (!a.has[kRead]) {
        readableFd = false;
        return open(path, O_WRONLY | flags);
    }
    return -1;
}

bool readAccess(const FileObject *f) {
    if (!f->readable) {
        setLastError(kErrorAccessDenied);
        return false;
    }
    return true;
}

bool writeAccess(const FileObject *f) {
    if (!f->writable) {
        setLastError(kErrorAccessDenied);
        return false;
    }
    return true;
}

} // namespace

// The descriptor of the spool file closed last on this thread, its share
// locks given up, kept for the file's deletion.
KeptDescriptor &closedOnThisThread() {
    static thread_local KeptDescriptor closed;
    return closed;
}

FileObject::~FileObject() {
    // every lock byte, the gate's included, in one call: the file then looks
    // closed to every other open
    if (keptPath[0] && lockBytes(fd, kLockBase, 2 * kKinds + 1, F_UNLCK, F_OFD_SETLK) == 0)
        closedOnThisThread().keep(keptPath, fd);
    else
        close(fd);
}

Handle createFile(const char *path, uint32_t desiredAccess, uint32_t shareMode,
                  const TempFileSecurity *security, uint32_t disposition,
                  uint32_t flagsAndAttributes) {
    ensureSpawner(); // before the first descriptor that holds share locks
    if (!path || disposition < kCreateNew || disposition > kTruncateExisting) {
        setLastError(kErrorInvalidParameter);
        return kInvalidHandle;
    }
    if (!*path) {
        setLastError(kErrorPathNotFound);
        return kInvalidHandle;
    }
    Access a = accessOf(desiredAccess, shareMode);
    if (disposition == kTruncateExisting && !a.has[kWrite]) {
        setLastError(kErrorInvalidParameter);
        return kInvalidHandle;
    }

    // Open or create, knowing for sure which of the two happened: an open that
    // finds nothing creates exclusively, and starts again when another process
    // created the file in between. The file the name service has just made
    // on this thread is taken as it is, already open.
    closedOnThisThread().drop();
    Descriptor fd(takeCreatedFile(path));
    if (disposition == kCreateNew)
        fd.reset(); // it exists: the creation below fails as it should
    bool existed = fd.valid();
    // what O_CREAT | O_EXCL made is a regular file, opened without O_NONBLOCK
    bool knownRegular = fd.valid();
    bool readableFd = true;
    bool writableFd = true;
    for (int attempt = 0; !fd.valid(); ++attempt) {
        if (disposition != kCreateNew) {
            fd.reset(openExisting(path, a, (flagsAndAttributes & kFileFlagRegularFileOnly) != 0,
                                  readableFd, writableFd));
            if (fd.valid()) {
                existed = true;
                break;
            }
            if (errno != ENOENT || disposition == kOpenExisting ||
                disposition == kTruncateExisting || attempt == 16) {
                failOpen(errno, path);
                return kInvalidHandle;
            }
        }
        readableFd = writableFd = true;
        fd.reset(open(path, O_RDWR | O_CREAT | O_EXCL | kCreateFlags, kTempFileMode));
        knownRegular = fd.valid();
        if (!fd.valid() && (errno != EEXIST || disposition == kCreateNew)) {
            failOpen(errno, path);
            return kInvalidHandle;
        }
    }

    // An existing spool file opened for reading and writing that shares
    // nothing, with the temporary attribute: its descriptor is kept at its
    // close for the deletion of the name.
    const size_t pathLength = std::strlen(path);
    const bool keptForDeletion =
        disposition == kOpenExisting && readableFd && a.has[kRead] && a.has[kWrite] &&
        !a.shares[kRead] && !a.shares[kWrite] && !a.shares[kDelete] &&
        (flagsAndAttributes & kFileAttributeTemporary) != 0 && pathLength < kMaxPath;
    struct stat st {};
    bool stated = false;
    auto identify = [&] { // fstat once, for the checks that need it
        stated = stated || fstat(fd.get(), &st) == 0;
        if (!stated)
            failWithErrno(errno);
        return stated;
    };
    if (!knownRegular) {
        if (!identify())
            return kInvalidHandle;
        if (!S_ISREG(st.st_mode)) {
            setLastError(kErrorAccessDenied);
            return kInvalidHandle;
        }
        // O_NONBLOCK is the only status flag the open sets (kOpenFlags):
        // clearing them all clears it without asking for them first. It
        // changes nothing for the reads, writes and lock calls on a regular
        // file, so the open kept for the file's deletion (a spool file's
        // header, read and patched, then deleted through it) leaves it set;
        // any other handle may go on to anything and gets it cleared.
        if (!keptForDeletion)
            fcntl(fd.get(), F_SETFL, 0);
    }

    if (!claimShare(fd.get(), a, readableFd, writableFd)) {
        setLastError(kErrorSharingViolation);
        return kInvalidHandle;
    }
    bool cut = existed && (disposition == kCreateAlways || disposition == kTruncateExisting);
    if (cut) {
        if (!identify())
            return kInvalidHandle;
        if (fileIsMapped(st.st_dev, st.st_ino)) {
            setLastError(kErrorUserMappedFile);
            return kInvalidHandle;
        }
        if (ftruncate(fd.get(), 0) != 0) {
            failWithErrno(errno);
            return kInvalidHandle;
        }
    }
    // created with kTempFileMode: only the umask could have made it another
    if (!existed && security && !(security->createdExact && security->mode == kTempFileMode))
        fchmod(fd.get(), security->mode);

    auto *file = new (std::nothrow)
        FileObject(fd.get(), a.has[kRead] && readableFd, a.has[kWrite] && writableFd);
    if (!file) {
        setLastError(kErrorNotEnoughMemory);
        return kInvalidHandle;
    }
    fd.release(); // the file object closes it now
    if (keptForDeletion)
        std::memcpy(file->keptPath, path, pathLength + 1);
    bool reportExisting = existed && (disposition == kCreateAlways || disposition == kOpenAlways);
    setLastError(reportExisting ? kErrorAlreadyExists : kErrorSuccess);
    return static_cast<HandleObject *>(file);
}

int readFile(Handle file, void *buffer, uint32_t count, uint32_t *read) {
    if (read)
        *read = 0;
    auto *f = handleAs<FileObject>(file);
    if (!f || !readAccess(f))
        return 0;
    if (!buffer && count) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    auto *at = static_cast<char *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(f->fd, at + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (read)
                *read = done;
            return failWithErrno(errno);
        }
        if (n == 0)
            break; // end of file: success with what there was
        done += static_cast<uint32_t>(n);
    }
    if (read)
        *read = done;
    return 1;
}

int writeFile(Handle file, const void *bytes, uint32_t count, uint32_t *written) {
    if (written)
        *written = 0;
    auto *f = handleAs<FileObject>(file);
    if (!f || !writeAccess(f))
        return 0;
    if (!bytes && count) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    auto *at = static_cast<const char *>(bytes);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(f->fd, at + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (written)
                *written = done;
            return failWithErrno(n < 0 ? errno : ENOSPC);
        }
        done += static_cast<uint32_t>(n);
    }
    if (written)
        *written = done;
    return 1;
}

// The distance is signed 32-bit (no high word): a position before the start
// fails with ERROR_NEGATIVE_SEEK, one beyond 4 GiB - 1 with
// ERROR_INVALID_PARAMETER, and the position stays. Moving past the end is
// allowed; the file grows only when written there.
uint32_t setFilePointer(Handle file, int32_t distance, uint32_t method) {
    auto *f = handleAs<FileObject>(file);
    if (!f)
        return kInvalidSetFilePointer;
    int64_t base = 0;
    if (method == kFileCurrent) {
        off_t now = lseek(f->fd, 0, SEEK_CUR);
        if (now < 0)
            return failWithErrno(errno), kInvalidSetFilePointer;
        base = now;
    } else if (method == kFileEnd) {
        struct stat st {};
        if (fstat(f->fd, &st) != 0)
            return failWithErrno(errno), kInvalidSetFilePointer;
        base = st.st_size;
    } else if (method != kFileBegin) {
        setLastError(kErrorInvalidParameter);
        return kInvalidSetFilePointer;
    }
    int64_t target = base + distance;
    if (target < 0) {
        setLastError(kErrorNegativeSeek);
        return kInvalidSetFilePointer;
    }
    if (target > static_cast<int64_t>(UINT32_MAX)) {
        setLastError(kErrorInvalidParameter);
        return kInvalidSetFilePointer;
    }
    if (lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0)
        return failWithErrno(errno), kInvalidSetFilePointer;
    setLastError(kErrorSuccess); // 0xFFFFFFFF is a valid position too
    return static_cast<uint32_t>(target);
}

uint32_t getFileSize(Handle file, uint32_t *high) {
    auto *f = handleAs<FileObject>(file);
    if (!f)
        return kInvalidFileSize;
    struct stat st {};
    if (fstat(f->fd, &st) != 0)
        return failWithErrno(errno), kInvalidFileSize;
    auto size = static_cast<uint64_t>(st.st_size);
    if (high)
        *high = static_cast<uint32_t>(size >> 32);
    setLastError(kErrorSuccess); // a low word of 0xFFFFFFFF is a valid size
    return static_cast<uint32_t>(size);
}

int deleteFile(const char *path) {
    if (!path) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    Descriptor created(takeCreatedFile(path)); // not held for a name that goes
    Descriptor closed(closedOnThisThread().take(path));
    if (closed.valid()) { // a regular file, opened and closed on this thread
        if (heldByOther(closed.get(), denyByte(kDelete))) {
            setLastError(kErrorSharingViolation);
            return 0;
        }
        if (unlink(path) != 0)
            return failOpen(errno, path);
        return 1;
    }
    struct stat st {};
    if (lstat(path, &st) != 0)
        return failOpen(errno, path);
    if (S_ISDIR(st.st_mode)) {
        setLastError(kErrorAccessDenied);
        return 0;
    }
    if (S_ISREG(st.st_mode)) {
        int fd = open(path, O_RDONLY | kOpenFlags);
        if (fd >= 0) {
            bool refused = heldByOther(fd, denyByte(kDelete));
            close(fd);
            if (refused) {
                setLastError(kErrorSharingViolation);
                return 0;
            }
        }
    }
    if (unlink(path) != 0)
        return failOpen(errno, path);
    return 1;
}

// The source is opened sharing reads (and deletion) only, the copy with no
// sharing, so a source held for writing (or copied onto itself) fails with a
// sharing violation before anything is cut. A copy that fails halfway is removed.
int copyFile(const char *from, const char *to, int failIfExists) {
    if (!from || !to) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    Handle source =
        createFile(from, kGenericRead, kShareRead | kShareDelete, nullptr, kOpenExisting, 0);
    if (source == kInvalidHandle)
        return 0;
    Handle target = createFile(to, kGenericWrite, kShareNone, nullptr,
                               failIfExists ? kCreateNew : kCreateAlways, 0);
    if (target == kInvalidHandle) {
        uint32_t error = getLastError();
        closeHandle(source);
        setLastError(error);
        return 0;
    }
    auto *in = handleAs<FileObject>(source);
    auto *out = handleAs<FileObject>(target);
    char buffer[16384];
    bool ok = true;
    for (;;) {
        uint32_t got = 0;
        ok = readFile(source, buffer, sizeof buffer, &got);
        if (!ok || got == 0)
            break;
        uint32_t put = 0;
        ok = writeFile(target, buffer, got, &put);
        if (!ok)
            break;
    }
    if (ok) {
        struct stat st {};
        if (fstat(in->fd, &st) == 0) {
            struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
            futimens(out->fd, times);
        }
    }
    uint32_t error = getLastError();
    closeHandle(source);
    closeHandle(target);
    if (!ok) {
        unlink(to);
        setLastError(error);
        return 0;
    }
    setLastError(kErrorSuccess);
    return 1;
}

} // namespace plat::posix
