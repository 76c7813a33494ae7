// Many jobs: 32 at once in one process, each on its own host printer and
// spooler thread but all of one driver, one driver key and one temp
// directory, some of them failing and starting the real message program
// while the others print: every output as when the job runs alone, no
// report but the failing jobs'; and a long run of jobs one after another
// that leaves no descriptor, heap block, memory or temp file behind. Under a
// sanitizer and in the Windows build the long run is shorter.
#include "driver_dir.h"
#include "fault.h"
#include "host_printer.h"
#include "kvspool/hooks.h"
#include "ops_override.h"
#include "registry_root.h"
#include "reports.h"
#include "resource_ledger.h"
#include "scoped_env.h"
#include "spool_bytes.h"
#include "spooler_threads.h"
#include "temp_dir.h"
#include "whole_job.h"

#include "fault_sweep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using jobtest::kPageBlank;
using jobtest::kPageContent;
using jobtest::Record;

// In the Windows build the answer is fixed. Elsewhere the first character of the variable decides:
// unset, empty or starting with 0 means the full run, so "1" shortens it and "0" does not.
bool ShortRun() {
#ifdef _WIN32
    return true;
#else
    const char *sample = std::getenv("KVSPOOL_SANITIZER_RUN");
    return sample != nullptr && *sample != '\0' && *sample != '0';
#endif
}

// The driver and registry that every job of a test shares, a second driver
// whose job control module is missing, reports started for real (and
// passed through a recorder, which tells how many to wait for), and the
// fast clock.
class Spooler {
public:
    Spooler() {
        driver.addStandIn("JobConModule", "kvjobcon");
        broken.setValue("JobConModule", kvtest::moduleFileName("missing"));
        for (kvtest::DriverDir *d : {&driver, &broken}) {
            d->addModule("SplResourceModule", "spy_resources");
#ifdef KV_MSGPROG_PATH
            d->addFile("DispMsgModule", KV_MSGPROG_PATH);
#endif
        }
        registry.setString(registry.driverKey(), "TempFilePath", temp.path());
        seam_ = std::make_unique<plat::fault::Scope>();
        plat::fault::setClockDivisor(50);
    }
    ~Spooler() {
        seam_.reset();
    }

    // The codes the message program showed for each ini file name, once it
    // has shown every report started so far.
    std::map<std::string, std::vector<std::string>> reports() const {
        std::map<std::string, std::vector<std::string>> codes;
        for (const kvtest::MessageLog::Line &line :
             log.waitFor(kvtest::ProgramRecorder::starts().size(), std::chrono::seconds(30)))
            codes[line.ini].push_back(line.code);
        return codes;
    }

