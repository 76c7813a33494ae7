// Plays the print spooler and the driver's rendering side for one job
// description: the exported hook operations of a loaded library, called in the order a
// spooler calls them, with the records and page data the description gives.
#pragma once

#include "hook_library.h"
#include "host_printer.h"
#include "job_description.h"
#include "scratch.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
    // Called once the document has ended (DrvSplEndDoc returned), before
    // DrvSplClose removes what the job still owns.
    std::function<void()> beforeClose;
    // Called just before DrvSplEndDoc, which may remove files the job holds
    // until then (the pages of a reverse-order job).
    std::function<void()> beforeEndDoc;
};

struct RunProgress {
    uint32_t page = 0; // page being spooled (from 1), 0 before the first
    uint32_t pages = 0;
    uint64_t spooledBytes = 0;
};

struct RunResult {
    bool started = false;      // DrvSplStartDoc gave a job
    bool aborted = false;      // by the description, or stopped at a page the library refused
    uint32_t pagesSpooled = 0; // page starts and ends that both succeeded
    uint64_t spooledBytes = 0;
    std::vector<std::string> problems; // "job.job:7: DrvSplEndPage failed"
    // How often the job reported each code (503, 504, 505, 508), as the job
    // counted them just before its close: it starts the message program only
    // at a code's first report. Empty when it reported nothing, or when the
    // library's job record is not laid out as the command's own build knows it.
    std::map<uint32_t, uint32_t> reportCounts;
    uint32_t programsStarted = 0; // message programs the job started, likewise
};

// The names a temp directory holds for one prefix (GetTempFileNameA: 1 to FFFF).
constexpr uint32_t kTempNameSpace = 0xFFFF;

// Sends the spool files of a job run on the command's own registry into
// dir: its driver's "TempFilePath", and $TMPDIR (set while tmpdir lives)
// for a job whose driver has no name, which falls back on the system temp
// path, the process's own directory in $TMPDIR. Returns the directory the
// job's spool files go into.
std::string SendSpoolFilesTo(const JobDescription &job, const std::string &dir,
                             std::unique_ptr<EnvironmentScope> &tmpdir);

// Runs the job to its close. A job that would need more temp files alive
// at once than the temp-name space holds (its pages in reverse order or an
// unsigned booklet all stay until the document ends, a signature's until it
// is full) is refused with ToolError before it starts. progress, when given, is called now and then
// on the calling thread.
RunResult RunJob(const JobDescription &job, const RunOptions &options, HostPrinter &printer,
                 const std::function<void(const RunProgress &)> &progress = {});

} // namespace kvtool
