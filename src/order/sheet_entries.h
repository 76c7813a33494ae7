// What the sheet, blank-page and booklet steps share: the size of a sheet,
// the index a job's pages go to, and the walk that finds the entries of the
// sheet being completed.
#pragma once

#include "platform.h"
#include "records/job_context.h"
#include "spool/page_index.h"
#include "spool/spool_file.h"

#include <cstdint>

// The most page entries a sheet outside a booklet holds (4-up, duplex).
constexpr uint32_t kMaxSheetEntries = 8;

// Pages per sheet for every sheet test and division: 0 (no settings taken
// in yet) counts as 1.
inline uint32_t SheetSize(const JobContext &job) {
    uint32_t pages = job.pagesPerSheet.load(std::memory_order_relaxed);
    return pages == 0 ? 1 : pages;
}

// Whether the pages and blanks of the section fill whole sheets.
inline bool SheetComplete(const JobContext &job) {
    return (job.sectionPages + job.sectionBlanks) % SheetSize(job) == 0;
}

// The bytes an index's counter covers that a view of it holds.
inline uint32_t ViewedLength(const SpoolView &view, uint32_t counted) {
    return counted < view.size() ? counted : view.size();
}

// The index the job's pages go to outside booklets: the second index for
// reverse-order jobs, else the first. Its handle and its byte counter.
struct PagesIndex {
    plat::Handle file;
    uint32_t length;
};
PagesIndex SheetIndex(const JobContext &job);

// Finds the type bytes of the last `count` page entries (type 1) before
// view + length and puts their offsets from view, oldest first, into
// offsets[0..count). The walk goes back
// byte by byte and passes over skipped entries; it never leaves the open
// group: a group end, end of job or settings entry before enough page
// entries were found means the sheet is not there, and so does an entry
// that does not read whole. Returns 1 when all `count` were found.
int FindSheetEntries(const uint8_t *view, uint32_t length, uint32_t count, uint32_t *offsets);
