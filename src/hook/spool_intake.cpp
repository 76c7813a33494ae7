// Everything the driver's rendering side writes into the job arrives here.
#include "diagnostic_modes.h"
#include "job_handle.h"
#include "kvspool/hooks.h"

extern "C" int KV_HOOK_CALL DrvSplWritePrinter(KvHandle handle, void *buffer, uint32_t count,
                                               uint32_t *written) {
    JobContext *job = JobOf(handle);
    if (!job || !written || (!buffer && count > 0))
        return 0;
    *written = 0;
    if (job->jobFlags.has(kCaptureMode))
        return CaptureSpoolData(*job, buffer, count, *written);
    // Settings records and page data are not taken in yet: accepted and dropped.
    *written = count;
    return 1;
}
