// Preparing a job between the creation of its context and the reading of the
// diagnostic modes: job information, temp directory, once-a-day clean-up.
#pragma once

#include "records/job_context.h"

#include <cstdint>

// 1 when the job has a temp directory, 0 when none exists at all (after the
// message box).
int PrepareJob(JobContext &job);

// Removes stale temp files for the first job of each calendar date, by the
// date stored under the driver key in "LastEraseTime".
void ApplyCleanupDateRule(JobContext &job);

// -1, 0 or 1 as the date of a is before, the same as or after the date of b;
// the time of day and the day of week do not count.
int CompareDates(const plat::SystemTime &a, const plat::SystemTime &b);
