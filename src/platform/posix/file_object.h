// What file.cpp, map.cpp and security.cpp share: the object behind a file
// handle, the mode of the job's temp files, and the count of mappings and
// views of each file in this process (a file that has them may not be cut).
#pragma once

#include "handle.h"

#include <sys/types.h>

namespace plat {

struct TempFileSecurity {
    mode_t mode;
};

} // namespace plat

namespace plat::posix {

constexpr mode_t kTempFileMode = 0600;

struct FileObject : HandleObject {
    static constexpr Type kType = Type::File;
    FileObject(int descriptor, bool canRead, bool canWrite, dev_t dev, ino_t ino)
        : HandleObject(kType), fd(descriptor), readable(canRead), writable(canWrite), device(dev),
          inode(ino) {}
    ~FileObject() override;
    int fd;
    bool readable; // the handle's desired access, checked on every use
    bool writable;
    dev_t device;
    ino_t inode;
};

// map.cpp: mapping objects and views count as users of their file
void addMappedUse(dev_t device, ino_t inode);
void dropMappedUse(dev_t device, ino_t inode);
bool fileIsMapped(dev_t device, ino_t inode);

} // namespace plat::posix
