// The fault seam's replacement of the global operator new and delete (part
// of kvspool_fault, so only tests, fuzzers and benchmarks have it): an
// allocation made inside a backend operation while a CxxAlloc rule takes it
// throws std::bad_alloc, as it would under memory pressure; every other
// allocation (the test framework's, the core's) goes to malloc as usual.
#include "fault.h"

#include <cstdlib>
#include <new>

namespace {

void *Allocate(std::size_t size) {
    if (plat::fault::FailsCxxAllocation())
        throw std::bad_alloc();
    for (;;) {
        if (void *block = std::malloc(size ? size : 1))
            return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void *AllocateNoThrow(std::size_t size) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

void *operator new(std::size_t size) {
    return Allocate(size);
}
void *operator new[](std::size_t size) {
    return Allocate(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return AllocateNoThrow(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return AllocateNoThrow(size);
}
void operator delete(void *block) noexcept {
    std::free(block);
}
void operator delete[](void *block) noexcept {
    std::free(block);
}
void operator delete(void *block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void *block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept {
    std::free(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept {
    std::free(block);
}
