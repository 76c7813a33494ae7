#include "job_watch.h"

#include "tool_error.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace kvtool {

namespace {

constexpr const char *kLogVariable = "KVMSGPROG_LOG";
// How long the command waits for message programs still running.
constexpr auto kProgramWait = std::chrono::seconds(5);
constexpr uint8_t kFrameKindPage = 'P';
constexpr size_t kFrameHead = 8;
// where a page frame's payload holds the first four bytes of the page data
constexpr uint64_t kPageNumberAt = 8, kPageNumberEnd = 12;

bool active = false;

uint32_t LoggedLines(const std::string &path) {
    std::ifstream log(path);
    uint32_t lines = 0;
    for (std::string line; std::getline(log, line);)
        ++lines;
    return lines;
}

// "error 505 (KORVA/PrinterDriver, driver.ini): ..." as the example message
// program logs a report; false for any other line.
bool ParseLogLine(const std::string &line, JobReport &report) {
    constexpr std::string_view kStart = "error ";
    if (line.rfind(kStart, 0) != 0)
        return false;
    char *end = nullptr;
    report.code = static_cast<uint32_t>(std::strtoul(line.c_str() + kStart.size(), &end, 10));
    size_t open = line.find(" (");
    size_t close = line.find("): ");
    // Searching backwards from "): " finds the last comma before it, so commas earlier in the line
    // do no harm. In "error 505 (KORVA/PrinterDriver, driver.ini): ..." the two characters ", "
    // are skipped and "driver.ini" remains. The test comma < open also rejects a line whose "): "
    // comes before its " (".
    size_t comma = line.rfind(", ", close);
    if (open == std::string::npos || close == std::string::npos || comma == std::string::npos ||
        comma < open)
        return false;
    report.driverIni = line.substr(comma + 2, close - comma - 2);
    return true;
}

} // namespace

const char *ReportMeaning(uint32_t code) {
    switch (code) {
    case 503:
        return "working memory cannot be obtained";
    case 504:
        return "a temp file cannot be created or written";
    case 505:
        return "a module, entry point, resource, index or thread is not available";
    case 508:
        return "the form module refused the replay file";
    default:
        return "unknown error";
    }
}

JobWatch::JobWatch(const std::string &directory) : log_(directory + "/messages.log") {
    if (active)
        throw ToolError("a job is watched already");
    active = true;
    if (const char *previous = std::getenv(kLogVariable)) {
        hadLog_ = true;
        previousLog_ = previous;
    }
    setenv(kLogVariable, log_.c_str(), 1);
}

JobWatch::~JobWatch() {
    if (hadLog_)
        setenv(kLogVariable, previousLog_.c_str(), 1);
    else
        unsetenv(kLogVariable);
    active = false;
}

JobReports JobWatch::finish(uint32_t started) {
    JobReports result;
    if (finished_)
        return result;
    finished_ = true;
    result.programs = started;
    // A program logs its line as it ends: a log that holds a line for each
    // one started has them all. One that did not log is not waited for
    // past the deadline.
    const auto deadline = std::chrono::steady_clock::now() + kProgramWait;
    while (LoggedLines(log_) < started && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream log(log_);
    std::ofstream copy;
    if (hadLog_ && !previousLog_.empty())
        copy.open(previousLog_, std::ios::app);
    for (std::string line; std::getline(log, line);) {
        if (copy)
            copy << line << '\n';
        JobReport report;
        if (ParseLogLine(line, report))
            result.reports.push_back(report);
    }
    return result;
}

// Runs once the eighth head byte is stored. Length bytes 10 01 00 00 (hex) give 0x110, 272 payload
// bytes to skip; a length of 0 sends feed() straight to the next head. A page frame with under 12
// payload bytes is counted but yields no number, so numbers_ can be shorter than pages_.
void FrameCounter::frameHead() {
    uint32_t length = static_cast<uint32_t>(head_[4] | head_[5] << 8 | head_[6] << 16 |
                                            static_cast<uint32_t>(head_[7]) << 24);
    ++frames_;
    const bool page = head_[3] == kFrameKindPage;
    pages_ += page;
    skipping_ = length;
    payloadSeen_ = 0;
    // a page frame: job id, flag word, then the page data
    numbered_ = page && numbers_.size() < numberLimit_ && length >= kPageNumberEnd;
    headBytes_ = 0;
}

void FrameCounter::feed(std::string_view bytes) {
    static const char kMagic[] = "KVJ";
    while (!bytes.empty()) {
        if (skipping_ > 0) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(skipping_, bytes.size()));
            for (size_t i = 0; numbered_ && i < n; ++i) {
                uint64_t at = payloadSeen_ + i;
                if (at >= kPageNumberAt && at < kPageNumberEnd)
                    number_[at - kPageNumberAt] = static_cast<uint8_t>(bytes[i]);
                // payloadSeen_ carries the position across calls: if a piece ends after 10 payload
                // bytes, bytes 8 and 9 are already stored and the next piece adds 10 and 11, then
                // the number is pushed.
                if (at + 1 == kPageNumberEnd) {
                    numbers_.push_back(
                        static_cast<uint32_t>(number_[0] | number_[1] << 8 | number_[2] << 16 |
                                              static_cast<uint32_t>(number_[3]) << 24));
                    numbered_ = false;
                }
            }
            payloadSeen_ += n;
            skipping_ -= n;
            bytes.remove_prefix(n);
            continue;
        }
        // outside payloads: look for the next frame head, byte by byte
        const char c = bytes.front();
        bytes.remove_prefix(1);
        if (headBytes_ < 3) {
            // A mismatching 'K' counts as a new start, so "KKVJ" is still recognised at its second
            // 'K'.
            headBytes_ = c == kMagic[headBytes_] ? headBytes_ + 1 : (c == kMagic[0] ? 1 : 0);
            if (headBytes_ == 3)
                std::memcpy(head_, kMagic, 3);
            continue;
        }
        head_[headBytes_++] = static_cast<uint8_t>(c);
        if (headBytes_ == kFrameHead)
            frameHead();
    }
}

} // namespace kvtool
