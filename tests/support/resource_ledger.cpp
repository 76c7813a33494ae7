/*
 * Counts blocks, locks and files by wrapping the calls that take them and give them back. Each
 * wrapper forwards to the table below; a take is counted only when it succeeded, and giving back
 * null is not counted. closeHandle serves other handles too, so open files are remembered in slots
 * and only those lower the file count.
 */
#include "resource_ledger.h"

namespace kvtest {

ResourceLedger::ResourceLedger() {
    plat::PlatformOps &table = double_.table();
    table.globalAlloc = [](size_t bytes) {
        void *block = next().globalAlloc(bytes);
        if (block)
            ++counts().blocks;
        return block;
    };
    table.globalFree = [](void *block) {
        if (block)
            --counts().blocks;
        next().globalFree(block);
    };
    table.createCriticalSection = []() {
        plat::CriticalSection *lock = next().createCriticalSection();
        if (lock)
            ++counts().locks;
        return lock;
    };
    table.deleteCriticalSection = [](plat::CriticalSection *lock) {
        if (lock)
            --counts().locks;
        next().deleteCriticalSection(lock);
    };
    table.createFile = [](const char *path, uint32_t access, uint32_t share,
                          const plat::TempFileSecurity *security, uint32_t disposition,
                          uint32_t attributes) {
        plat::Handle file =
            next().createFile(path, access, share, security, disposition, attributes);
        // A failed open may show as null or as kInvalidHandle; neither is counted.
        if (file && file != plat::kInvalidHandle) {
            ++counts().files;
            for (auto &slot : counts().open) {
                // Set anew for each slot, since a failed exchange overwrites it.
                plat::Handle none = nullptr;
                if (slot.compare_exchange_strong(none, file))
                    break;
            }
        }
        return file;
    };
    table.closeHandle = [](plat::Handle handle) {
        // The slot is emptied before the handle is closed, because the system may give the same
        // value out again straight afterwards.
        for (auto &slot : counts().open) {
            plat::Handle expected = handle;
            // Free slots hold null, so a null handle would otherwise match one and lower the
            // count.
            if (handle && slot.compare_exchange_strong(expected, nullptr)) {
                --counts().files;
                break;
            }
        }
        return next().closeHandle(handle);
    };
    double_.install();
}

int32_t ResourceLedger::blocks() const {
    return double_.state().blocks;
}
int32_t ResourceLedger::locks() const {
    return double_.state().locks;
}
int32_t ResourceLedger::files() const {
    return double_.state().files;
}

} // namespace kvtest
