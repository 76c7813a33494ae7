// Data tables of the driver's resource module: one model resource per
// printer model and one paper table with the standard papers.
//
// Resources come from an outside module and are read as untrusted bytes:
// every field is read through a bounded view of the copy, so a field past
// the end of a short resource reads as absent instead of past the copy.
#pragma once

#include "platform.h"
#include "records/byte_view.h"

#include <cstdint>

constexpr uint16_t kModelResourceType = 514; // named by the model id
constexpr uint16_t kPaperTableType = 513;
constexpr uint16_t kPaperTableName = 1025;

// Model resource fields (little-endian)
constexpr uint32_t kModelHorizontalResolution = 44; // dots per inch
constexpr uint32_t kModelVerticalResolution = 46;
constexpr uint32_t kModelMarginLeft = 48; // unprintable margins, dots
constexpr uint32_t kModelMarginTop = 50;
constexpr uint32_t kModelMarginRight = 52;
constexpr uint32_t kModelMarginBottom = 54;
constexpr uint32_t kModelFlags = 79;
constexpr uint8_t kModelFlagExchangeHalves = 0x04; // duplex jobs exchange sheet halves
constexpr uint32_t kModelFormCount = 164;          // signed 16-bit entry count
constexpr uint32_t kModelFormOffset = 224;         // byte offset of the 16-bit entries
constexpr uint32_t kMaxFormEntries = 10;

// Paper table: a 32-bit count, a 16-bit base (table units per inch of the
// printable-area fields), then the 42-byte entries.
constexpr uint32_t kPaperTableHeader = 6;
constexpr uint32_t kPaperTableBase = 4;
constexpr uint32_t kPaperEntrySize = 42;

// Query kinds of PaperTableQuery
enum PaperQuery : uint32_t {
    kPaperSize = 0,          // width << 16 | height
    kPaperValue4 = 1,        // the word at entry + 4
    kPaperPrintableDots = 2, // printable width and height at arg dots per inch
    kPaperField14 = 3,       // address of the 10 bytes at entry + 14
    kPaperField24 = 4,       // address of the 10 bytes at entry + 24
    kPaperEntry = 5,         // address of the entry
    kPaperValue2 = 6,        // the word at entry + 2
    kPaperValue34 = 7,       // the dword at entry + 34
    kPaperValue38 = 8,       // the dword at entry + 38
};

// A bounded little-endian view of a resource copy.
class ResourceView : public ByteView {
public:
    using ByteView::ByteView;
    explicit ResourceView(const uint8_t *copy); // a block from LoadResourceCopy
};

// Copies the resource into a zero-filled block of the global heap that the
// caller owns; null when the resource is missing, empty or cannot be loaded.
uint8_t *LoadResourceCopy(plat::Module module, uint16_t name, uint16_t type);
// Frees a block of LoadResourceCopy; 0 for a null block.
int FreeResourceCopy(uint8_t *block);
// The byte size of a block of LoadResourceCopy; 0 for a null block.
uint32_t ResourceCopySize(const uint8_t *block);

// Answers the query kind about the first entry of the paper table whose id
// is paperId; 0 for a null table, a kind above 8, an id not in the table,
// and kind 2 with a base of 0. Kinds 3 to 5 answer with an address, which is
// why the result is pointer-sized (32 bits on the 32-bit target).
uintptr_t PaperTableQuery(const uint8_t *table, uint16_t paperId, uint32_t kind, uint16_t arg);
// The same over table bytes of a known size.
uintptr_t PaperTableQuery(ResourceView table, uint16_t paperId, uint32_t kind, uint16_t arg);

// Entries of the table that its bytes really hold: its count, cut to the
// whole entries within the table.
uint32_t PaperTableEntries(ResourceView table);
// The first of those entries whose id is paperId, else null.
const uint8_t *FindPaperEntry(ResourceView table, uint16_t paperId);
