// Handles that a job keeps (files, the printer, the output thread) are "none"
// when null or the invalid handle: fields start null, while the platform's
// create calls answer a failure with the invalid handle.
#pragma once

#include "platform.h"

inline bool IsOpen(plat::Handle handle) {
    return handle != nullptr && handle != plat::kInvalidHandle;
}

// A file or mapping handle that one place owns: closed when its holder goes
// out of scope, on every path. release() hands it to a longer-lived owner.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(plat::Handle handle) : handle_(handle) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;
    OwnedHandle(OwnedHandle &&other) noexcept : handle_(other.release()) {}
    OwnedHandle &operator=(OwnedHandle &&other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }

    plat::Handle get() const { return handle_; }
    explicit operator bool() const { return IsOpen(handle_); }

    plat::Handle release() {
        plat::Handle handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void reset() {
        if (IsOpen(handle_))
            plat::closeHandle(handle_);
        handle_ = nullptr;
    }

private:
    plat::Handle handle_ = nullptr;
};

// A view of a file mapping that one place owns: unmapped when its holder
// goes out of scope, on every path.
class MappedView {
public:
    MappedView() = default;
    explicit MappedView(void *address) : address_(static_cast<uint8_t *>(address)) {}
    ~MappedView() {
        if (address_)
            plat::unmapViewOfFile(address_);
    }
    MappedView(const MappedView &) = delete;
    MappedView &operator=(const MappedView &) = delete;

    uint8_t *get() const { return address_; }
    explicit operator bool() const { return address_ != nullptr; }

private:
    uint8_t *address_ = nullptr;
};
