// Files. The counts go through local DWORDs: the caller's pointers may be null,
// and Windows before 8 faults on a null count without an OVERLAPPED record.
#include "backend.h"

#include <windows.h>

namespace plat::win32 {

// With FILE_FLAG_OPEN_REPARSE_POINT (kFileFlagRegularFileOnly) the system
// opens a link itself, and a device or a pipe as it opens any name: what was
// opened is told by its type and attributes, and only a regular file kept.
Handle createFile(const char *path, uint32_t desiredAccess, uint32_t shareMode,
                  const TempFileSecurity *security, uint32_t disposition,
                  uint32_t flagsAndAttributes) {
    auto *attributes = static_cast<SECURITY_ATTRIBUTES *>(securityAttributes(security));
    HANDLE file = CreateFileA(path, desiredAccess, shareMode, attributes, disposition,
                              flagsAndAttributes, nullptr);
    if (file == INVALID_HANDLE_VALUE || !(flagsAndAttributes & kFileFlagRegularFileOnly))
        return file;
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD notRegular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
        !(info.dwFileAttributes & notRegular))
        return file;
    CloseHandle(file);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

int readFile(Handle file, void *buffer, uint32_t count, uint32_t *read) {
    DWORD done = 0;
    // At the end of a file ReadFile succeeds with zero bytes, so 1 together with a count of 0
    // means the end, not a failure.
    BOOL ok = ReadFile(file, buffer, count, &done, nullptr);
    if (read)
        *read = done;
    return ok ? 1 : 0;
}

int writeFile(Handle file, const void *bytes, uint32_t count, uint32_t *written) {
    DWORD done = 0;
    BOOL ok = WriteFile(file, bytes, count, &done, nullptr);
    if (written)
        *written = done;
    return ok ? 1 : 0;
}

uint32_t setFilePointer(Handle file, int32_t distance, uint32_t method) {
    // With no high part, distance is a signed 32-bit move, and a result of 0xFFFFFFFF means
    // failure.
    return SetFilePointer(file, distance, nullptr, method);
}

uint32_t getFileSize(Handle file, uint32_t *high) {
    DWORD upper = 0;
    // A 5 GiB file gives upper 1 and size 0x40000000. A low half of 0xFFFFFFFF can be a real size,
    // so only the last error tells it from failure.
    DWORD size = GetFileSize(file, &upper);
    if (high)
        *high = upper;
    return size;
}

int deleteFile(const char *path) {
    return DeleteFileA(path) ? 1 : 0;
}

int copyFile(const char *from, const char *to, int failIfExists) {
    return CopyFileA(from, to, failIfExists ? TRUE : FALSE) ? 1 : 0;
}

} // namespace plat::win32
