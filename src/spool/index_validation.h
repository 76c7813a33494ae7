// The check of the page indexes before the output thread starts: the first
// page file of every group must exist with a readable header and every
// settings file an index names must exist. The same pass takes the job's
// overlay values from the first page header it reads and, when the overlay
// source lies on a network location, copies it into the temp directory so
// that the output thread never reads across the network.
#pragma once

#include "platform.h"
#include "records/job_context.h"

#include <cstdint>

// 1 when both indexes pass: the first index when its byte counter is not 0
// (a failure there returns 0 at once), then the second likewise.
int ValidateIndexes(JobContext &job);

// Validates one index over its first length entry bytes (never more than
// the file holds). The result is the state left by the last page entry
// examined and the checks after it.
int ValidateIndex(JobContext &job, plat::Handle indexFile, uint32_t length);

// Removes the local copy of a remote overlay source, when the job made one
// (kept in keep-files mode, like every spool file).
void RemoveOverlayCopy(JobContext &job);
