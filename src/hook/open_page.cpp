#include "open_page.h"

#include "job_handle.h"
#include "records/output_wake.h"
#include "spool/spool_file.h"

int PageNotKept(JobContext &job) {
    if (job.listedPages != 0)
        MarkJobFailed(job);
    return 0;
}

void AbandonPage(JobContext &job) {
    if (!IsOpen(job.pageFile))
        return;
    CloseAndClear(job.pageFile);
    DeleteSpoolFile(job, job.pageFileName);
    job.pageFileName[0] = '\0';
}
