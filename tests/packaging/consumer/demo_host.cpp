// A host program built against the installed library: it takes the hook
// table and checks that a module built beside it has the five ordinals.
#include <kvspool/hooks.h>
#include <kvspool/host.h>

#include <cstdio>
#include <dlfcn.h>
#include <initializer_list>

int main(int argc, char **argv) {
    KvHookProc table[KV_SLOT_COUNT] = {};
    if (KvEnable(table) != 1)
        return 1;
    int operations = 0;
    for (KvHookProc proc : table)
        operations += proc != nullptr;
    if (argc < 2)
        return 2;
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::printf("cannot load %s\n", argv[1]);
        return 3;
    }
    int ordinals = 0;
    for (const char *name : {"KvOrdinal1", "KvOrdinal2", "KvOrdinal3", "KvOrdinal4", "KvOrdinal5"})
        ordinals += dlsym(module, name) != nullptr;
    dlclose(module);
    std::printf("%d hook operations, module ordinals 1 to %d\n", operations, ordinals);
    return operations == KV_SLOT_COUNT && ordinals == 5 ? 0 : 4;
}
