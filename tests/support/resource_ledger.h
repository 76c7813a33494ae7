// Counts what the code under test takes and gives back: blocks of the global
// heap, critical sections and files opened by createFile. Installed over the
// platform table in force while the object lives; install a fault seam after
// it, so that the seam forwards to the ledger.
//
// Only calls on the spooler side (the test's own thread) are expected; the
// counts are atomic all the same.
#pragma once

#include "platform.h"

#include <cstdint>

namespace kvtest {

class ResourceLedger {
public:
    ResourceLedger();
    ~ResourceLedger();
    ResourceLedger(const ResourceLedger &) = delete;
    ResourceLedger &operator=(const ResourceLedger &) = delete;

    // Taken and not yet given back since the ledger was installed.
    int32_t blocks() const;
    int32_t locks() const;
    int32_t files() const;
    bool balanced() const { return blocks() == 0 && locks() == 0 && files() == 0; }

private:
    plat::PlatformOps table_{};
    const plat::PlatformOps *previous_ = nullptr;
};

} // namespace kvtest
