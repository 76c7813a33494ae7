// The command's print host: the KvHostPrinter record a job's printer handle
// points to. It answers the printer and job queries from the job description
// and sends every byte that reaches WritePrinter to one sink.
//
// Writes arrive on the job's output thread (and, in direct mode, on the
// spooler's thread); the library serialises them under the job lock, so the
// sink sees one writer at a time. The counters are read by the progress line
// on the spooler's thread.
#pragma once

#include "job_description.h"
#include "job_watch.h"
#include "kvspool/host.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kvtool {

// UTF-8 to UTF-16; a byte that starts no well-formed sequence becomes U+FFFD.
std::u16string Utf16(const std::string &text);

class HostPrinter {
public:
    // out: where the printer's bytes go (null: they are counted and dropped).
    HostPrinter(const JobDescription &job, std::FILE *out);
    HostPrinter(const HostPrinter &) = delete;
    HostPrinter &operator=(const HostPrinter &) = delete;

    KvHostPrinter *record() { return &record_; }

    uint64_t bytesWritten() const { return bytes_.load(std::memory_order_relaxed); }
    // Set when the sink refused bytes; the write then fails towards the library.
    bool writeFailed() const { return failed_.load(); }
    // The frames of the example job control module among the bytes written;
    // read once the job is closed.
    const FrameCounter &frames() const { return frames_; }
    // Keep the numbers of the first `limit` page frames (FrameCounter).
    void keepPageNumbers(uint32_t limit) { frames_.keepPageNumbers(limit); }

private:
    static int getPrinterThunk(void *context, KvPrinterInfo *info);
    static int getJobThunk(void *context, uint32_t jobId, KvJobInfo *info);
    static int writePrinterThunk(void *context, const void *bytes, uint32_t count,
                                 uint32_t *written);

    const uint16_t *text(const std::optional<std::string> &source, std::u16string &store);

    KvHostPrinter record_{};
    std::FILE *out_;
    bool printerAvailable_, jobAvailable_;
    std::optional<std::string> printerName_, driverName_, comment_, jobPrinter_, user_, document_;
    std::u16string printerName16_, driverName16_, comment16_, jobPrinter16_, user16_, document16_;
    uint16_t submitted_[8] = {};
    uint32_t priority_, totalPages_;
    std::atomic<uint64_t> bytes_{0};
    std::atomic<bool> failed_{false};
    FrameCounter frames_;
};

} // namespace kvtool
