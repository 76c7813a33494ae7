// What the host of a job sees of it besides its own calls: the reports for
// which the library starts the driver's message program, and the pages that
// come out of the job control module.
//
// The library runs in the host's process, so the message programs it starts
// are the host's descendants: while a watch lives the command is their
// subreaper, waits for them once the job is over and reads what the example
// message program wrote into the log it names ($KVMSGPROG_LOG). The pages are
// counted from the frames of the example job control module in the printer
// output (a FrameCounter the print host feeds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvtool {

struct JobReport {
    uint32_t code = 0;     // 503, 504, 505, 508
    std::string driverIni; // the ini file name the command line carries
};

// The meaning of a report code, as the example message program shows it.
const char *ReportMeaning(uint32_t code);

struct JobReports {
    std::vector<JobReport> reports; // as the message programs logged them
    uint32_t programs = 0;          // message programs the job started
};

class JobWatch {
public:
    // One watch at a time; the job runs while it lives. The message
    // program's log goes into directory.
    explicit JobWatch(const std::string &directory);
    ~JobWatch();
    JobWatch(const JobWatch &) = delete;
    JobWatch &operator=(const JobWatch &) = delete;

    // Once the job is closed: waits a little for the programs it started,
    // then gives their reports.
    JobReports finish();

private:
    std::string log_;
    std::string previousLog_;
    bool hadLog_ = false;
    bool finished_ = false;
};

// Counts the frames of the example job control module in a stream of
// printer output fed in pieces: 'K' 'V' 'J' kind, a 32-bit little-endian
// length, then the payload, which is skipped.
class FrameCounter {
public:
    void feed(std::string_view bytes);
    uint32_t frames() const { return frames_; }
    uint32_t pages() const { return pages_; } // page frames: pages with a page file

private:
    std::string pending_;   // bytes outside payloads not yet decided
    uint64_t skipping_ = 0; // payload bytes still to skip
    uint32_t frames_ = 0, pages_ = 0;
};

} // namespace kvtool
