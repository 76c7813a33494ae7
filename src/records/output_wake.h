// The event on which a job's output thread waits between two looks at the
// first index, at most one poll interval. The spooler side sets it whenever
// it publishes what the thread waits for: a group end, the end-of-job entry
// or the failed bit. A job without one (its creation failed) is looked at on
// the clock alone, and so is one whose setting fails: nothing is lost, the
// thread only looks later.
#pragma once

#include "job_context.h"

inline void WakeOutputThread(const JobContext &job) {
    if (job.outputWake)
        plat::setEvent(job.outputWake);
}

// The failed bit, published: the thread stops at its next look.
inline void MarkJobFailed(JobContext &job) {
    job.jobFlags.set(kJobFailed);
    WakeOutputThread(job);
}
