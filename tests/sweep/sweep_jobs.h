// The jobs the fault sweep and the load tests run: one of each layout and
// mode a job can take, driven through the exported hook operations as the
// spooler drives them. Every hook call's result is recorded; a failed call
// does not stop the job, so later calls meet whatever state it left.
#pragma once

#include "scoped_env.h"
#include "thread_pace.h"
#include "whole_job.h"

#include <memory>
#include <string>
#include <vector>

namespace sweep {

// What a job arranges before its start, kept until it has closed; the pace
// is made before the job, and goes after it.
struct JobSetup {
    std::vector<std::unique_ptr<kvtest::ScopedEnv>> env;
    std::unique_ptr<ThreadPace> pace;
};

// Stale spool files a job's clean-up finds in its temp directory (the
// clean-up job seeds them): a fault at the start may leave them for the next
// day's clean-up.
inline bool IsSeededStaleFile(const std::string &name) {
    return name.rfind("DSPFFF", 0) == 0;
}

struct JobKind {
    const char *name;
    // Runs the job after start() and before close(); returns the hook results.
    std::vector<int> (*run)(jobtest::WholeJob &job);
    // The job is aborted: how much it prints depends on where the abort
    // finds the output thread.
    bool aborts = false;
    // Arranges the job before its start (null: nothing to arrange).
    void (*prepare)(jobtest::WholeJob &job, JobSetup &setup) = nullptr;
    // Report codes of the clean run.
    jobtest::Lines reports = {};
    // The kinds the sweep fails in this job ("*": all; else names separated
    // by blanks): a job that reports in its clean run is there for the
    // report's own calls, its other faults' reports would not stand out.
    const char *swept = "*";
    // The job keeps its output thread in step (ThreadPace): its run calls
    // ThreadPace::CatchUp.
    bool paced = false;
};

// 1-up with a page-level change, 2-up duplex with exchange, booklet with an
// explicit signature, reverse order, system copies, blank skipping, direct
// mode, form replay, abort; a remote overlay with the day's clean-up of
// stale files, a job the spooler cannot describe whose temp directory is
// the Windows directory, a job that reports in its clean run (spooler side
// and output side), and a job whose output thread waits on its event while
// the spooler side is inside a page.
const std::vector<JobKind> &Jobs();

} // namespace sweep
