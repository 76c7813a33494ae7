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

// The entry of the page that completes a sheet, held back from the index so
// that it goes in with the group end in one append: type, name, NUL, and room
// for the group end. Empty (length 0) where no page end closes the sheet.
struct HeldEntry {
    uint8_t bytes[1 + plat::kMaxPath + 1];
    uint32_t length = 0;
    bool listed = false; // its bytes went into the index
};

// The open sheet as the blank-page test and the halves exchange see it: the
// index's bytes up to its counter, then the held entry. Offsets run over both
// parts; an entry lies whole in one of them.
struct SheetBytes {
    uint8_t *file;
    uint32_t fileLength;
    HeldEntry *held;

    uint32_t length() const { return fileLength + (held ? held->length : 0); }
    uint8_t *at(uint32_t offset) const {
        return offset < fileLength ? file + offset : held->bytes + (offset - fileLength);
    }
    // the end of the part that holds offset: no entry reads past it
    const uint8_t *endOf(uint32_t offset) const {
        return offset < fileLength ? file + fileLength : held->bytes + held->length;
    }
};

// What the blank-page test or the halves exchange changed in the sheet's
// bytes, so that an append that fails can put the index back as it was.
struct SheetRewrite {
    uint32_t turnedOff[kMaxSheetEntries]; // offsets of the type bytes turned off
    uint32_t turnedOffCount = 0;
    bool rotated = false; // RotateSheet(first, middle, last)
    uint32_t first = 0, middle = 0, last = 0;
};

// Finds the type bytes of the last `count` page entries (type 1) of the
// sheet's bytes and puts their offsets, oldest first, into offsets[0..count).
// The walk goes back byte by byte and passes over skipped entries; it never
// leaves the open group: a group end, end of job or settings entry before
// enough page entries were found means the sheet is not there, and so does
// an entry that does not read whole. Returns 1 when all `count` were found.
int FindSheetEntries(const SheetBytes &bytes, uint32_t count, uint32_t *offsets);

// Moves the bytes from middle to last in front of those from first to
// middle, each run keeping its order, across both parts.
void RotateSheet(const SheetBytes &bytes, uint32_t first, uint32_t middle, uint32_t last);
