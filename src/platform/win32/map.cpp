/*
 * Maps files in two steps: createFileMapping makes the mapping object, from which mapViewOfFile
 * then takes views.
 */
#include "backend.h"

#include <windows.h>

namespace plat::win32 {

Handle createFileMapping(Handle file, uint32_t protection, uint32_t maxHigh, uint32_t maxLow) {
    // Both maximum halves zero means the file's current size, which fails for an empty file.
    return CreateFileMappingA(file, nullptr, protection, maxHigh, maxLow, nullptr);
}

void *mapViewOfFile(Handle mapping, uint32_t access, uint32_t offsetHigh, uint32_t offsetLow,
                    size_t bytes) {
    return MapViewOfFile(mapping, access, offsetHigh, offsetLow, bytes);
}

int unmapViewOfFile(const void *address) {
    return UnmapViewOfFile(address) ? 1 : 0;
}

} // namespace plat::win32
