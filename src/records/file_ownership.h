// The spool files a job still owns, by the number in their temp name: a file
// is owned from its creation until the job deletes it. A name that the temp
// name service hands out again is owned again. The job's close and document
// end remove only files it owns, so a name whose file is gone never takes
// another job's file (or one that has since taken the name) with it.
#pragma once

#include <atomic>
#include <cstdint>

class SpoolFileOwnership {
public:
    // Temp names carry at most four hexadecimal digits.
    static constexpr uint32_t kNumbers = 0x10000;

    void own(uint32_t number) { bit(number, true); }
    void release(uint32_t number) { bit(number, false); }
    bool owns(uint32_t number) const {
        return number < kNumbers &&
               (words_[number / 32].load(std::memory_order_acquire) & (1u << number % 32)) != 0;
    }

private:
    // the output thread releases what it deletes while the spooler side
    // creates files
    void bit(uint32_t number, bool on) {
        if (number >= kNumbers)
            return;
        const uint32_t mask = 1u << number % 32;
        if (on)
            words_[number / 32].fetch_or(mask, std::memory_order_acq_rel);
        else
            words_[number / 32].fetch_and(~mask, std::memory_order_acq_rel);
    }

    std::atomic<uint32_t> words_[kNumbers / 32] = {};
};
