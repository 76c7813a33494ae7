// Many jobs: 32 at once in one process, each on its own host printer and
// spooler thread, every output as when the job runs alone; and a long run of
// jobs one after another that leaves no descriptor, heap block, memory or
// temp file behind. Under a sanitizer and in the Windows build the long run
// is shorter.
#include "driver_dir.h"
#include "fault.h"
#include "host_printer.h"
#include "kvspool/hooks.h"
#include "ops_override.h"
#include "registry_root.h"
#include "resource_ledger.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "whole_job.h"

#include "fault_sweep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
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

// Atomic because reports can come from several jobs' threads at once. The Spooler constructor sets
// it back to 0, so a test counts its own reports.
std::atomic<int> gReports{0};

int CountReport(const char *const *, uint32_t) {
    ++gReports;
    return 1;
}

// The driver and registry that every job of a test shares, reports counted
// instead of started, and the fast clock.
class Spooler {
public:
    // TempFilePath has to name temp before the first job starts, since tempFiles() counts there.
    // The table is filled before install(), and the seam goes up last; the destructor takes it
    // down first, while reports_ is still in place.
    Spooler() {
        driver.addStandIn("JobConModule", "kvjobcon");
        driver.addModule("SplResourceModule", "spy_resources");
        registry.setString(registry.driverKey(), "TempFilePath", temp.path());
        gReports = 0;
        reports_.table().startProgram = CountReport;
        reports_.install();
        seam_ = std::make_unique<plat::fault::Scope>();
        plat::fault::setClockDivisor(50);
    }
    ~Spooler() { seam_.reset(); }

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
    kvtest::DriverDir driver;

private:
    kvtest::OpsOverride reports_;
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

// One job from DrvSplStartDoc to DrvSplClose on its own printer; its output.
std::string RunJob(Spooler &spooler, const Layout &layout, uint32_t jobId) {
    kvtest::HostPrinter printer;
    printer.setPrinter("KV Test Printer", spooler.registry.driverName().c_str(), "load");
    KvHandle job = DrvSplStartDoc(printer.handle(), jobId);
    if (!job)
        return "<no job>";
    Record settings(spooler.driver, "S1");
    layout.settings(settings);
    std::vector<uint8_t> bytes = settings.bytes();
    uint32_t written = 0;
    // Gathers the hook results: a 0 from the settings, a page start, a write or a page end marks
    // the job as failed, yet the calls go on so that it still gets its end and its close.
    int ok = DrvSplWritePrinter(job, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
    for (char label : layout.pages) {
        const uint32_t flags = label >= 'a' && label <= 'z' ? kPageBlank : kPageContent;
        // The label, a #, 200 dots and the flag word, lowest byte first: 1 + 1 + 200 + 4 = 206
        // bytes.
        std::string data = std::string(1, label) + "#" + std::string(200, '.');
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>(flags >> (8 * i));
        ok &= DrvSplStartPage(job);
        ok &= DrvSplWritePrinter(job, data.data(), static_cast<uint32_t>(data.size()), &written);
        ok &= DrvSplEndPage(job);
    }
    DrvSplEndDoc(job);
    DrvSplClose(job);
    return ok ? printer.output() : "<failed> " + printer.output();
}

// One thread's job and its result. The thread holds a pointer to this element, so the vector must
// not be resized, nor output read, before that thread has been waited for.
struct Concurrent {
    Spooler *spooler;
    const Layout *layout;
    uint32_t jobId;
    std::string output;
};

uint32_t KV_STDCALL RunConcurrent(void *argument) {
    auto &job = *static_cast<Concurrent *>(argument);
    job.output = RunJob(*job.spooler, *job.layout, job.jobId);
    return 0;
}

TEST(Load, ThirtyTwoJobsAtOncePrintAsAlone) {
    Spooler spooler;
    constexpr uint32_t kJobs = 32;
    std::vector<Concurrent> jobs(kJobs);
    for (uint32_t i = 0; i < kJobs; ++i)
        jobs[i] = {&spooler, &Layouts()[i % Layouts().size()], 100 + i, {}};

    // The reference runs end before the first thread starts. They use the same layout and the same
    // job id as the concurrent run, so neither can account for a difference.
    std::vector<std::string> alone;
    for (const Concurrent &job : jobs)
        alone.push_back(RunJob(spooler, *job.layout, job.jobId));

    // the spooler's threads, started past the seam so that they count as the
    // spooler side
    const plat::PlatformOps &backend = plat::backendOps();
    std::vector<plat::Handle> threads;
    for (Concurrent &job : jobs) {
        uint32_t id = 0;
        plat::Handle thread = backend.createThread(RunConcurrent, &job, &id);
        ASSERT_NE(thread, nullptr);
        threads.push_back(thread);
    }
    for (plat::Handle thread : threads) {
        EXPECT_EQ(backend.waitForSingleObject(thread, 120000), plat::kWaitObject0);
        backend.closeHandle(thread);
    }

    for (uint32_t i = 0; i < kJobs; ++i) {
        EXPECT_FALSE(alone[i].empty()) << jobs[i].layout->name;
        EXPECT_EQ(jobs[i].output, alone[i]) << "job " << i << " (" << jobs[i].layout->name << ")";
    }
    EXPECT_EQ(gReports.load(), 0);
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
    // Must not exceed the shorter job count of 100, or the baselines would stay 0. After 20 jobs
    // each of the eight layouts has run at least twice.
    const uint32_t kWarmUp = 20;
    Spooler spooler;
    kvtest::ResourceLedger ledger;
    std::vector<std::string> first(Layouts().size());
    int descriptors = 0;
    size_t heap = 0;
    for (uint32_t i = 0; i < kJobs; ++i) {
        const size_t which = i % Layouts().size();
        const std::string output = RunJob(spooler, Layouts()[which], 7);
        // Jobs 0 to 7 give the reference output of their layouts; job 8 is then compared with job
        // 0, and so on.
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
    // Descriptors must match exactly, while the heap has 64 KiB of slack. Over the 980 jobs after
    // the warm-up of a full run, 67 bytes lost per job make 65660 and fail; 66 make 64680 and
    // pass.
    EXPECT_EQ(sweep::OpenDescriptors(), descriptors);
    // whatever the process keeps for itself settles during the warm-up
    EXPECT_LE(HeapInUse(), heap + 64 * 1024) << "heap in use grew from " << heap;
    EXPECT_EQ(gReports.load(), 0);
}

} // namespace
