// The page between its start and its end: what becomes of it when the job
// cannot keep it.
#pragma once

#include "records/job_context.h"

// A page the job could not keep. Once a page of the job is listed, the job
// cannot print what it was given without this one: it fails, so that the
// rest of its data is dropped and its end sees the failure. Before that the
// spooler learns of it from the result and may go on. The cause has been
// reported where it happened. Always 0.
int PageNotKept(JobContext &job);

// The open page's file goes: no index will list it.
void AbandonPage(JobContext &job);
