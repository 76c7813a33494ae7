// The end of a job's page stream, its abort, and the removal of the files an
// index still lists.
#pragma once

#include "platform.h"
#include "records/job_context.h"

// Deletes the page and settings files that the index file still lists.
void RemoveListedFiles(JobContext &job, plat::Handle indexFile);
