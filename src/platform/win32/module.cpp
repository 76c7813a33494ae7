// Modules, their entry points by ordinal (real export ordinals, see the
// modules' .def files) or by name, and their resources by numeric type and
// name.
#include "backend.h"

#include <windows.h>

namespace plat::win32 {

namespace {
HMODULE module(Module m) {
    return static_cast<HMODULE>(m);
}

Proc proc(FARPROC address) {
    // FARPROC and Proc are both "some function"; the caller casts to the real type
    return reinterpret_cast<Proc>(reinterpret_cast<void *>(address));
}
} // namespace

Module loadLibrary(const char *path) {
    return LoadLibraryA(path);
}

int freeLibrary(Module m) {
    return FreeLibrary(module(m)) ? 1 : 0;
}

Proc getProcAddressByOrdinal(Module m, uint16_t ordinal) {
    return proc(GetProcAddress(module(m), MAKEINTRESOURCEA(ordinal)));
}

Proc getProcAddressByName(Module m, const char *name) {
    return proc(GetProcAddress(module(m), name));
}

Handle findResource(Module m, uint16_t name, uint16_t type) {
    return FindResourceA(module(m), MAKEINTRESOURCEA(name), MAKEINTRESOURCEA(type));
}

uint32_t sizeofResource(Module m, Handle resource) {
    return SizeofResource(module(m), static_cast<HRSRC>(resource));
}

const void *loadResource(Module m, Handle resource) {
    HGLOBAL loaded = LoadResource(module(m), static_cast<HRSRC>(resource));
    return loaded ? LockResource(loaded) : nullptr;
}

} // namespace plat::win32
