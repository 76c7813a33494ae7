// Generated jobs run the way a print spooler runs them: many at once in one
// process, each from DrvSplStartDoc to DrvSplClose on a spooler thread of
// its own, with its own host printer, its own driver key (and so its own
// "TempFilePath" temp directory) and its own driver directory under the
// process's one driver root, whose ini file has a name of its own. Reports
// start the real message program (modules/msgprog): the last token of the
// line it shows names the ini file, and so the job that reported.
//
//   proptest::Spooler spooler;            // once: the environment is set up here
//   proptest::Batch batch(spooler, 7, jobs);
//   std::vector<proptest::JobRun> alone = batch.alone();
//   bool hung = false;
//   std::vector<proptest::JobRun> together = batch.together(&hung);
//
// A test double stands in only for what a test cannot have: the spooler's
// printer (kvtest::HostPrinter), the registry (a store of the test's own on
// POSIX) and, for the jobs whose module fails on purpose, the spy job
// control module. The program starts go to the real program; a recorder
// passes each through and notes which side of which job made it, so that the
// test knows how many reports to wait for.
#pragma once

#include "driver_dir.h"
#include "fault.h"
#include "job_check.h"
#include "ops_override.h"
#include "registry_root.h"
#include "reports.h"
#include "scoped_env.h"
#include "temp_dir.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace proptest {

// What one run of a job left behind.
struct JobRun {
    // the frames of the printer output (none for the spy module's), the hook
    // calls refused, the codes the message program showed for this job, the
    // files left in its temp directory
    Outcome outcome;
    std::string output;                 // the printer's bytes
    std::string replay;                 // the replay file's bytes (form replay)
    std::vector<std::string> leftKinds; // what each left file is (SpoolFileKind)
    Lines reportSides;                  // "spooler" or "output", for each report started
    uint32_t unshown = 0;               // reports started that the program never showed
};

// What every job of the process shares, set up before any job runs: the
// driver root, the registry, the message program's log, the form module's
// directory, the program-start recorder and the fault seam with its fast
// clock.
class Spooler {
public:
    Spooler();
    ~Spooler();
    Spooler(const Spooler &) = delete;
    Spooler &operator=(const Spooler &) = delete;

    const kvtest::DriverRootDir &root() const { return root_; }
    const kvtest::RegistryRoot &registry() const { return registry_; }
    const kvtest::MessageLog &log() const { return log_; }
    // Where the stand-in form module keeps its replay files.
    const std::string &formDir() const { return formDir_.path(); }

private:
    kvtest::RegistryRoot registry_;
    kvtest::DriverRootDir root_;
    kvtest::MessageLog log_;
    kvtest::TempDir formDir_;
    kvtest::ScopedEnv formEnv_;
    kvtest::ProgramRecorder starts_;
    std::unique_ptr<plat::fault::Scope> seam_;
};

class Batch {
public:
    // Every job gets its place: ini file "b<batch>j<index>.ini", job id 100 + index.
    Batch(Spooler &spooler, uint64_t batch, const std::vector<Job> &jobs);
    ~Batch();
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    // Each job alone, one after the other, its reports waited for.
    std::vector<JobRun> alone();
    // All jobs at once; false in hung when a job did not end in time (its
    // place is then kept until the process ends).
    std::vector<JobRun> together(bool *hung);

    const std::string &iniName(size_t job) const;

private:
    struct Place;
    JobRun runOne(size_t job);
    // Gives each run its reports: the lines the program showed since the
    // marks, once every start recorded since has been shown.
    void attachReports(std::vector<JobRun *> runs, const std::vector<size_t> &jobs, size_t shown,
                       size_t started);

    Spooler &spooler_;
    std::vector<Job> jobs_;
    std::vector<std::unique_ptr<Place>> places_;
};

} // namespace proptest
