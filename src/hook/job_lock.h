// The job lock: held for one scope, or handed from one hook call to the next.
#pragma once

#include "platform.h"
#include "records/job_context.h"

class JobLockScope {
public:
    explicit JobLockScope(plat::CriticalSection *lock) : lock_(lock) {
        if (lock_)
            plat::enterCriticalSection(lock_);
    }
    ~JobLockScope() {
        if (lock_)
            plat::leaveCriticalSection(lock_);
    }
    JobLockScope(const JobLockScope &) = delete;
    JobLockScope &operator=(const JobLockScope &) = delete;

private:
    plat::CriticalSection *lock_;
};

// Leaves the lock that the spooler side kept from an earlier hook call.
inline void ReleaseHeldLock(JobContext &job) {
    if (!job.lockHeld)
        return;
    job.lockHeld = 0;
    if (job.jobLock)
        plat::leaveCriticalSection(job.jobLock);
}
