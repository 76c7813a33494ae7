// The end of a job's page stream, its abort, and the removal of the files an
// index still lists.
#pragma once

#include "platform.h"
#include "records/job_context.h"

// Deletes the page and settings files that the index file still lists.
// Names that are not bare spool file names are damaged entries: reported,
// never deleted as a path.
void RemoveListedFiles(JobContext &job, plat::Handle indexFile);

// Ordinal 9 of the form module with the form value and the replay path.
// Silent on every failure.
void CancelFormReplay(JobContext &job);

// What becomes of the bytes a direct-mode stream still holds when the job's
// output ends: sent at the document end, dropped when the job was aborted
// or is closed without one.
enum class HeldOutput { Send, Drop };

// What is left of the job's output once no output thread runs: a form
// replay that was neither finished nor cancelled is cancelled, its replay
// file closed first; a direct-mode stream is closed, flushing what it holds
// or dropping it as held says.
void EndJobOutput(JobContext &job, HeldOutput held);
