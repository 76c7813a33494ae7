// The global heap, zero-filled (GPTR: fixed memory, a pointer, not a handle).
#include "backend.h"

#include <windows.h>

namespace plat::win32 {

void *globalAlloc(size_t bytes) {
    return GlobalAlloc(GPTR, bytes);
}

void globalFree(void *block) {
    if (block)
        GlobalFree(block);
}

} // namespace plat::win32
