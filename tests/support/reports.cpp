#include "reports.h"

#include "config/error_report.h"
#include "ops_override.h"

#include <thread>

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

namespace {

// "error 505 (KORVA/PrinterDriver, k.ini): a module, ..." (modules/msgprog)
MessageLog::Line Parse(const std::string &text) {
    MessageLog::Line line{"?", "", text};
    const std::string lead = "error ";
    const size_t open = text.find(" (");
    const size_t comma = text.find(", ", open == std::string::npos ? 0 : open);
    const size_t close = text.find("): ", comma == std::string::npos ? 0 : comma);
    if (text.rfind(lead, 0) != 0 || open == std::string::npos || comma == std::string::npos ||
        close == std::string::npos)
        return line;
    line.code = text.substr(lead.size(), open - lead.size());
    line.ini = text.substr(comma + 2, close - comma - 2);
    return line;
}

} // namespace

MessageLog::MessageLog() : path_(dir_.file("shown.log")), env_("KVMSGPROG_LOG", path_) {}

std::vector<MessageLog::Line> MessageLog::lines() const {
    std::vector<Line> lines;
    for (const std::string &text : readLines(path_))
        lines.push_back(Parse(text));
    return lines;
}

std::vector<MessageLog::Line> MessageLog::waitFor(size_t count,
                                                  std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::vector<Line> shown = lines();
    while (shown.size() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        shown = lines();
    }
    return shown;
}

} // namespace kvtest
