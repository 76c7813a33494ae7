// A job as the output thread sees it, built by hand: a driver directory whose
// ini file names the spy job control module and the test resource module, a
// temp directory with settings files, page files and the first index, a host
// printer that records what reaches it, and a recorder of error reports.
// The fault seam is installed with a fast clock, so the thread's polls cost
// little; a test may arm rules on it before the thread starts.
//
//   OutputJob job;
//   auto s1 = job.settings("S1");
//   job.append(Index().page(job.page(s1)).endGroup().endJob());
//   job.run();
//   EXPECT_EQ(job.log(), (Lines{"1 tag=S1 ...", "4 ...", "2 session=1"}));
#pragma once

#include "bare_job.h"
#include "driver_dir.h"
#include "fault.h"
#include "host_printer.h"
#include "ops_override.h"
#include "records/job_context.h"
#include "temp_dir.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {

using Lines = std::vector<std::string>;

// Index bytes, entry by entry.
class Index {
public:
    Index &page(const std::string &name) { return named(0x01, name); }
    Index &blank() { return named(0x01, ""); }
    Index &skipped(const std::string &name) { return named(0x06, name); }
    Index &settings(const std::string &name) { return named(0xFC, name); }
    Index &endGroup() { return byte(0xFF); }
    Index &endJob() { return byte(0xFE); }
    Index &repeat(uint32_t count);
    Index &byte(uint8_t b) {
        bytes_.push_back(b);
        return *this;
    }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    Index &named(uint8_t type, const std::string &name);
    std::vector<uint8_t> bytes_;
};

// What goes into a page file's header.
struct PageContent {
    uint32_t headerFlags = 0;
    uint32_t overlaySwitch = 0;
    std::string data = "page data";
};

class OutputJob {
public:
    OutputJob();
    ~OutputJob();
    OutputJob(const OutputJob &) = delete;
    OutputJob &operator=(const OutputJob &) = delete;

    JobContext &context() { return *job_; }
    HostPrinter &printer() { return printer_; }
    DriverDir &driver() { return driver_; }

    // A settings file whose block carries tag at byte 1280 and the copy count;
    // size is the number of block bytes written behind the signature. Its
    // record holds the job's switches as they are now, as the spooler side
    // notes them.
    std::string settings(const std::string &tag, int16_t copies = 1,
                         uint32_t size = kDocSettingsSize);
    // The same file without a record: one that this job's spooler side never
    // wrote.
    std::string unnotedSettings(const std::string &tag, int16_t copies = 1,
                                uint32_t size = kDocSettingsSize);
    // A page file naming settingsName in its header; returns its bare name.
    std::string page(const std::string &settingsName, const PageContent &content = {});
    // A file of raw bytes in the temp directory; returns its bare name.
    std::string rawFile(const std::string &bytes);

    // Appends index bytes as the spooler side does, publishing them.
    void append(const Index &index);

    // Loads the job control module through LoadJobControlModule and resets
    // the spy, when the module is the spy. 0 when the loading failed.
    int load();
    // Starts the output thread (loading the module first if not done) and
    // waits for its end.
    void run();
    void start();
    void join();
    bool running() const { return thread_ != nullptr; }

    // The spy's record, one entry per call, with the temp directory left out
    // of page paths.
    Lines log();
    uint32_t calls(uint32_t ordinal);
    // Runs fn(context) at the start of each page call, on the output thread.
    void onPage(void (*fn)(uint32_t call, void *context), void *context);
    void failPageAt(uint32_t nth);
    void failOpenAt(uint32_t nth);

    // The codes of the error reports made, in order.
    std::vector<std::string> reports() const;
    bool exists(const std::string &name) const;
    std::string path(const std::string &name) const { return temp_.file(name); }
    std::string read(const std::string &name) const;

private:
    struct Spy;

    // the printer first: on Windows its spooler routing goes in before any
    // table of the test
    HostPrinter printer_;
    ProgramRecorder recorder_;
    plat::fault::Scope seam_;
    DriverDir driver_;
    TempDir temp_;
    BareJob job_{temp_.path(), BareJob::Lock::Made};
    std::unique_ptr<Spy> spy_;
    bool loaded_ = false;
    plat::Handle thread_ = nullptr;
};

// The job footer exactly as the banner writes it.
std::string JobFooter();
// The start of the job header.
std::string JobHeaderStart();

inline bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}
inline bool StartsWith(const std::string &text, const std::string &start) {
    return text.compare(0, start.size(), start) == 0;
}

// Waits (in real time) until pred holds or about two seconds have passed.
bool WaitFor(bool (*pred)(void *), void *context);

} // namespace kvtest
