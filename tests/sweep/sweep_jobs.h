// The jobs the fault sweep and the load tests run: one of each layout and
// mode a job can take, driven through the exported hook operations as the
// spooler drives them. Every hook call's result is recorded; a failed call
// does not stop the job, so later calls meet whatever state it left.
#pragma once

#include "whole_job.h"

#include <string>
#include <vector>

namespace sweep {

struct JobKind {
    const char *name;
    // Runs the job after start() and before close(); returns the hook results.
    std::vector<int> (*run)(jobtest::WholeJob &job);
    // The job is aborted: how much it prints depends on where the abort
    // finds the output thread.
    bool aborts = false;
};

// 1-up with a page-level change, 2-up duplex with exchange, booklet with an
// explicit signature, reverse order, system copies, blank skipping, direct
// mode, form replay, abort.
const std::vector<JobKind> &Jobs();

} // namespace sweep
