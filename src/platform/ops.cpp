// The table in force: the backend's, unless a test installed another.
#include "barrier.h"
#include "platform.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<const PlatformOps *> current{nullptr};
thread_local uint32_t operationDepth = 0;
} // namespace

OperationScope::OperationScope() {
    ++operationDepth;
}

OperationScope::~OperationScope() {
    --operationDepth;
}

bool InsideOperation() {
    return operationDepth != 0;
}

const PlatformOps &ops() {
    const PlatformOps *table = current.load(std::memory_order_acquire);
    return table ? *table : backendOps();
}

const PlatformOps *install(const PlatformOps *table) {
    if (table && (table->version != kPlatformOpsVersion || table->size != sizeof(PlatformOps)))
        return nullptr; // a table built against another list of operations
    const PlatformOps *previous = current.exchange(table, std::memory_order_acq_rel);
    return previous ? previous : &backendOps();
}

} // namespace plat
