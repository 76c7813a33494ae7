// Ownership of what a step loads for one use: a module or a resource copy
// is released when its holder goes out of scope, on every path.
#pragma once

#include "config/driver_ini.h"
#include "config/resource_tables.h"
#include "platform.h"

#include <memory>

struct ModuleRelease {
    void operator()(void *module) const { FreeModule(module); }
};
using LoadedModule = std::unique_ptr<void, ModuleRelease>;

struct ResourceCopyRelease {
    void operator()(uint8_t *block) const { FreeResourceCopy(block); }
};
using HeldResource = std::unique_ptr<uint8_t, ResourceCopyRelease>;
