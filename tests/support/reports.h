// The codes a job reported: the fourth token of each start of the message
// program that a ProgramRecorder (ops_override.h) recorded, in order; "?"
// for a start with fewer tokens. A job starts the program at the first
// report of each code only and counts the others: CountedReports gives them
// all.
//
// And what the real message program (modules/msgprog) showed: a MessageLog
// names a file of its own in $KVMSGPROG_LOG for its life, and reads back the
// line the program appends for each report, with the code and the name of
// the driver ini the report came from. Set up before any job runs: the
// environment is not changed while other threads may read it.
#pragma once

#include "records/job_context.h"
#include "scoped_env.h"
#include "temp_dir.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kvtest {

std::vector<std::string> ReportedCodes();

// The codes the job reported, each as often as it counted it, in the order
// 503, 504, 505, 508.
std::vector<std::string> CountedReports(const JobContext &job);

// Forgets the starts recorded so far and what the job has reported, so that
// its next report of any code starts the program again: for tests that run
// one case after another on one job, each case as a job of its own would.
void ClearReports(JobContext &job);

class MessageLog {
public:
    struct Line {
        std::string code; // "?" for a line the program did not make from a report
        std::string ini;  // the ini file's name, as the last token gave it
        std::string text; // the whole line
    };

    MessageLog();

    const std::string &path() const { return path_; }
    // The lines shown so far.
    std::vector<Line> lines() const;
    // The lines, once at least count of them are there or the time is up
    // (the programs run on their own: a report is shown some time after the
    // start).
    std::vector<Line> waitFor(size_t count, std::chrono::milliseconds timeout) const;

private:
    TempDir dir_;
    std::string path_;
    ScopedEnv env_;
};

} // namespace kvtest
