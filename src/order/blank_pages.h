// Leaving out pages that carry nothing. The driver marks such a page in the
// page flags at the end of its page data; each completed sheet is tested and
// the entries of blank pages are turned off in place, so that the following
// pages move up and fill the sheet. The same flags give the first-page mark
// of a form-replay job.
#pragma once

#include "order/sheet_entries.h"
#include "records/job_context.h"

#include <cstdint>

// Verdicts of ExamineEntries.
constexpr uint16_t kVerdictNothingExamined = 0;
constexpr uint16_t kVerdictAllBlank = 1;
constexpr uint16_t kVerdictContent = 2;

constexpr uint16_t kFirstPageMark = 0x8000;

// Runs the blank-page test over the current sheet, the held entry (if any)
// its last; turnedOff becomes 1 when entries were turned off, else 0, and
// rewrite lists them. Returns 0 when the index cannot be used (missing,
// not mappable, the sheet's entries not there), else 1.
int SkipBlankPages(JobContext &job, HeldEntry *held, int &turnedOff, SheetRewrite &rewrite);

// Examines the n page entries of the sheet's bytes at the given offsets of
// their type bytes. verdict: kVerdictNothingExamined when no page file could
// be examined, kVerdictAllBlank when every examined page is blank,
// kVerdictContent when a page has content or a file could not be read.
void ExamineEntries(const JobContext &job, const SheetBytes &bytes, const uint32_t *offsets,
                    uint32_t n, uint16_t &verdict);

// The first-page mark of a form-replay job: kFirstPageMark or 0. The held
// entry, when it goes to the first index, follows that index's bytes.
uint16_t FirstPageMark(JobContext &job, const HeldEntry *held = nullptr);
