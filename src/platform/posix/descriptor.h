// An owning file descriptor: closed when it goes out of scope unless it was
// released to the object that keeps it. The close leaves errno as it was, so
// a failure path may read errno after the descriptor is gone.
#pragma once

#include <cerrno>
#include <unistd.h>

namespace plat::posix {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes the descriptor held, if any, and holds fd instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            int error = errno;
            close(fd_);
            errno = error;
        }
        fd_ = fd;
    }
    // Hands the descriptor over; nothing is closed.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

} // namespace plat::posix
