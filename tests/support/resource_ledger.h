// Counts what the code under test takes and gives back: blocks of the global
// heap, critical sections and files opened by createFile. Installed over the
// platform table in force while the object lives; install a fault seam after
// it, so that the seam forwards to the ledger.
//
// Only calls on the spooler side (the test's own thread) are expected; the
// counts are atomic all the same.
#pragma once

#include "ops_override.h"

#include <atomic>
#include <cstdint>

namespace kvtest {

class ResourceLedger {
public:
    ResourceLedger();
    ResourceLedger(const ResourceLedger &) = delete;
    ResourceLedger &operator=(const ResourceLedger &) = delete;

    // Taken and not yet given back since the ledger was installed.
    int32_t blocks() const;
    int32_t locks() const;
    int32_t files() const;
    bool balanced() const { return blocks() == 0 && locks() == 0 && files() == 0; }

private:
    // File handles are told apart from other handles (mappings, threads) by a
    // small table of the ones createFile gave out.
    static constexpr uint32_t kTrackedFiles = 256;
    struct Counts {
        std::atomic<int32_t> blocks{0};
        std::atomic<int32_t> locks{0};
        std::atomic<int32_t> files{0};
        std::atomic<plat::Handle> open[kTrackedFiles] = {};
    };
    static Counts &counts() { return DoubleState<Counts>(); }
    static const plat::PlatformOps &next() { return DoubleNext<Counts>(); }

    Double<Counts> double_;
};

} // namespace kvtest
