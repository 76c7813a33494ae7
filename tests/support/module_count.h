// Counts the modules loaded through the platform table and not yet
// unloaded, while the object lives. Install a fault seam after it.
#pragma once

#include "ops_override.h"

#include <atomic>

namespace kvtest {

class ModuleCount {
public:
    ModuleCount() {
        double_.table().loadLibrary = [](const char *path) {
            plat::Module m = DoubleNext<Counts>().loadLibrary(path);
            if (m) {
                ++open();
                ++loads();
            }
            return m;
        };
        double_.table().freeLibrary = [](plat::Module m) {
            --open();
            return DoubleNext<Counts>().freeLibrary(m);
        };
        double_.install();
    }
    // Of the nearest count in force: loaded and not unloaded.
    static std::atomic<int> &open() { return DoubleState<Counts>().open; }
    // Loads since the object was made.
    static std::atomic<int> &loads() { return DoubleState<Counts>().loads; }

private:
    struct Counts {
        std::atomic<int> open{0};
        std::atomic<int> loads{0};
    };
    Double<Counts> double_;
};

} // namespace kvtest
