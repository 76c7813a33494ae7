// Counts the modules loaded through the platform table and not yet
// unloaded, while the object lives. Install a fault seam after it.
#pragma once

#include "ops_override.h"

#include <atomic>

namespace kvtest {

class ModuleCount {
public:
    ModuleCount() {
        open() = 0;
        loads() = 0;
        override_.table().loadLibrary = [](const char *path) {
            plat::Module m = plat::backendOps().loadLibrary(path);
            if (m) {
                ++open();
                ++loads();
            }
            return m;
        };
        override_.table().freeLibrary = [](plat::Module m) {
            --open();
            return plat::backendOps().freeLibrary(m);
        };
        override_.install();
    }
    // Loaded and not unloaded.
    static std::atomic<int> &open() {
        static std::atomic<int> count{0};
        return count;
    }
    // Loads since the object was made.
    static std::atomic<int> &loads() {
        static std::atomic<int> count{0};
        return count;
    }

private:
    OpsOverride override_;
};

} // namespace kvtest
