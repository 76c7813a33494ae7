// Closing the sheets of a job that is not a booklet: a sheet is one group of
// the page index, its page entries followed by a group end.
#pragma once

#include "records/job_context.h"

// Closes the current sheet: blank-page test, first-page mark, halves
// exchange, group end. Returns 1, or 0 when the group end cannot be appended
// or the halves cannot be exchanged (505 reported, the job failed, no group
// end written).
int EndSheet(JobContext &job);

// Completes an unfinished sheet with blank entries and closes it. Returns 1,
// or 0 on an append failure. A complete sheet is left as it is.
int FillSheet(JobContext &job);

// Moves the back half of the current sheet in front of its front half, each
// half keeping its order. Returns 0 when the index is missing, empty or
// cannot be mapped, else 1.
int ExchangeHalves(JobContext &job);
