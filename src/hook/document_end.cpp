#include "document_end.h"

#include "diagnostic_modes.h"
#include "job_handle.h"
#include "job_lock.h"
#include "kvspool/hooks.h"

extern "C" void KV_HOOK_CALL DrvSplEndDoc(KvHandle handle) {
    JobContext *job = JobOf(handle);
    if (!job)
        return;
    ReleaseHeldLock(*job);
    if (job->jobFlags.has(kCaptureMode)) {
        CloseCaptureFile(*job);
        return;
    }
    // The last sheet, reverse order, booklets, copies and the end of the job
    // are not written yet: there are no pages.
}

extern "C" void KV_HOOK_CALL DrvSplAbort(KvHandle handle) {
    JobContext *job = JobOf(handle);
    if (!job)
        return;
    ReleaseHeldLock(*job);
    // From here on the spooler's data is dropped and the page calls do nothing.
    job->jobFlags.set(kJobFailed);
}

void RemoveListedFiles(JobContext &, plat::Handle) {
    // No index lists files yet.
}
