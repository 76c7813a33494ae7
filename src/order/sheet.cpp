#include "order/sheet.h"

#include "config/error_report.h"
#include "order/blank_pages.h"
#include "order/sheet_entries.h"
#include "records/index_entry.h"
#include "records/output_wake.h"
#include "spool/page_index.h"
#include "spool/spool_file.h"

#include <algorithm>

namespace {

// EndSheet, telling whether it wrote the group end (closed) or left the
// group open because the blank-page test turned entries off.
int CloseSheet(JobContext &job, bool &closed) {
    closed = false;
    if (job.jobFlags2.has(kBlankPageTest)) {
        int turnedOff = 0;
        SkipBlankPages(job, turnedOff);
        if (turnedOff)
            return 1;
    }
    if (job.jobFlags.has(kFormReplay))
        job.firstPageMark = FirstPageMark(job);
    uint32_t pages = job.pagesPerSheet.load(std::memory_order_relaxed);
    if (job.jobFlags2.has(kSheetHalvesExchanged) && pages >= 2 && SheetComplete(job) &&
        !ExchangeHalves(job)) {
        // A sheet left in written order would print its back side in front:
        // the job fails, and the group stays unpublished so that the output
        // thread never prints it.
        ReportJobError(job, kErrorNotAvailable);
        MarkJobFailed(job);
        return 0;
    }
    const uint8_t groupEnd = kEntryEndGroup;
    closed = true;
    return AppendIndex(job, &groupEnd, 1, kTargetByOrder);
}

// Blank entries up to the end of the sheet.
int AppendFillers(JobContext &job) {
    const uint32_t pages = SheetSize(job);
    const uint32_t used = (job.sectionPages + job.sectionBlanks) % pages;
    return used == 0 ? 1 : AppendBlankPages(job, pages - used, kTargetByOrder);
}

} // namespace

int EndSheet(JobContext &job) {
    bool closed;
    return CloseSheet(job, closed);
}

int FillSheet(JobContext &job) {
    if (SheetComplete(job))
        return 1;
    // When the blank-page test turns a side off, the group is still open:
    // fill and close again, so that nothing that follows (a settings entry,
    // the copies group, the end of job) lands inside an open group. Only a
    // group with no entry left on may stay open, as a run of skipped
    // entries. A round that turns a side off but not the whole sheet has
    // turned off a named blank page, so the rounds are few; the bound only
    // guards against counters that no longer match the index.
    for (uint32_t round = 0; round <= kMaxSheetEntries; ++round) {
        if (!AppendFillers(job))
            return 0;
        bool closed;
        if (!CloseSheet(job, closed))
            return 0;
        if (closed || SheetComplete(job))
            return 1;
    }
    const uint8_t groupEnd = kEntryEndGroup;
    return AppendIndex(job, &groupEnd, 1, kTargetByOrder);
}

int ExchangeHalves(JobContext &job) {
    uint32_t pages = SheetSize(job);
    PagesIndex index = SheetIndex(job);
    if (!IsOpen(index.file) || index.length == 0)
        return 0;
    if (pages % 2 != 0 || pages > kMaxSheetEntries)
        return 0;
    SpoolView view(index.file, plat::kPageReadwrite, plat::kFileMapWrite);
    if (!view)
        return 0;
    index.length = ViewedLength(view, index.length);
    uint32_t entries[kMaxSheetEntries];
    if (!FindSheetEntries(view.data(), index.length, pages, entries))
        return 0;
    // The regions from the first entry to the end of the counted bytes, back
    // half first: one rotation in place, which needs no block of its own.
    uint8_t *bytes = view.data();
    std::rotate(bytes + entries[0], bytes + entries[pages / 2], bytes + index.length);
    return 1;
}
