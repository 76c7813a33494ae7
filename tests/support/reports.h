// The codes a job reported: the fourth token of each start of the message
// program that a ProgramRecorder (ops_override.h) recorded, in order; "?"
// for a start with fewer tokens. A job starts the program at the first
// report of each code only and counts the others: CountedReports gives them
// all.
#pragma once

#include "records/job_context.h"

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

} // namespace kvtest
