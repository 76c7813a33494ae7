#include "order/sheet_entries.h"

#include "records/index_entry.h"

PagesIndex SheetIndex(const JobContext &job) {
    if (job.jobFlags.has(kReverseOrder))
        return {job.index2File, job.index2Length.load(std::memory_order_acquire)};
    return {job.indexFile, job.indexLength.load(std::memory_order_acquire)};
}

int FindSheetEntries(const SheetBytes &bytes, uint32_t count, uint32_t *offsets) {
    uint32_t position = bytes.length();
    for (uint32_t found = 0; found < count; ++found) {
        // File names never hold the type bytes, so the nearest byte 1 is the
        // type byte of the next older page entry, and a group end, end of
        // job or settings byte is the start of the open group.
        bool page = false;
        while (position > 0 && !page) {
            uint8_t b = *bytes.at(--position);
            if (b == kEntryEndGroup || b == kEntryEndJob || b == kEntrySettings)
                return 0;
            page = b == kEntryPage;
        }
        if (!page)
            return 0;
        IndexEntryView entry;
        if (!ReadIndexEntry(bytes.at(position), bytes.endOf(position), entry) ||
            entry.type != kEntryPage)
            return 0;
        offsets[count - 1 - found] = position;
    }
    return 1;
}

namespace {

void Reverse(const SheetBytes &bytes, uint32_t from, uint32_t to) {
    while (from + 1 < to) {
        uint8_t *low = bytes.at(from++);
        uint8_t *high = bytes.at(--to);
        const uint8_t kept = *low;
        *low = *high;
        *high = kept;
    }
}

} // namespace

void RotateSheet(const SheetBytes &bytes, uint32_t first, uint32_t middle, uint32_t last) {
    // three reversals: in place, over two parts, with no block of its own
    Reverse(bytes, first, middle);
    Reverse(bytes, middle, last);
    Reverse(bytes, first, last);
}
