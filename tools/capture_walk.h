// A capture file: the raw spool stream of one job, byte for byte as the
// driver wrote it ("KVCLUE" 1). It holds no page boundaries: page starts and
// ends are hook calls, not bytes. The walk takes the settings records and
// direct markers where they stand and calls the bytes between them runs of
// page data; inspect explains the items, replay and sheets play them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvtool {

struct CaptureItem {
    enum class Kind { Record, Marker, Data };
    Kind kind = Kind::Data;
    size_t offset = 0;
    size_t size = 0;    // the whole item: a record with its tail, a marker with its direct bytes
    uint8_t type = 0;   // Record: 17 or 18
    uint32_t tail = 0;  // Record: the tail length it gives
    uint32_t count = 0; // Marker: the direct bytes it announces
    size_t direct = 0;  // Marker: the direct bytes that follow it in the capture
};

struct CaptureWalk {
    std::vector<CaptureItem> items;
    uint32_t records = 0, markers = 0, runs = 0;
    // Why the capture cannot be played, empty when it can: "cut inside a
    // settings record at offset 5530 (100 of its 1316 bytes are there)".
    std::string damage;
    // A last run that does not end in page flags: "the last run of page data
    // ends in 0x41414141, not in page flags the example driver uses: the
    // capture was probably cut".
    std::string warning;
};

// The bytes of a record before its block: type, a byte not read, the tail length.
constexpr size_t kRecordHead = 4;
constexpr size_t kMarkerSize = 16;

// Walks a capture. A capture cut inside its last settings record or marker
// is damaged; the items then end before the cut.
CaptureWalk WalkCapture(std::string_view bytes);

// Whether a file of size bytes that begins with head (16 bytes or all of
// it) is recognised as a capture: it begins with a settings record or a
// direct marker.
bool LooksLikeCapture(std::string_view head, uint64_t size);

// What bytes are when they are no capture but read as one ("printer output
// (it starts with the job-language header ...)"), empty when they may be one.
std::string NotACapture(std::string_view bytes);

// Whether four bytes are page flags the example driver writes: 0 with any
// of the bits 0x0200, 0x0400 and 0x0800.
bool ExamplePageFlags(std::string_view four);

// Where a page may end inside a run of page data: the offsets within the
// run behind four bytes of page flags, leaving room for the next page's
// flags. At most limit of them; total gets how many there are.
std::vector<size_t> PossiblePageEnds(std::string_view run, size_t limit, size_t &total);

} // namespace kvtool
