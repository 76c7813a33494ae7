// The two events between a job's spooler side and its output thread.
//
// outputWake: the output thread waits on it between two looks at the first
// index, at most one poll interval. The spooler side sets it whenever it
// publishes what the thread waits for: a group end, the end-of-job entry or
// the failed bit. A job without one (its creation failed) is looked at on
// the clock alone, and so is one whose setting fails: nothing is lost, the
// thread only looks later.
//
// printedWake: a page start waits on it while too many of the job's pages
// wait to print (page_boundaries.cpp); while one waits, the output thread
// sets it whenever it has printed a group, and on its way out. Without it
// the page start looks on the clock.
//
// The page start raises pageStartWaiting before it looks at the thread's
// progress, the thread publishes its progress before it looks at the flag;
// all four in one total order (seq_cst), so that either the page start sees
// the progress or the thread sees the flag and sets the event.
#pragma once

#include "job_context.h"

// The first index has gained a group end or the end of the job: every page
// listed so far stands in a group the thread can print. Only the spooler
// side calls it, right after the append.
inline void WakeOutputThread(JobContext &job) {
    job.publishedPages += job.unpublishedPages;
    job.unpublishedPages = 0;
    job.publishedLength = job.indexLength.load(std::memory_order_relaxed);
    if (job.outputWake)
        plat::setEvent(job.outputWake);
}

// From the output thread, after it has published its progress: a page start
// waiting for the printing looks again.
inline void WakePageStart(const JobContext &job) {
    if (job.pageStartWaiting.load(std::memory_order_seq_cst) && job.printedWake)
        plat::setEvent(job.printedWake.get());
}

// The failed bit, published: the thread stops at its next look. (A page
// start waiting for the printing is woken by the thread as it ends.)
inline void MarkJobFailed(JobContext &job) {
    job.jobFlags.set(kJobFailed);
    if (job.outputWake)
        plat::setEvent(job.outputWake);
}
