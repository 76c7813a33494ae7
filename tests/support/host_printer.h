// A print host for tests: owns the KvHostPrinter record that a job's printer
// handle points to, answers the printer and job queries from configurable
// texts, and records every byte written to the printer.
//
// Texts are given in UTF-8 and handed to the library in UTF-16. A null text
// stays null (the spooler may report no text at all). The record's strings
// stay valid until the next set call.
//
// The host may be called from the job's output thread while the test reads
// what was written: the recorded state is guarded by a lock of its own, taken
// from the backend directly so that an installed fault seam never fails or
// counts it.
#pragma once

#include "kvspool/host.h"
#include "platform.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kvtest {

// UTF-8 to UTF-16 (a byte that starts no well-formed sequence becomes U+FFFD).
std::u16string utf16(const std::string &text);
inline const uint16_t *wide(const std::u16string &text) {
    return reinterpret_cast<const uint16_t *>(text.c_str());
}

class HostPrinter {
public:
    // What the job query reports; null texts are reported as null.
    struct Job {
        const char *printerName = "KV Test Printer";
        const char *userName = "tester";
        const char *document = "test document";
        plat::SystemTime submitted = {2024, 3, 2, 5, 12, 34, 56, 789}; // a Tuesday, UTC
        uint32_t priority = 1;
        uint32_t totalPages = 0;
    };

    HostPrinter();
    ~HostPrinter();
    HostPrinter(const HostPrinter &) = delete;
    HostPrinter &operator=(const HostPrinter &) = delete;

    // The printer handle for DrvSplStartDoc and the spooler calls.
    plat::Handle handle() { return &record_; }
    KvHostPrinter *record() { return &record_; }

    void setPrinter(const char *printerName, const char *driverName, const char *comment);
    void setJob(const Job &job);
    // false: the query answers 0 (the spooler cannot describe the printer or job)
    void setPrinterAvailable(bool available) { printerAvailable_ = available; }
    void setJobAvailable(bool available) { jobAvailable_ = available; }

    // Write failures: every write from now on, or the nth write from now
    // (1 = the next one; 0 = none). A failed write takes no bytes.
    void failAllWrites(bool fail) { failAll_ = fail; }
    void failWrite(uint32_t nth);
    // Each write takes at most this many bytes (0 = all it is given).
    void setWriteLimit(uint32_t bytes) { writeLimit_ = bytes; }
    // The printer takes this many bytes in all and fails every write after
    // them: the write that reaches the bound takes its part of it (a short
    // write), so what it took does not depend on how the writes were cut.
    // kNoBound: no bound.
    static constexpr uint64_t kNoBound = ~uint64_t{0};
    void failAfterBytes(uint64_t bytes) { bound_ = bytes; }
    // Appends the bytes to this file instead of keeping them (empty: keep them).
    void recordToFile(const std::string &path);

    // Everything taken so far (not what went to a file).
    std::string output() const;
    void clearOutput();
    uint64_t bytesWritten() const { return bytes_; }
    uint32_t writeCalls() const { return writeCalls_; }
    uint32_t printerQueries() const { return printerQueries_; }
    uint32_t jobQueries() const { return jobQueries_; }
    uint32_t lastJobId() const { return lastJobId_; }

private:
    static int getPrinterThunk(void *context, KvPrinterInfo *info);
    static int getJobThunk(void *context, uint32_t jobId, KvJobInfo *info);
    static int writePrinterThunk(void *context, const void *bytes, uint32_t count,
                                 uint32_t *written);
    int write(const void *bytes, uint32_t count, uint32_t *written);

    KvHostPrinter record_{};
    plat::CriticalSection *lock_ = nullptr;

    bool hasPrinterName_ = false, hasDriverName_ = false, hasComment_ = false;
    std::u16string printerName_, driverName_, comment_;
    bool hasJobPrinter_ = false, hasUser_ = false, hasDocument_ = false;
    std::u16string jobPrinter_, user_, document_;
    Job job_;

    std::atomic<bool> printerAvailable_{true};
    std::atomic<bool> jobAvailable_{true};
    std::atomic<bool> failAll_{false};
    std::atomic<uint32_t> failAt_{0}; // write call number that fails, 0 = none
    std::atomic<uint32_t> writeLimit_{0};
    std::atomic<uint64_t> bound_{kNoBound};
    std::string output_;
    std::string file_;
    std::atomic<uint64_t> bytes_{0};
    std::atomic<uint32_t> writeCalls_{0};
    std::atomic<uint32_t> printerQueries_{0};
    std::atomic<uint32_t> jobQueries_{0};
    std::atomic<uint32_t> lastJobId_{0};
};

} // namespace kvtest
