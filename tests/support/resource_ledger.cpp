#include "resource_ledger.h"

#include <atomic>

namespace kvtest {

namespace {

// File handles are told apart from other handles (mappings, threads) by a
// small table of the ones createFile gave out.
constexpr uint32_t kTrackedFiles = 256;

struct Ledger {
    const plat::PlatformOps *next = nullptr;
    std::atomic<int32_t> blocks{0};
    std::atomic<int32_t> locks{0};
    std::atomic<int32_t> files{0};
    std::atomic<plat::Handle> open[kTrackedFiles] = {};
};

Ledger ledger;

void *countedAlloc(size_t bytes) {
    void *block = ledger.next->globalAlloc(bytes);
    if (block)
        ++ledger.blocks;
    return block;
}

void countedFree(void *block) {
    if (block)
        --ledger.blocks;
    ledger.next->globalFree(block);
}

plat::CriticalSection *countedLock() {
    plat::CriticalSection *lock = ledger.next->createCriticalSection();
    if (lock)
        ++ledger.locks;
    return lock;
}

void countedDeleteLock(plat::CriticalSection *lock) {
    if (lock)
        --ledger.locks;
    ledger.next->deleteCriticalSection(lock);
}

plat::Handle countedCreateFile(const char *path, uint32_t access, uint32_t share,
                               const plat::TempFileSecurity *security, uint32_t disposition,
                               uint32_t attributes) {
    plat::Handle file =
        ledger.next->createFile(path, access, share, security, disposition, attributes);
    if (file && file != plat::kInvalidHandle) {
        ++ledger.files;
        for (auto &slot : ledger.open) {
            plat::Handle none = nullptr;
            if (slot.compare_exchange_strong(none, file))
                break;
        }
    }
    return file;
}

int countedClose(plat::Handle handle) {
    for (auto &slot : ledger.open) {
        plat::Handle expected = handle;
        if (handle && slot.compare_exchange_strong(expected, nullptr)) {
            --ledger.files;
            break;
        }
    }
    return ledger.next->closeHandle(handle);
}

} // namespace

ResourceLedger::ResourceLedger() {
    ledger.next = &plat::ops();
    ledger.blocks = 0;
    ledger.locks = 0;
    ledger.files = 0;
    for (auto &slot : ledger.open)
        slot = nullptr;
    table_ = *ledger.next;
    table_.globalAlloc = countedAlloc;
    table_.globalFree = countedFree;
    table_.createCriticalSection = countedLock;
    table_.deleteCriticalSection = countedDeleteLock;
    table_.createFile = countedCreateFile;
    table_.closeHandle = countedClose;
    previous_ = plat::install(&table_);
}

ResourceLedger::~ResourceLedger() {
    plat::install(previous_);
}

int32_t ResourceLedger::blocks() const {
    return ledger.blocks;
}
int32_t ResourceLedger::locks() const {
    return ledger.locks;
}
int32_t ResourceLedger::files() const {
    return ledger.files;
}

} // namespace kvtest
