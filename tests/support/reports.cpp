#include "reports.h"

#include "config/error_report.h"
#include "ops_override.h"

namespace kvtest {

std::vector<std::string> ReportedCodes() {
    std::vector<std::string> codes;
    for (const auto &tokens : ProgramRecorder::starts())
        codes.push_back(tokens.size() > 3 ? tokens[3] : "?");
    return codes;
}

std::vector<std::string> CountedReports(const JobContext &job) {
    std::vector<std::string> codes;
    uint32_t times[kReportCodeCount] = {};
    if (!JobReportCounts(job, times))
        return codes;
    for (uint32_t slot = 0; slot < kReportCodeCount; ++slot)
        codes.insert(codes.end(), times[slot], std::to_string(kReportCodes[slot]));
    return codes;
}

void ClearReports(JobContext &job) {
    ProgramRecorder::clear();
    for (auto &count : job.reportCounts)
        count.store(0);
    job.reportsStarted.clear(~0u);
    job.reportCountsMark.store(0);
}

} // namespace kvtest
