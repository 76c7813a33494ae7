// An open registry key under HKEY_LOCAL_MACHINE, closed by its owner.
#pragma once

#include "platform.h"

#include <cstdint>

class RegistryKey {
public:
    // A null path or a failed open leaves key_ null, so the caller tests the object before using
    // get(), and the destructor then closes nothing.
    RegistryKey(const char *path, uint32_t access) {
        plat::HKey key = nullptr;
        if (path && plat::regOpenKeyEx(plat::kHkeyLocalMachine, path, access, &key) ==
                        static_cast<int32_t>(plat::kErrorSuccess))
            key_ = key;
    }
    ~RegistryKey() {
        if (key_)
            plat::regCloseKey(key_);
    }
    // A copy would hold the same handle and close it a second time.
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;

    explicit operator bool() const { return key_ != nullptr; }
    plat::HKey get() const { return key_; }

private:
    plat::HKey key_ = nullptr;
};
