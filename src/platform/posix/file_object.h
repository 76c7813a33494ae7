// What file.cpp, map.cpp, security.cpp and tempname.cpp share: the object
// behind a file handle, the mode of the job's temp files, the count of
// mappings and views of each file in this process (a file that has them may
// not be cut), and the file the name service created last on each thread.
#pragma once

#include "handle.h"

#include <cstring>
#include <sys/types.h>
#include <unistd.h>

namespace plat {

struct TempFileSecurity {
    mode_t mode;
    // A file created with kTempFileMode has that mode exactly: the process's
    // umask, read when this was built, takes none of its bits.
    bool createdExact;
};

} // namespace plat

namespace plat::posix {

constexpr mode_t kTempFileMode = 0600;

struct FileObject : HandleObject {
    static constexpr Type kType = Type::File;
    FileObject(int descriptor, bool canRead, bool canWrite)
        : HandleObject(kType), fd(descriptor), readable(canRead), writable(canWrite) {}
    ~FileObject() override;
    int fd;
    bool readable; // the handle's desired access, checked on every use
    bool writable;
    // set for a spool file's open to be kept for its deletion (file.cpp)
    char keptPath[kMaxPath] = {};
};

// A descriptor kept open on one thread for that thread's next call on the
// same name: take gives it (or -1) and ends the keeping either way.
struct KeptDescriptor {
    char path[kMaxPath] = {};
    int fd = -1;
    KeptDescriptor() = default;
    KeptDescriptor(const KeptDescriptor &) = delete;
    KeptDescriptor &operator=(const KeptDescriptor &) = delete;
    ~KeptDescriptor() { drop(); }
    void drop() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    // name: at most kMaxPath - 1 bytes
    void keep(const char *name, int descriptor) {
        drop();
        std::memcpy(path, name, std::strlen(name) + 1);
        fd = descriptor;
    }
    int take(const char *name) {
        if (fd < 0)
            return -1;
        const int taken = fd;
        fd = -1;
        if (std::strcmp(path, name) == 0)
            return taken;
        close(taken);
        return -1;
    }
};

// map.cpp: mapping objects and views count as users of their file
void addMappedUse(dev_t device, ino_t inode);
void dropMappedUse(dev_t device, ino_t inode);
bool fileIsMapped(dev_t device, ino_t inode);

// tempname.cpp: the name service keeps the file it creates open, read-write,
// until the thread's next open or deletion of a file. That open takes the
// descriptor when it names the same file, rather than open the name again:
// takeCreatedFile gives it (or -1) and ends the hand-over either way.
// createdFile only looks.
int takeCreatedFile(const char *path);
int createdFile(const char *path);

} // namespace plat::posix
