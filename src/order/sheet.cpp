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

// The counters a page end's sheet close changes, kept to be put back when
// its append fails.
struct SheetCounters {
    uint32_t sectionPages, jobPages, sectionBlanks, sectionSkipped;
    uint16_t firstPageMark;
};

SheetCounters Counters(const JobContext &job) {
    return {job.sectionPages, job.jobPages, job.sectionBlanks, job.sectionSkipped,
            job.firstPageMark};
}

void Restore(JobContext &job, const SheetCounters &kept) {
    job.sectionPages = kept.sectionPages;
    job.jobPages = kept.jobPages;
    job.sectionBlanks = kept.sectionBlanks;
    job.sectionSkipped = kept.sectionSkipped;
    job.firstPageMark = kept.firstPageMark;
}

// Puts back what the test or the exchange changed in the index's own bytes
// (the held entry is the caller's to drop). 0 when the index cannot be
// mapped again: it is left rewritten.
int Undo(JobContext &job, HeldEntry &held, const SheetRewrite &rewrite) {
    if (rewrite.turnedOffCount == 0 && !rewrite.rotated)
        return 1;
    const PagesIndex index = SheetIndex(job);
    SpoolView view(index.length > 0 ? index.file : nullptr, plat::kPageReadwrite,
                   plat::kFileMapWrite);
    if (index.length > 0 && !view)
        return 0;
    const SheetBytes bytes{view.data(), view ? ViewedLength(view, index.length) : 0, &held};
    for (uint32_t i = 0; i < rewrite.turnedOffCount; ++i)
        *bytes.at(rewrite.turnedOff[i]) = kEntryPage;
    if (rewrite.rotated)
        RotateSheet(bytes, rewrite.first, rewrite.first + (rewrite.last - rewrite.middle),
                    rewrite.last);
    return 1;
}

// The held entry, with the group end when the sheet closes, in one append.
// A failed append leaves the index as it was before the page end: what the
// sheet's close rewrote is put back, and its counters; where that cannot be
// done the job fails.
int AppendHeld(JobContext &job, HeldEntry *held, bool groupEnd, const SheetCounters &kept,
               const SheetRewrite &rewrite) {
    const uint8_t end = kEntryEndGroup;
    if (!held || held->length == 0)
        return groupEnd ? AppendIndex(job, &end, 1, kTargetByOrder) : 1;
    const uint32_t length = held->length;
    if (groupEnd)
        held->bytes[held->length] = kEntryEndGroup;
    if (AppendIndex(job, held->bytes, length + (groupEnd ? 1 : 0), kTargetByOrder)) {
        held->listed = true;
        return 1;
    }
    Restore(job, kept);
    if (!Undo(job, *held, rewrite))
        MarkJobFailed(job);
    return 0;
}

// EndSheet, telling whether it wrote the group end (closed) or left the
// group open because the blank-page test turned entries off.
int CloseSheet(JobContext &job, HeldEntry *held, bool &closed) {
    closed = false;
    const SheetCounters kept = Counters(job);
    SheetRewrite rewrite;
    if (job.jobFlags2.has(kBlankPageTest)) {
        int turnedOff = 0;
        SkipBlankPages(job, held, turnedOff, rewrite);
        if (turnedOff)
            return AppendHeld(job, held, false, kept, rewrite);
    }
    if (job.jobFlags.has(kFormReplay))
        job.firstPageMark = FirstPageMark(job, held);
    uint32_t pages = job.pagesPerSheet.load(std::memory_order_relaxed);
    if (job.jobFlags2.has(kSheetHalvesExchanged) && pages >= 2 && SheetComplete(job) &&
        !ExchangeHalves(job, held, rewrite)) {
        // A sheet left in written order would print its back side in front:
        // the job fails, and the group stays unpublished so that the output
        // thread never prints it. The held entry is listed all the same, so
        // that the job's close removes its page.
        ReportJobError(job, kErrorNotAvailable);
        MarkJobFailed(job);
        AppendHeld(job, held, false, kept, rewrite);
        return 0;
    }
    closed = true;
    return AppendHeld(job, held, true, kept, rewrite);
}

// Blank entries up to the end of the sheet.
int AppendFillers(JobContext &job) {
    const uint32_t pages = SheetSize(job);
    const uint32_t used = (job.sectionPages + job.sectionBlanks) % pages;
    return used == 0 ? 1 : AppendBlankPages(job, pages - used, kTargetByOrder);
}

} // namespace

int EndSheet(JobContext &job, HeldEntry *held) {
    bool closed;
    return CloseSheet(job, held, closed);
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
        if (!CloseSheet(job, nullptr, closed))
            return 0;
        if (closed || SheetComplete(job))
            return 1;
    }
    const uint8_t groupEnd = kEntryEndGroup;
    return AppendIndex(job, &groupEnd, 1, kTargetByOrder);
}

int ExchangeHalves(JobContext &job, HeldEntry *held, SheetRewrite &rewrite) {
    uint32_t pages = SheetSize(job);
    PagesIndex index = SheetIndex(job);
    const bool withHeld = held && held->length > 0;
    if (!IsOpen(index.file) || (index.length == 0 && !withHeld))
        return 0;
    if (pages % 2 != 0 || pages > kMaxSheetEntries)
        return 0;
    SpoolView view(index.length > 0 ? index.file : nullptr, plat::kPageReadwrite,
                   plat::kFileMapWrite);
    if (index.length > 0 && !view)
        return 0;
    const SheetBytes bytes{view.data(), view ? ViewedLength(view, index.length) : 0,
                           withHeld ? held : nullptr};
    uint32_t entries[kMaxSheetEntries];
    if (!FindSheetEntries(bytes, pages, entries))
        return 0;
    // The regions from the first entry to the end of the sheet's bytes, back
    // half first; the held entry's bytes end the run and go in with the
    // append.
    rewrite.rotated = true;
    rewrite.first = entries[0];
    rewrite.middle = entries[pages / 2];
    rewrite.last = bytes.length();
    RotateSheet(bytes, rewrite.first, rewrite.middle, rewrite.last);
    return 1;
}