    // The error code keeps a failing directory from throwing out of the test: a failure ends the
    // loop with the count so far, 0 when the directory cannot be opened.
    size_t tempFiles() const {
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(temp.path(), ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    }

    kvtest::RegistryRoot registry;
    kvtest::TempDir temp;
    kvtest::DriverRootDir root;
    kvtest::DriverDir driver{root, "load.ini"};
    kvtest::DriverDir broken{root, "broken.ini"};
    kvtest::MessageLog log;

private:
    kvtest::ProgramRecorder starts_{kvtest::ProgramRecorder::Mode::Forward};
    std::unique_ptr<plat::fault::Scope> seam_;
};

struct Layout {
    const char *name;
    std::function<void(Record &)> settings;
    std::string pages; // lower case: a blank page
};

// Built at the first call and constant from then on, so the pointers kept in Concurrent stay valid
// and the threads can read the list together.
const std::vector<Layout> &Layouts() {
    static const std::vector<Layout> layouts = {
        {"1-up", [](Record &) {}, "ABC"},
        {"2-up", [](Record &r) { r.layout(1); }, "ABC"},
        {"4-up", [](Record &r) { r.layout(3); }, "ABCDE"},
        {"duplex exchange",
         [](Record &r) { r.duplex().word(DocSettings::kModelId, jobtest::kModelExchange); },
         "ABCDE"},
        {"booklet", [](Record &r) { r.booklet(2); }, "ABCDEFGHI"},
        {"reverse", [](Record &r) { r.reverse().layout(1); }, "ABC"},
        {"copies", [](Record &r) { r.systemCopies(2); }, "AB"},
        {"blank skip", [](Record &r) { r.blankPageTest(); }, "AbCd"},
    };
    return layouts;
}

// One job from DrvSplStartDoc to DrvSplClose on its own printer, its
// settings naming the driver's ini; its output.
std::string RunJob(Spooler &spooler, const kvtest::DriverDir &driver, const Layout &layout,
                   uint32_t jobId) {
    kvtest::HostPrinter printer;
    printer.setPrinter("KV Test Printer", spooler.registry.driverName().c_str(), "load");
    KvHandle job = DrvSplStartDoc(printer.handle(), jobId);
    if (!job)
        return "<no job>";
    Record settings(driver, "S1");
    layout.settings(settings);
    std::vector<uint8_t> bytes = settings.bytes();
    uint32_t written = 0;
    int ok = DrvSplWritePrinter(job, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
    for (char label : layout.pages) {
        const uint32_t flags = label >= 'a' && label <= 'z' ? kPageBlank : kPageContent;
        std::string data = kvtest::PageData(std::string(1, label), flags, 202);
        ok &= DrvSplStartPage(job);
        ok &= DrvSplWritePrinter(job, data.data(), static_cast<uint32_t>(data.size()), &written);
        ok &= DrvSplEndPage(job);
    }
    DrvSplEndDoc(job);
    DrvSplClose(job);
    return ok ? printer.output() : "<failed> " + printer.output();
}

// What RunJob's output says, in short: whether a hook call failed, and the
// frames (the bytes hold a whole settings block).
std::string Shown(const std::string &output) {
    return (output.rfind("<failed>", 0) == 0 ? "(a hook call failed) " : "") +
           ::testing::PrintToString(jobtest::Frames(output));
}

struct Concurrent {
    Spooler *spooler;
    const kvtest::DriverDir *driver;
    const Layout *layout;
    uint32_t jobId;
    std::string output;
};

uint32_t KV_STDCALL RunConcurrent(void *argument) {
    auto &job = *static_cast<Concurrent *>(argument);
    job.output = RunJob(*job.spooler, *job.driver, *job.layout, job.jobId);
    return 0;
}

TEST(Load, ThirtyTwoJobsAtOncePrintAsAlone) {
    Spooler spooler;
    constexpr uint32_t kJobs = 32;
    std::vector<Concurrent> jobs(kJobs);
    // one job in eight cannot load its job control module: it reports at
    // every page while the others print
    for (uint32_t i = 0; i < kJobs; ++i)
        jobs[i] = {&spooler,
                   i % 8 == 3 ? &spooler.broken : &spooler.driver,
                   &Layouts()[i % Layouts().size()],
                   100 + i,
                   {}};

    std::vector<std::string> alone;
    for (const Concurrent &job : jobs)
        alone.push_back(RunJob(spooler, *job.driver, *job.layout, job.jobId));
    std::map<std::string, std::vector<std::string>> aloneReports = spooler.reports();
    ASSERT_FALSE(aloneReports["broken.ini"].empty());
    EXPECT_EQ(aloneReports["load.ini"], std::vector<std::string>{});

    kvtest::RunOnSpoolerThreads(jobs, RunConcurrent);

    for (uint32_t i = 0; i < kJobs; ++i) {
        EXPECT_FALSE(alone[i].empty()) << jobs[i].layout->name;
        EXPECT_TRUE(jobs[i].output == alone[i])
            << "job " << i << " (" << jobs[i].layout->name << "): printed " << Shown(jobs[i].output)
            << ", alone " << Shown(alone[i]);
    }
    // the reports of both runs: those of the failing jobs twice, nothing else
    std::map<std::string, std::vector<std::string>> reports = spooler.reports();
    EXPECT_EQ(reports["load.ini"], std::vector<std::string>{});
    const std::vector<std::string> once = aloneReports["broken.ini"];
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(reports["broken.ini"], twice);
    EXPECT_EQ(spooler.tempFiles(), 0u);
}

// Bytes in use as glibc's allocator counts them; elsewhere 0, which leaves the heap comparison at
// the end with nothing to find.
size_t HeapInUse() {
#if defined(__GLIBC__)
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

TEST(Load, AThousandJobsInARowLeaveNothingBehind) {
    const uint32_t kJobs = ShortRun() ? 100 : 1000;
    const uint32_t kWarmUp = 20;
    Spooler spooler;
    kvtest::ResourceLedger ledger;
    std::vector<std::string> first(Layouts().size());
    int descriptors = 0;
    size_t heap = 0;
    for (uint32_t i = 0; i < kJobs; ++i) {
        const size_t which = i % Layouts().size();
        const std::string output = RunJob(spooler, spooler.driver, Layouts()[which], 7);
        if (first[which].empty())
            first[which] = output;
        ASSERT_EQ(output, first[which]) << "job " << i;
        ASSERT_EQ(ledger.blocks(), 0) << "job " << i;
        ASSERT_EQ(ledger.files(), 0) << "job " << i;
        ASSERT_EQ(ledger.locks(), 0) << "job " << i;
        ASSERT_EQ(spooler.tempFiles(), 0u) << "job " << i;
        if (i + 1 == kWarmUp) {
            descriptors = sweep::OpenDescriptors();
            heap = HeapInUse();
        }
    }
    EXPECT_EQ(sweep::OpenDescriptors(), descriptors);
    // whatever the process keeps for itself settles during the warm-up
    EXPECT_LE(HeapInUse(), heap + 64 * 1024) << "heap in use grew from " << heap;
    EXPECT_EQ(kvtest::ProgramRecorder::starts().size(), 0u);
}

} // namespace
