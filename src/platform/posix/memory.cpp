// The global heap: zero-filled blocks. A request for 0 bytes still gets a
// block of its own, as GlobalAlloc gives one.
#include "backend.h"

#include <cstdlib>

namespace plat::posix {

void *globalAlloc(size_t bytes) {
    void *block = std::calloc(1, bytes ? bytes : 1);
    if (!block)
        setLastError(kErrorNotEnoughMemory);
    return block;
}

void globalFree(void *block) {
    std::free(block);
}

} // namespace plat::posix
