#include "order/sheet_entries.h"

#include "records/index_entry.h"

PagesIndex SheetIndex(const JobContext &job) {
    if (job.jobFlags.has(kReverseOrder))
        return {job.index2File, job.index2Length.load(std::memory_order_acquire)};
    return {job.indexFile, job.indexLength.load(std::memory_order_acquire)};
}

int FindSheetEntries(const uint8_t *view, uint32_t length, uint32_t count, uint32_t *offsets) {
    const uint8_t *end = view + length;
    uint32_t position = length;
    for (uint32_t found = 0; found < count; ++found) {
        // File names never hold the type bytes, so the nearest byte 1 is the
        // type byte of the next older page entry, and a group end, end of
        // job or settings byte is the start of the open group.
        bool page = false;
        while (position > 0 && !page) {
            uint8_t b = view[--position];
            if (b == kEntryEndGroup || b == kEntryEndJob || b == kEntrySettings)
                return 0;
            page = b == kEntryPage;
        }
        if (!page)
            return 0;
        IndexEntryView entry;
        if (!ReadIndexEntry(view + position, end, entry) || entry.type != kEntryPage)
            return 0;
        offsets[count - 1 - found] = position;
    }
    return 1;
}
