// Plays the print spooler and the driver's rendering side for one job
// description: the exported hook operations of a loaded library, called in the order a
// spooler calls them, with the records and page data the description gives.
#pragma once

#include "hook_library.h"
#include "host_printer.h"
#include "job_description.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvtool {

struct RunOptions {
    // The library whose hook operations play the job.
    const HookLibrary *library = nullptr;
    // Put into every settings record whose description leaves the path open;
    // its directory is the printer-driver directory of the run, which a path
    // the description gives must lie in (else RunJob throws ToolError).
    std::string driverIni;
    // Pages carry only their number and flags: what the ordering needs,
    // without the description's data (used to read the sheets back).
    bool pageNumbersOnly = false;
};

struct RunProgress {
    uint32_t page = 0; // page being spooled (from 1), 0 before the first
    uint32_t pages = 0;
    uint64_t spooledBytes = 0;
};

struct RunResult {
    bool started = false; // DrvSplStartDoc gave a job
    bool aborted = false;
    uint32_t pagesSpooled = 0; // page starts and ends that both succeeded
    uint64_t spooledBytes = 0;
    std::vector<std::string> problems; // "job.job:7: DrvSplEndPage failed"
};

// Runs the job to its close. progress, when given, is called now and then
// on the calling thread.
RunResult RunJob(const JobDescription &job, const RunOptions &options, HostPrinter &printer,
                 const std::function<void(const RunProgress &)> &progress = {});

} // namespace kvtool
