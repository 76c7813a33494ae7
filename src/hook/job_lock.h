// The job lock: held for one scope, or handed from one hook call to the next.
#pragma once

#include "platform.h"
#include "records/job_context.h"
#include "records/settings_lock.h"

using JobLockScope = LockScope;

// Leaves the lock that the spooler side kept from an earlier hook call.
inline void ReleaseHeldLock(JobContext &job) {
    if (!job.lockHeld)
        return;
    job.lockHeld = 0;
    if (job.jobLock)
        plat::leaveCriticalSection(job.jobLock);
}
