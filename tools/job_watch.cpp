/*
 * Collects what a job shows from outside: the child programs it started, the lines they logged and
 * the frames in its printer output. A JobWatch changes state of the whole process, namely an
 * environment variable and the subreaper setting, so it has to exist before the job starts its
 * programs. finish() then collects the ended children before it reads the log. FrameCounter works
 * apart from that: feed() consumes bytes as a small state machine and hands each full head to
 * frameHead(), which decides how the payload after it is treated.
 */
#include "job_watch.h"

#include "tool_error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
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
    // Thrown before anything is changed; the destructor does not run for this object, so the
    // living watch keeps its flag and settings.
    if (active)
        throw ToolError("a job is watched already");
    active = true;
    // Copied into a string before setenv below, which may invalidate the pointer getenv gave.
    if (const char *previous = std::getenv(kLogVariable)) {
        hadLog_ = true;
        previousLog_ = previous;
    }
    setenv(kLogVariable, log_.c_str(), 1);
    // the programs' intermediate parents end at once: the programs become ours
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

JobWatch::~JobWatch() {
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    // hadLog_ tells a variable that was set but empty from one that was absent, which must be
    // removed again.
    if (hadLog_)
        setenv(kLogVariable, previousLog_.c_str(), 1);
    else
        unsetenv(kLogVariable);
    active = false;
}

JobReports JobWatch::finish() {
    JobReports result;
    // A second call gives an empty result; reading again would append the same lines to the
    // previous log twice.
    if (finished_)
        return result;
    finished_ = true;
    // Every child the command has now is a program the job started.
    auto deadline = std::chrono::steady_clock::now() + kProgramWait;
    for (;;) {
        int status = 0;
        // A positive result is a collected child, 0 means children exist but none has ended, and a
        // negative one ends the loop unless a signal interrupted the call.
        pid_t ended = waitpid(-1, &status, WNOHANG);
        if (ended > 0) {
            ++result.programs;
            continue;
        }
        if (ended < 0 && errno == EINTR)
            continue;
        if (ended < 0) // no child left
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // still running: counted, not waited for any longer
            while (waitpid(-1, &status, WNOHANG) > 0)
                ++result.programs;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream log(log_);
    std::ofstream copy;
    // The redirection kept these lines from the log the caller had named, so they are appended
    // there, including lines that do not parse as reports.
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
