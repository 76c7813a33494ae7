// Mappings of a file and views of them over mmap(MAP_SHARED), so that bytes
// written through a view reach the file and bytes written to the file show in
// a view.
//
// A mapping object keeps an open of its own of the file (the file stays
// open as long as the mapping does, as a Windows section keeps its file; the
// share locks stay with the handle, so that they go with its last close as
// Windows drops the sharing with the last handle) and the size it had at
// creation: a view never
// reaches beyond that size, and a mapping made later sees what was appended
// since. Views are found again by their address in a registry, so that
// unmapping an address that is no view fails instead of unmapping memory that
// belongs to something else.
//
// Where Windows differs:
//   - A file cut by another process while a view of it exists makes access to
//     the lost pages raise SIGBUS; Windows refuses to cut a mapped file. Only
//     cuts through createFile in this process are refused (1224).
//   - A mapping larger than the file grows the file for PAGE_READWRITE, as
//     Windows does; for PAGE_READONLY it fails with ERROR_NOT_ENOUGH_MEMORY.
//   - Named mappings, mappings backed by the paging file (INVALID_HANDLE_VALUE
//     for the file, refused with ERROR_INVALID_PARAMETER) and sharing a
//     mapping between processes do not exist.
#include "backend.h"
#include "descriptor.h"
#include "file_object.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace plat::posix {

namespace {

constexpr uint64_t kViewAlignment = 65536;
constexpr uint32_t kPageWritecopy = 0x08;
constexpr uint32_t kFileMapCopy = 0x1;

struct MappingObject : HandleObject {
    static constexpr Type kType = Type::Mapping;
    MappingObject(int descriptor, uint64_t bytes, bool canWrite, dev_t dev, ino_t ino)
        : HandleObject(kType), fd(descriptor), size(bytes), writable(canWrite), device(dev),
          inode(ino) {
        addMappedUse(device, inode);
    }
    ~MappingObject() override {
        close(fd);
        dropMappedUse(device, inode);
    }
    int fd;
    uint64_t size;
    bool writable;
    dev_t device;
    ino_t inode;
};

struct View {
    size_t length;
    dev_t device;
    ino_t inode;
};

// Views by address, and the number of mappings and views of each file.
pthread_mutex_t registryLock = PTHREAD_MUTEX_INITIALIZER;
std::map<const void *, View> &views() {
    static auto *registry = new std::map<const void *, View>;
    return *registry;
}
std::map<std::pair<dev_t, ino_t>, uint32_t> &mappedFiles() {
    static auto *registry = new std::map<std::pair<dev_t, ino_t>, uint32_t>;
    return *registry;
}

struct RegistryGuard {
    RegistryGuard() { pthread_mutex_lock(&registryLock); }
    ~RegistryGuard() { pthread_mutex_unlock(&registryLock); }
    RegistryGuard(const RegistryGuard &) = delete;
    RegistryGuard &operator=(const RegistryGuard &) = delete;
};

void dropMappedUseLocked(dev_t device, ino_t inode) {
    auto it = mappedFiles().find({device, inode});
    if (it != mappedFiles().end() && --it->second == 0)
        mappedFiles().erase(it);
}

} // namespace

void addMappedUse(dev_t device, ino_t inode) {
    RegistryGuard guard;
    ++mappedFiles()[{device, inode}];
}

void dropMappedUse(dev_t device, ino_t inode) {
    RegistryGuard guard;
    dropMappedUseLocked(device, inode);
}

bool fileIsMapped(dev_t device, ino_t inode) {
    RegistryGuard guard;
    return mappedFiles().count({device, inode}) != 0;
}

Handle createFileMapping(Handle file, uint32_t protection, uint32_t maxHigh, uint32_t maxLow) {
    if (file == kInvalidHandle) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    auto *f = handleAs<FileObject>(file);
    if (!f)
        return nullptr;
    bool writable = protection == kPageReadwrite;
    if (!writable && protection != kPageReadonly && protection != kPageWritecopy) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    if (!f->readable || (writable && !f->writable)) {
        setLastError(kErrorAccessDenied);
        return nullptr;
    }
    struct stat st {};
    if (fstat(f->fd, &st) != 0) {
        failWithErrno(errno);
        return nullptr;
    }
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    uint64_t size = (static_cast<uint64_t>(maxHigh) << 32) | maxLow;
    if (size == 0) {
        if (fileSize == 0) {
            setLastError(kErrorFileInvalid);
            return nullptr;
        }
        size = fileSize;
    } else if (size > fileSize) {
        if (!writable) {
            setLastError(kErrorNotEnoughMemory);
            return nullptr;
        }
        if (ftruncate(f->fd, static_cast<off_t>(size)) != 0) {
            failWithErrno(errno);
            return nullptr;
        }
    }
    // a new open file description: a duplicate would share the handle's
    // share locks and keep them after the handle is closed
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", f->fd);
    Descriptor fd(open(self, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    if (!fd.valid()) {
        failWithErrno(errno);
        return nullptr;
    }
    // the count of the file's users may throw: the descriptor is closed then
    auto *mapping =
        new (std::nothrow) MappingObject(fd.get(), size, writable, st.st_dev, st.st_ino);
    if (!mapping) {
        setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    fd.release(); // the mapping object closes it now
    return static_cast<HandleObject *>(mapping);
}

void *mapViewOfFile(Handle mapping, uint32_t access, uint32_t offsetHigh, uint32_t offsetLow,
                    size_t bytes) {
    auto *m = handleAs<MappingObject>(mapping);
    if (!m)
        return nullptr;
    bool copy = access == kFileMapCopy;
    bool write = !copy && (access & kFileMapWrite);
    if (!copy && !write && !(access & kFileMapRead)) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    if (write && !m->writable) {
        setLastError(kErrorAccessDenied);
        return nullptr;
    }
    uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    if (offset % kViewAlignment != 0) {
        setLastError(kErrorMappedAlignment);
        return nullptr;
    }
    if (offset >= m->size || bytes > m->size - offset) {
        setLastError(kErrorAccessDenied);
        return nullptr;
    }
    // Whole pages, as the kernel maps them anyway: the bytes a caller may
    // touch are the same, and a memory checker that counts a mapping as a
    // write to its range forgets it at the unmap only for whole pages.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t length = bytes ? bytes : static_cast<size_t>(m->size - offset);
    if (page > 0 && length % page != 0)
        length += page - length % page;
    int protection = PROT_READ | (write || copy ? PROT_WRITE : 0);
    void *address = mmap(nullptr, length, protection, copy ? MAP_PRIVATE : MAP_SHARED, m->fd,
                         static_cast<off_t>(offset));
    if (address == MAP_FAILED) {
        failWithErrno(errno);
        return nullptr;
    }
    RegistryGuard guard;
    try {
        views()[address] = View{length, m->device, m->inode};
        ++mappedFiles()[{m->device, m->inode}];
    } catch (...) {
        // a view the registry cannot hold would never be unmapped
        views().erase(address);
        munmap(address, length);
        throw;
    }
    return address;
}

int unmapViewOfFile(const void *address) {
    RegistryGuard guard;
    auto it = views().find(address);
    if (it == views().end()) {
        setLastError(kErrorInvalidAddress);
        return 0;
    }
    munmap(const_cast<void *>(address), it->second.length);
    dropMappedUseLocked(it->second.device, it->second.inode);
    views().erase(it);
    return 1;
}

} // namespace plat::posix
