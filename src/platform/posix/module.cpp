// Modules are shared objects. An entry point by ordinal N is the symbol
// KvOrdinalN, one by name keeps its name, and a module's resources are its
// KvResources table.
//
// dlsym also finds symbols of the libraries a module depends on; GetProcAddress
// only finds the module's own exports. A symbol counts here only when it lies
// in the module itself, so a module without KSM_GetInfo never answers with
// one of a library it happens to link.
//
// The resource table carries no length: it ends at the entry whose data is
// null. A table without that entry cannot be told from one that goes on, so the
// scan stops after kMaxResources entries and treats the rest as absent.
#include "backend.h"

#include "kvspool/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <string>

namespace plat::posix {

namespace {

constexpr size_t kMaxResources = 65536;

bool checkModule(Module module) {
    if (!module) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

// The symbol when it is defined in module itself, else null.
void *ownSymbol(Module module, const char *name) {
    void *symbol = dlsym(module, name);
    if (!symbol)
        return nullptr;
    link_map *moduleMap = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &moduleMap) != 0 || !moduleMap)
        return nullptr;
    Dl_info info{};
    link_map *symbolMap = nullptr;
    if (!dladdr1(symbol, &info, reinterpret_cast<void **>(&symbolMap), RTLD_DL_LINKMAP) ||
        symbolMap != moduleMap)
        return nullptr;
    return symbol;
}

Proc procOf(Module module, const char *name) {
    if (!checkModule(module))
        return nullptr;
    void *symbol = name ? ownSymbol(module, name) : nullptr;
    if (!symbol) {
        setLastError(kErrorProcNotFound);
        return nullptr;
    }
    return reinterpret_cast<Proc>(symbol);
}

const KvResource *resourceTable(Module module) {
    return static_cast<const KvResource *>(ownSymbol(module, "KvResources"));
}

// The entry of module's table that resource names, else null: a handle that
// is not one of its entries is never read through.
const KvResource *entryOf(Module module, Handle resource) {
    if (!checkModule(module))
        return nullptr;
    const KvResource *table = resourceTable(module);
    for (size_t i = 0; table && resource && i < kMaxResources && table[i].data; ++i) {
        if (&table[i] == resource)
            return &table[i];
    }
    setLastError(kErrorInvalidHandle);
    return nullptr;
}

// Loads and unloads are serialised, as the platform's loader lock does. The C
// library locks its own lists too, but in a way the thread sanitizer cannot
// see, so loads on one thread and unloads on another would be reported.
std::mutex loaderLock;

} // namespace

Module loadLibrary(const char *path) {
    std::lock_guard<std::mutex> loader(loaderLock);
    Module module = path && *path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!module)
        setLastError(kErrorModNotFound);
    return module;
}

int freeLibrary(Module module) {
    if (!checkModule(module))
        return 0;
    std::lock_guard<std::mutex> loader(loaderLock);
    if (dlclose(module) != 0) {
        setLastError(kErrorInvalidHandle);
        return 0;
    }
    return 1;
}

Proc getProcAddressByOrdinal(Module module, uint16_t ordinal) {
    return procOf(module, ("KvOrdinal" + std::to_string(ordinal)).c_str());
}

Proc getProcAddressByName(Module module, const char *name) {
    return procOf(module, name);
}

Handle findResource(Module module, uint16_t name, uint16_t type) {
    if (!checkModule(module))
        return nullptr;
    const KvResource *table = resourceTable(module);
    bool typeSeen = false;
    for (size_t i = 0; table && i < kMaxResources && table[i].data; ++i) {
        if (table[i].type != type)
            continue;
        if (table[i].name == name)
            return const_cast<KvResource *>(&table[i]);
        typeSeen = true;
    }
    setLastError(typeSeen ? kErrorResourceNameNotFound : kErrorResourceTypeNotFound);
    return nullptr;
}

uint32_t sizeofResource(Module module, Handle resource) {
    const KvResource *entry = entryOf(module, resource);
    return entry ? entry->size : 0;
}

const void *loadResource(Module module, Handle resource) {
    const KvResource *entry = entryOf(module, resource);
    return entry ? entry->data : nullptr;
}

} // namespace plat::posix
