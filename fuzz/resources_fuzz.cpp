// The resource tables over arbitrary resource bytes: the paper table's
// queries and lookups, read through bounded views of a short or lying table.
#include "config/resource_tables.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kvfuzz::FuzzInput in(data, size);
    const uint16_t paperId = in.u16();
    const uint32_t kind = in.byte() % 10; // 9 is past the last kind
    const uint16_t arg = in.u16();
    const std::vector<uint8_t> table = in.rest();
    ResourceView view(table.data(), static_cast<uint32_t>(table.size()));
    const uint32_t entries = PaperTableEntries(view);
    if (entries > table.size() / kPaperEntrySize)
        __builtin_trap(); // more entries than the bytes hold
    const uint8_t *entry = FindPaperEntry(view, paperId);
    if (entry && (entry < table.data() || entry + kPaperEntrySize > table.data() + table.size()))
        __builtin_trap();
    const uintptr_t answer = PaperTableQuery(view, paperId, kind, arg);
    // address answers point into the table
    if ((kind == kPaperField14 || kind == kPaperField24 || kind == kPaperEntry) && answer != 0) {
        const auto *p = reinterpret_cast<const uint8_t *>(answer);
        if (p < table.data() || p >= table.data() + table.size())
            __builtin_trap();
    }
    return 0;
}
