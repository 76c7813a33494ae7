// A copy of the platform table in force with chosen operations replaced,
// installed for the life of the object (install the fault seam after it, so
// the seam forwards to these). Replacements are plain functions: keep what
// they need in static storage of the test.
#pragma once

#include "platform.h"

#include <string>
#include <vector>

namespace kvtest {

class OpsOverride {
public:
    OpsOverride() : table_(plat::ops()) {}
    ~OpsOverride() {
        if (previous_)
            plat::install(previous_);
    }
    OpsOverride(const OpsOverride &) = delete;
    OpsOverride &operator=(const OpsOverride &) = delete;

    // The table to change before install().
    plat::PlatformOps &table() { return table_; }
    // The operations the table replaced, to forward to.
    const plat::PlatformOps &original() const { return original_; }
    void install() { previous_ = plat::install(&table_); }

private:
    plat::PlatformOps table_;
    plat::PlatformOps original_ = plat::ops();
    const plat::PlatformOps *previous_ = nullptr;
};

// Records the argument list of every program start instead of starting it.
class ProgramRecorder {
public:
    ProgramRecorder() {
        starts().clear();
        override_.table().startProgram = [](const char *const *arguments, uint32_t count) {
            std::vector<std::string> tokens;
            for (uint32_t i = 0; i < count; ++i)
                tokens.emplace_back(arguments[i] ? arguments[i] : "<null>");
            starts().push_back(tokens);
            return 1;
        };
        override_.install();
    }
    static std::vector<std::vector<std::string>> &starts() {
        static std::vector<std::vector<std::string>> list;
        return list;
    }

private:
    OpsOverride override_;
};

} // namespace kvtest
