// The calling thread's last error, and the one translation from errno values
// to the Win32 codes that callers of the platform layer test.
//
// The mapping is many-to-one and loses detail: an errno without a close Win32
// counterpart becomes ERROR_GEN_FAILURE (31).
#include "backend.h"

#include <cerrno>

namespace plat::posix {

namespace {

// Each thread has its own value, starting at success. A call that succeeds need not reset it, so
// it has meaning only after a failure or where the operation stores success itself.
thread_local uint32_t lastError = kErrorSuccess;

constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorWriteProtect = 19;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorLockViolation = 33;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorBusy = 170;
constexpr uint32_t kErrorBrokenPipe = 109;
constexpr uint32_t kErrorBadExeFormat = 193;
constexpr uint32_t kErrorFilenameExcedRange = 206;
constexpr uint32_t kErrorFileTooLarge = 223;
constexpr uint32_t kErrorIoDevice = 1117;
constexpr uint32_t kErrorTimeout = 1460;
constexpr uint32_t kErrorCantResolveFilename = 1921;

uint32_t win32Error(int error) {
    switch (error) {
    case ENOENT:
        return kErrorFileNotFound;
    case ENOTDIR:
        return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    // Opening a directory read-write fails with EISDIR, so it ends in the same code that
    // createFile sets for other non-regular files.
    case EISDIR:
        return kErrorAccessDenied;
    case EEXIST:
        return kErrorFileExists;
    case ENOSPC:
    case EDQUOT:
        return kErrorDiskFull;
    case EBADF:
        return kErrorInvalidHandle;
    case ENOMEM:
        return kErrorNotEnoughMemory;
    case EINVAL:
    case ESPIPE:
    case E2BIG:
        return kErrorInvalidParameter;
    case EROFS:
        return kErrorWriteProtect;
    case EMFILE:
    case ENFILE:
        return kErrorTooManyOpenFiles;
    case ENAMETOOLONG:
        return kErrorFilenameExcedRange;
    case ELOOP:
        return kErrorCantResolveFilename;
    case ETXTBSY:
        return kErrorSharingViolation;
    // On Linux EWOULDBLOCK has the same value, so a case of its own would not compile.
    case EAGAIN:
        return kErrorLockViolation;
    case EBUSY:
        return kErrorBusy;
    case EXDEV:
        return kErrorNotSameDevice;
    case ENOTEMPTY:
        return kErrorDirNotEmpty;
    case EFBIG:
        return kErrorFileTooLarge;
    case ENOSYS:
    case EOPNOTSUPP:
        return kErrorNotSupported;
    case ENOEXEC:
        return kErrorBadExeFormat;
    case EIO:
        return kErrorIoDevice;
    case EPIPE:
        return kErrorBrokenPipe;
    case ETIMEDOUT:
        return kErrorTimeout;
    default:
        return kErrorGenFailure;
    }
}

} // namespace

uint32_t getLastError() {
    return lastError;
}

// Cleanup may overwrite the value: copyFile saves it before closing its handles and puts it back
// here.
void setLastError(uint32_t error) {
    lastError = error;
}

// The 0 lets an operation fail in one statement: after a full disk, return failWithErrno(errno)
// stores 112 and returns 0. Operations with another failure value discard it.
int failWithErrno(int error) {
    lastError = win32Error(error);
    return 0;
}

} // namespace plat::posix
