// Entries of the page indexes, and the one reader of their grammar.
//
// An index is the signature, then entries back to back with no lengths
// between them: a type byte, then for page, skipped-page and settings entries
// a file name without directory and its NUL (an empty name is a blank page),
// for the repeat-job entry a 32-bit little-endian count. End-of-group and
// end-of-job entries are the type byte alone. A 255 or 254 is written only
// after every byte before it, so a reader that stops at the last one present
// never meets half an entry.
#pragma once

#include "byte_view.h"
#include "platform.h"

#include <cstdint>
#include <cstring>

constexpr uint8_t kEntryPage = 0x01;     // 0x01, name, 0x00; a blank page has no name
constexpr uint8_t kEntryRepeat = 0x05;   // 0x05, count; followed by 0xFF
constexpr uint8_t kEntrySkipped = 0x06;  // a page entry turned off in place
constexpr uint8_t kEntrySettings = 0xFC; // 0xFC, settings file name, 0x00
constexpr uint8_t kEntryEndJob = 0xFE;
constexpr uint8_t kEntryEndGroup = 0xFF;

// Bytes of a repeat-job entry: the type byte and the count.
constexpr uint32_t kRepeatEntrySize = 5;

// One entry as it stands in the index.
struct IndexEntryView {
    uint8_t type;
    bool known;          // one of the types above; otherwise size is 1 and the walker decides
    const char *name;    // page, skipped and settings entries; points into the index
    uint32_t nameLength; // without the NUL; 0 for a blank page
    uint32_t count;      // repeat-job entries
    uint32_t size;       // bytes of the whole entry
};

// Reads the entry at `at`. Returns 0 when the bytes from at to end do not
// hold a whole entry: at is at or past end, a name has no NUL before end or
// within plat::kMaxPath bytes, or a count is cut short. A type byte outside
// the grammar gives 1 with known false and size 1: each walker keeps its own
// rule for those.
inline int ReadIndexEntry(const uint8_t *at, const uint8_t *end, IndexEntryView &e) {
    e = IndexEntryView{};
    if (at == nullptr || end == nullptr || at >= end)
        return 0;
    const size_t available = static_cast<size_t>(end - at);
    e.type = at[0];
    switch (e.type) {
    case kEntryPage:
    case kEntrySkipped:
    case kEntrySettings: {
        const size_t limit = available - 1 < plat::kMaxPath ? available - 1 : plat::kMaxPath;
        const void *nul = std::memchr(at + 1, 0, limit);
        if (nul == nullptr)
            return 0;
        e.name = reinterpret_cast<const char *>(at + 1);
        e.nameLength = static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - (at + 1));
        e.size = e.nameLength + 2;
        break;
    }
    case kEntryRepeat:
        if (available < kRepeatEntrySize)
            return 0;
        e.count = LittleEndian32(at + 1);
        e.size = kRepeatEntrySize;
        break;
    case kEntryEndJob:
    case kEntryEndGroup:
        e.size = 1;
        break;
    default:
        e.size = 1;
        return 1;
    }
    e.known = true;
    return 1;
}
