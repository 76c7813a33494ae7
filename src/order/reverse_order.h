// Reverse order: the sheets of a reverse-order job collect in the second
// index as they close (booklet sections as their imposed sheets, behind the
// section's own entries), and the document end turns them into the first
// index, last sheet first.
#pragma once

#include "records/job_context.h"

// Copies the groups of the second index into the first, last group first,
// each with its own group end; the own entries of booklet sections are left
// out. Returns 0 when the index cannot be mapped (505 reported) or an append
// fails (504 reported).
int TurnSecondIndex(JobContext &job);
