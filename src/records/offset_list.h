// A growing list of 32-bit offsets in the global heap.
#pragma once

#include "platform.h"

#include <cstdint>
#include <cstring>

// Appends offsets to one heap buffer that doubles when full and is freed on destruction; indexing
// has no bounds check, so i must stay below count().
class OffsetList {
public:
    OffsetList() = default;
    ~OffsetList() {
        if (items_)
            plat::globalFree(items_);
    }
    OffsetList(const OffsetList &) = delete;
    OffsetList &operator=(const OffsetList &) = delete;

    // False without memory.
    bool push(uint32_t offset) {
        if (count_ == capacity_) {
            // Capacity runs 8, 16, 32: the ninth push copies 8 offsets into a block of 16.
            const uint32_t capacity = capacity_ ? capacity_ * 2 : 8;
            auto *grown = static_cast<uint32_t *>(plat::globalAlloc(sizeof(uint32_t) * capacity));
            // No member has changed yet, so after a refusal the offsets already stored stay
            // readable.
            if (!grown)
                return false;
            if (items_) {
                std::memcpy(grown, items_, sizeof(uint32_t) * count_);
                plat::globalFree(items_);
            }
            items_ = grown;
            capacity_ = capacity;
        }
        items_[count_++] = offset;
        return true;
    }
    uint32_t count() const { return count_; }
    uint32_t operator[](uint32_t i) const { return items_[i]; }

private:
    uint32_t *items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};
