// A zero-filled block of the global heap, owned by the scope that took it.
// Shared by every subsystem.
#pragma once

#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <utility>

// The constructor makes the one allocation and the destructor frees it; a refused allocation shows
// only as a false bool and size 0, so test before using bytes() or as().
class GlobalBlock {
public:
    GlobalBlock() = default;
    explicit GlobalBlock(size_t bytes)
        : block_(plat::globalAlloc(bytes)), size_(block_ ? bytes : 0) {}
    ~GlobalBlock() {
        if (block_)
            plat::globalFree(block_);
    }
    GlobalBlock(GlobalBlock &&other) noexcept
        : block_(std::exchange(other.block_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    // Swaps instead of freeing: the block held here before lives on in other until that object is
    // destroyed.
    GlobalBlock &operator=(GlobalBlock &&other) noexcept {
        std::swap(block_, other.block_);
        std::swap(size_, other.size_);
        return *this;
    }
    GlobalBlock(const GlobalBlock &) = delete;
    GlobalBlock &operator=(const GlobalBlock &) = delete;

    explicit operator bool() const { return block_ != nullptr; }
    size_t size() const { return size_; }
    uint8_t *bytes() const { return static_cast<uint8_t *>(block_); }
    template <typename T>
    T *as() const {
        return static_cast<T *>(block_);
    }

private:
    // Must stay declared before size_, whose initializer in the constructor reads it.
    void *block_ = nullptr;
    size_t size_ = 0;
};
