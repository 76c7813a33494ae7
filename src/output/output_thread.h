// The output thread of a job: follows the first page index while the
// spooler side still appends to it, prints every complete group through page
// output, repeats the job for the copies the system makes, and frames the job
// with the job header and footer. It owns the job's output stream from before
// the header until after the footer.
#pragma once

#include "platform.h"
#include "records/job_context.h"

#include <cstdint>

// The longest wait between two looks at the index: the spooler side wakes
// the thread sooner whenever it publishes a group end, the end of the job or
// the failed bit (records/output_wake.h).
constexpr uint32_t kOutputPollMilliseconds = 100;

// The highest repeat count an index can mean: copies are a signed 16-bit
// number, and the index asks for all but the first.
constexpr uint32_t kMaxRepeatCount = 32766;

// Copies the job-wide switches the thread and the job's end go by (copies,
// who makes them, reverse order) out of the spooler side's values. Called
// once, just before the thread is started.
void TakeOutputSwitches(JobContext &job);

// The thread procedure. Returns 1 whatever happened; the job's failed bit
// tells how it ended.
int RunOutputThread(JobContext &job);

// The same as a thread start routine; the argument is the JobContext.
uint32_t KV_STDCALL OutputThreadStart(void *job);
