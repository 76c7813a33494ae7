// Appending to the page indexes. Only the spooler's thread appends; the
// output thread reads the first index up to its byte counter, which is
// published after the bytes it covers.
#pragma once

#include "records/job_context.h"
#include "records/open_handle.h"

#include <cstdint>

// Targets of an append.
constexpr uint32_t kTargetByOrder =
    0; // second index for reverse-order and booklet jobs, else first
constexpr uint32_t kTargetFirst = 1;
constexpr uint32_t kTargetSecond = 2;

// Appends length bytes to the target index and adds them to its byte
// counter. 1, or 0 with error 504 reported when the index is not open or the
// write fails; a failed append leaves the counter and the index's end as
// they were.
int AppendIndex(JobContext &job, const void *bytes, uint32_t length, uint32_t target);

// n blank page entries, each counted in sectionBlanks. 1, or 0 at the first
// failed append.
int AppendBlankPages(JobContext &job, uint32_t n, uint32_t target);

// Stores settingsInForce in a new settings file and appends its settings
// entry to the first index. 1, or 0 (504 reported; 503, and the job failed,
// when the file's record cannot be kept).
int AppendSettingsEntry(JobContext &job);

// The repeat-job group: 0x05, copies - 1, 0xFF, made visible as one append.
int AppendJobCopies(JobContext &job, uint32_t target);
