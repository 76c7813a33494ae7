/*
 * Copies resources out of a module and answers queries about the paper table. LoadResourceCopy
 * stores the size ahead of the bytes it hands out, and ResourceView and FreeResourceCopy step back
 * to that header, so both depend on getting exactly the pointer it returned. A paper query then
 * goes through the bounded view: find the entry by id, then read its fields.
 */
#include "config/resource_tables.h"

#include <cstdint>
#include <cstring>

namespace {

// A copy keeps its size in front of the bytes that the caller sees, so that
// every reader can bound its reads by the real resource size. Eight bytes
// keep the bytes as aligned as the heap block.
constexpr size_t kCopyHeader = 8;

// Whether the header and `size` bytes fit in one block: always where size_t
// is wider than the 32-bit resource size.
bool CopyFits(uint32_t size) {
#if SIZE_MAX > UINT32_MAX
    (void)size;
    return true;
#else
    return size <= SIZE_MAX - kCopyHeader;
#endif
}

} // namespace

// A null copy gives a view of size 0, so a caller may build the view before it tests the pointer.
ResourceView::ResourceView(const uint8_t *copy) : ResourceView(copy, ResourceCopySize(copy)) {}

uint8_t *LoadResourceCopy(plat::Module module, uint16_t name, uint16_t type) {
    plat::Handle resource = plat::findResource(module, name, type);
    if (!resource)
        return nullptr;
    uint32_t size = plat::sizeofResource(module, resource);
    if (size == 0 || !CopyFits(size))
        return nullptr;
    auto *block = static_cast<uint8_t *>(plat::globalAlloc(kCopyHeader + size));
    if (!block)
        return nullptr;
    const void *loaded = plat::loadResource(module, resource);
    if (!loaded) {
        plat::globalFree(block);
        return nullptr;
    }
    // The size goes in as raw native bytes, and ResourceCopySize reads it back the same way.
    std::memcpy(block, &size, sizeof size);
    std::memcpy(block + kCopyHeader, loaded, size);
    return block + kCopyHeader;
}

int FreeResourceCopy(uint8_t *block) {
    if (!block)
        return 0;
    plat::globalFree(block - kCopyHeader);
    return 1;
}

uint32_t ResourceCopySize(const uint8_t *block) {
    if (!block)
        return 0;
    uint32_t size;
    std::memcpy(&size, block - kCopyHeader, sizeof size);
    return size;
}

// The header check comes first because the subtraction would wrap on a shorter table. A table of
// 100 bytes that claims 5 entries holds (100 - 6) / 42 = 2, so 2 is returned.
uint32_t PaperTableEntries(ResourceView table) {
    if (!table.holds(0, kPaperTableHeader))
        return 0;
    uint32_t held = (table.size() - kPaperTableHeader) / kPaperEntrySize;
    uint32_t count = table.dword(0);
    return count < held ? count : held;
}

const uint8_t *FindPaperEntry(ResourceView table, uint16_t paperId) {
    uint32_t entries = PaperTableEntries(table);
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t at = kPaperTableHeader + i * kPaperEntrySize;
        if (table.word(at) == paperId)
            return table.data() + at;
    }
    return nullptr;
}

// Takes the size from the copy's header, so table must be null or a block from LoadResourceCopy;
// other bytes need the overload with a view.
uintptr_t PaperTableQuery(const uint8_t *table, uint16_t paperId, uint32_t kind, uint16_t arg) {
    return PaperTableQuery(ResourceView(table), paperId, kind, arg);
}

uintptr_t PaperTableQuery(ResourceView table, uint16_t paperId, uint32_t kind, uint16_t arg) {
    if (!table.data() || kind > kPaperValue38)
        return 0;
    const uint8_t *entry = FindPaperEntry(table, paperId);
    if (!entry)
        return 0;
    // FindPaperEntry returns only entries that lie whole within the table, so a view of the full
    // entry size stays inside it.
    ResourceView e(entry, kPaperEntrySize);
    switch (kind) {
    case kPaperSize:
        return static_cast<uint32_t>(e.word(6)) << 16 | e.word(8);
    case kPaperValue4:
        return e.word(4);
    case kPaperPrintableDots: {
        uint32_t base = table.word(kPaperTableBase);
        if (base == 0)
            return 0;
        // The product of two 16-bit values fits in 32 bits, and the division rounds down: a field
        // of 8268 at 600 dots per inch with base 1000 gives 4960.
        uint32_t across = static_cast<uint32_t>(e.word(10)) * arg / base;
        uint32_t down = static_cast<uint32_t>(e.word(12)) * arg / base;
        return static_cast<uint32_t>(across << 16 | down);
    }
    // The address answers point into the caller's table and are valid only until that copy is
    // freed.
    case kPaperField14:
        return reinterpret_cast<uintptr_t>(e.data() + 14);
    case kPaperField24:
        return reinterpret_cast<uintptr_t>(e.data() + 24);
    case kPaperEntry:
        return reinterpret_cast<uintptr_t>(e.data());
    case kPaperValue2:
        return e.word(2);
    case kPaperValue34:
        return e.dword(34);
    // Only kind 8 gets here, since larger kinds were turned away at the top.
    default:
        return e.dword(38);
    }
}
