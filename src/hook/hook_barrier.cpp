#include "hook/hook_barrier.h"

#include "config/error_report.h"
#include "hook/job_handle.h"
#include "records/output_wake.h"

void FailJobAfterException(KvHandle handle) noexcept {
    JobContext *job = JobOf(handle);
    if (!job)
        return;
    MarkJobFailed(*job);
    try {
        ReportJobError(*job, kErrorNoMemory);
    } catch (...) {
        // the report is lost, the job has failed all the same
    }
}
