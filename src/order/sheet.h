// Closing the sheets of a job that is not a booklet: a sheet is one group of
// the page index, its page entries followed by a group end.
#pragma once

#include "order/sheet_entries.h"
#include "records/job_context.h"

// Closes the current sheet: blank-page test, first-page mark, halves
// exchange, group end. A held entry (the page that completes the sheet) is
// the sheet's last and goes in with the group end in one append (alone when
// the test leaves the group open); held->listed tells whether it went in.
// Returns 1, or 0 when the append fails (504 reported; the index, the
// counters and the mark as they were before, the held entry not listed) or
// the halves cannot be exchanged (505 reported, the job failed, no group end
// written).
int EndSheet(JobContext &job, HeldEntry *held = nullptr);

// Completes an unfinished sheet with blank entries and closes it. Returns 1,
// or 0 on an append failure. A complete sheet is left as it is.
int FillSheet(JobContext &job);

// Moves the back half of the current sheet (the held entry its last) in
// front of its front half, each half keeping its order; rewrite records the
// move. Returns 0 when the index is missing, empty or cannot be mapped, else 1.
int ExchangeHalves(JobContext &job, HeldEntry *held, SheetRewrite &rewrite);
