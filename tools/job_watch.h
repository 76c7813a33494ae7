// What the host of a job sees of it besides its own calls: the reports for
// which the library starts the driver's message program, and the pages that
// come out of the job control module.
//
// The library starts the message programs through spawner processes of its
// own, so they are not the host's children: once the job is over the watch
// waits (a few seconds at most) until the log the example message program
// writes ($KVMSGPROG_LOG) holds a line for each program the job started, as
// the job counted them, and reads it. The pages are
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

    // Once the job is over: waits a little for the programs it started
    // (started, as the job counted them) to log, then gives their reports.
    JobReports finish(uint32_t started);

private:
    std::string log_;
    std::string previousLog_;
    bool hadLog_ = false;
    bool finished_ = false;
};

// Counts the frames of the example job control module in a stream of
// printer output fed in pieces: 'K' 'V' 'J' kind, a 32-bit little-endian
// length, then the payload, which is skipped. On request it also keeps the
// first four data bytes of each page frame (the page number of a job whose
// pages carry only their number), in the order the module was handed them.
class FrameCounter {
public:
    // Keep the numbers of the first `limit` page frames.
    void keepPageNumbers(uint32_t limit) { numberLimit_ = limit; }
    void feed(std::string_view bytes);
    uint32_t frames() const { return frames_; }
    uint32_t pages() const { return pages_; } // page frames: pages with a page file
    const std::vector<uint32_t> &pageNumbers() const { return numbers_; }

private:
    void frameHead();

    uint8_t head_[8] = {};     // the frame head read so far
    uint32_t headBytes_ = 0;   // of it
    uint64_t skipping_ = 0;    // payload bytes still to skip
    uint64_t payloadSeen_ = 0; // of the current payload
    bool numbered_ = false;    // the current payload's number is wanted
    uint8_t number_[4] = {};
    uint32_t frames_ = 0, pages_ = 0;
    uint32_t numberLimit_ = 0;
    std::vector<uint32_t> numbers_;
};

} // namespace kvtool
