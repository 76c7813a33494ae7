#include "hook/hook_barrier.h"

#include "config/error_report.h"
#include "hook/job_handle.h"

void FailJobAfterException(KvHandle handle) noexcept {
    JobContext *job = JobOf(handle);
    if (!job)
        return;
    job->jobFlags.set(kJobFailed);
    try {
        ReportJobError(*job, kErrorNoMemory);
    } catch (...) {
        // the report is lost, the job has failed all the same
    }
}
