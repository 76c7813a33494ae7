/*
 * Passes a hook's caught failure to the job overload; a null handle, as at job start, does
 * nothing.
 */
#include "hook/hook_barrier.h"

#include "config/error_report.h"
#include "hook/job_handle.h"

void FailJobAfterException(KvHandle handle) noexcept {
    if (JobContext *job = JobOf(handle))
        FailJobAfterException(*job);
}
