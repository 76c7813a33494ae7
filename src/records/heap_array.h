// A growing array of plain records in the global heap, so that the fault
// seam can refuse its memory like any other block.
#pragma once

#include "platform.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

template <class T>
class HeapArray {
    static_assert(std::is_trivially_copyable_v<T>, "records are moved with memcpy");

public:
    HeapArray() = default;
    ~HeapArray() {
        if (items_)
            plat::globalFree(items_);
    }
    HeapArray(const HeapArray &) = delete;
    HeapArray &operator=(const HeapArray &) = delete;

    // False without memory; the array is then unchanged.
    bool push(const T &item) {
        if (count_ == capacity_) {
            const uint32_t capacity = capacity_ ? capacity_ * 2 : 8;
            auto *grown = static_cast<T *>(plat::globalAlloc(sizeof(T) * size_t{capacity}));
            if (!grown)
                return false;
            if (items_) {
                std::memcpy(grown, items_, sizeof(T) * size_t{count_});
                plat::globalFree(items_);
            }
            items_ = grown;
            capacity_ = capacity;
        }
        std::memcpy(&items_[count_++], &item, sizeof(T));
        return true;
    }
    // Keeps the first `count` records.
    void truncate(uint32_t count) {
        if (count < count_)
            count_ = count;
    }
    uint32_t count() const { return count_; }
    T &operator[](uint32_t i) { return items_[i]; }
    const T &operator[](uint32_t i) const { return items_[i]; }

private:
    T *items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};
