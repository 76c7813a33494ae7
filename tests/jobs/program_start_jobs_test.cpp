// Program starts while other jobs of the process print: a job that fails
// starts the real message program, and no other job sees its files held by
// the start. A fork of the spooler process would copy every job's
// descriptors, and a copy keeps its open's share locks until it is closed.
//
// Every job here has a host printer, a driver key, a temp directory and a
// driver ini of its own (the ini's name is the token the message program
// logs, so the log tells who reported); reports are started for real.
#if !defined(_WIN32) && defined(KV_MSGPROG_PATH)

#include "driver_dir.h"
#include "fault.h"
#include "host_printer.h"
#include "kvspool/hooks.h"
#include "registry_root.h"
#include "scoped_env.h"
#include "settings_block.h"
#include "spooler_threads.h"
#include "temp_dir.h"
#include "whole_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using jobtest::kPageBlank;
using jobtest::kPageContent;
using jobtest::Lines;
using jobtest::Record;

// ---- a program start held between its fork and its exec --------------------

// The first fork after arm() stops in its child until release(). The flags
// live in a shared page and the handler is registered before any other
// initializer runs, so that the forks of a spawner (a fork of this process,
// made as the backend is loaded) stop as well.
struct HoldFlags {
    std::atomic<int> armed{0};
    std::atomic<int> forked{0};
    std::atomic<int> released{0};
};

HoldFlags *gHold = nullptr;

void HoldForkedChild() {
    HoldFlags *hold = gHold;
    if (!hold || hold->armed.load() == 0)
        return;
    int first = 0;
    if (!hold->forked.compare_exchange_strong(first, 1))
        return;                                                     // a later fork goes on
    for (int i = 0; i < 30000 && hold->released.load() == 0; ++i) { // 30 s at most
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

__attribute__((constructor(101))) void InstallHold() {
    void *page =
        mmap(nullptr, sizeof(HoldFlags), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return;
    gHold = new (page) HoldFlags;
    pthread_atfork(nullptr, nullptr, HoldForkedChild);
}

class HeldStart {
public:
    HeldStart() {
        gHold->forked = 0;
        gHold->released = 0;
        gHold->armed = 1;
    }
    ~HeldStart() {
        release();
        gHold->armed = 0;
    }
    HeldStart(const HeldStart &) = delete;
    HeldStart &operator=(const HeldStart &) = delete;

    bool forked() const { return gHold->forked.load() != 0; }
    void release() { gHold->released = 1; }
};

// ---- jobs of their own, side by side ------------------------------------------

// How a job goes wrong, if it does.
enum class Fault { None, NoJobControlModule, NoResourceModule };

// What the jobs share: one registry and one driver directory, with a driver
// key and an ini file per job, and the message program's log.
class Spooler {
public:
    Spooler() {
        driver.addStandIn("JobConModule", "kvjobcon");
        driver.addModule("SplResourceModule", "spy_resources");
        const fs::path program(KV_MSGPROG_PATH);
        fs::copy_file(program, driver.file(program.filename().string()),
                      fs::copy_options::overwrite_existing);
        jobcon_ = fs::path(kvtest::standInModulePath("kvjobcon")).filename().string();
        // set once the backend runs: the programs see the environment of the start
        log_ = std::make_unique<kvtest::ScopedEnv>("KVMSGPROG_LOG", logPath());
        seam_ = std::make_unique<plat::fault::Scope>();
        plat::fault::setClockDivisor(50);
    }

    // The ini file <name>.ini beside the modules, naming a missing module
    // for the fault.
    std::string ini(const std::string &name, Fault fault) const {
        const std::string path = driver.file(name + ".ini");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "[User Mode Printer Driver Information]\n"
            << "JobConModule=" << (fault == Fault::NoJobControlModule ? "missing.so" : jobcon_)
            << "\n"
            << "SplResourceModule="
            << (fault == Fault::NoResourceModule ? "missing.so"
                                                 : kvtest::moduleFileName("spy_resources"))
            << "\n"
            << "DispMsgModule=" << fs::path(KV_MSGPROG_PATH).filename().string() << "\n";
        return path;
    }

    std::string logPath() const { return scratch.file("messages.log"); }
    Lines messages() const { return kvtest::readLines(logPath()); }
    // The message program's lines that name the ini file.
    Lines reportsOf(const std::string &iniName) const {
        Lines mine;
        for (const std::string &line : messages())
            if (line.find(", " + iniName + "): ") != std::string::npos)
                mine.push_back(line);
        return mine;
    }

    kvtest::RegistryRoot registry;
    kvtest::DriverDir driver;
    kvtest::TempDir scratch;

private:
    std::string jobcon_;
    std::unique_ptr<kvtest::ScopedEnv> log_;
    std::unique_ptr<plat::fault::Scope> seam_;
};

struct Layout {
    const char *name;
    void (*settings)(Record &);
    std::string pages; // lower case: a blank page
};

const std::vector<Layout> &Layouts() {
    static const std::vector<Layout> layouts = {
        {"1-up", [](Record &) {}, "ABCD"},
        {"2-up", [](Record &r) { r.layout(1); }, "ABCDE"},
        {"reverse", [](Record &r) { r.reverse(); }, "ABCD"},
        {"booklet", [](Record &r) { r.booklet(2); }, "ABCDEFG"},
        {"copies", [](Record &r) { r.systemCopies(2); }, "ABC"},
        {"blank skip", [](Record &r) { r.blankPageTest(); }, "AbCd"},
    };
    return layouts;
}

// A job without its job control module reports for every page: with one
// page it reports twice, as a job without its resource module does.
const Layout kOnePage = {"one page", [](Record &) {}, "A"};

// One job on its own printer, driver key, temp directory and ini file.
class Job {
public:
    Job(Spooler &spooler, const std::string &name, const Layout &layout, Fault fault = Fault::None)
        : spooler_(spooler), name_(name), layout_(layout), fault_(fault) {
        const std::string driverName = spooler.registry.driverName() + "-" + name;
        spooler.registry.setString("SOFTWARE\\KORVA\\PRINTER\\" + driverName, "TempFilePath",
                                   temp_.path());
        printer_.setPrinter("KV Test Printer", driverName.c_str(), "program starts");
        iniPath_ = spooler.ini(name, fault);
    }

    const std::string &name() const { return name_; }
    std::string iniName() const { return name_ + ".ini"; }
    bool fails() const { return fault_ != Fault::None; }

    // DrvSplStartDoc, the settings and every page but the last.
    bool begin(uint32_t jobId) {
        printer_.clearOutput();
        handle_ = DrvSplStartDoc(printer_.handle(), jobId);
        if (!handle_)
            return false;
        Record settings(spooler_.driver, "S1");
        kvtest::SettingsEditor(settings.block()).driverIni(iniPath_);
        layout_.settings(settings);
        bool ok = write(settings.bytes());
        for (size_t i = 0; i + 1 < layout_.pages.size(); ++i)
            ok &= page(layout_.pages[i]);
        return ok;
    }

    // The last page, the document end and the close; the printer output.
    std::string finish() {
        if (!handle_)
            return "<no job>";
        bool ok = page(layout_.pages.back());
        DrvSplEndDoc(handle_);
        DrvSplClose(handle_);
        handle_ = nullptr;
        return ok ? printer_.output() : "<refused> " + printer_.output();
    }

    std::string run(uint32_t jobId) {
        begin(jobId);
        return finish();
    }

    std::vector<std::string> leftFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(temp_.path(), ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    bool write(const std::vector<uint8_t> &bytes) {
        uint32_t written = 0;
        return DrvSplWritePrinter(handle_, const_cast<uint8_t *>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size()), &written) != 0;
    }

    bool page(char label) {
        const uint32_t flags = label >= 'a' && label <= 'z' ? kPageBlank : kPageContent;
        std::string data = std::string(1, label) + "#" + std::string(300, '.');
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>(flags >> (8 * i));
        bool ok = DrvSplStartPage(handle_) != 0;
        ok &= write(std::vector<uint8_t>(data.begin(), data.end()));
        ok &= DrvSplEndPage(handle_) != 0;
        return ok;
    }

    Spooler &spooler_;
    std::string name_;
    const Layout &layout_;
    Fault fault_;
    kvtest::TempDir temp_;
    kvtest::HostPrinter printer_;
    std::string iniPath_;
    KvHandle handle_ = nullptr;
};

struct Running {
    Job *job;
    uint32_t jobId;
    std::string output;
};

uint32_t KV_STDCALL RunOnThread(void *argument) {
    auto &running = *static_cast<Running *>(argument);
    running.output = running.job->run(running.jobId);
    return 0;
}

// Waits (in real time) until the message program has logged count lines for
// the ini file.
bool ReportsLogged(const Spooler &spooler, const std::string &iniName, size_t count) {
    for (int i = 0; i < 1000; ++i) {
        if (spooler.reportsOf(iniName).size() >= count)
            return true;
        plat::backendOps().sleep(10);
    }
    return false;
}

// Job B is in the middle of its document (settings taken, pages listed and
// their files closed, waiting for its output thread) when job A fails and
// starts the message program, and that start is held between its fork and
// its exec. B then runs to its end: it prints as it does alone, reports
// nothing and leaves nothing behind. A fork of this process would hold a
// copy of B's descriptors all the while.
TEST(ProgramStart, AHeldStartKeepsNoFileOfAnotherJob) {
    Spooler spooler;
    const Layout &reverse = Layouts()[2];
    Job b(spooler, "held-b", reverse);
    Job a(spooler, "held-a", Layouts()[0], Fault::NoJobControlModule);
    const std::string alone = b.run(21); // the backend is in use from here on
    ASSERT_EQ(b.leftFiles(), std::vector<std::string>{});
    ASSERT_EQ(spooler.reportsOf(b.iniName()), Lines{});

    HeldStart hold;
    ASSERT_TRUE(b.begin(21));
    Running failing{&a, 23, {}};
    uint32_t threadId = 0;
    plat::Handle thread = plat::backendOps().createThread(RunOnThread, &failing, &threadId);
    ASSERT_NE(thread, nullptr);
    const bool held = jobtest::Eventually([&] { return hold.forked(); });
    const std::string output = b.finish();
    const std::vector<std::string> left = b.leftFiles();
    hold.release();
    EXPECT_EQ(plat::backendOps().waitForSingleObject(thread, 60000), plat::kWaitObject0);
    plat::backendOps().closeHandle(thread);

    ASSERT_TRUE(held) << "job A started no program";
    EXPECT_EQ(output, alone);
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(spooler.reportsOf(b.iniName()), Lines{});
    EXPECT_TRUE(ReportsLogged(spooler, a.iniName(), 1)) << "job A's report was not shown";
    EXPECT_EQ(a.leftFiles(), std::vector<std::string>{});
}

// Sixteen jobs at once, four of which fail and start the real message
// program a few times each while the others open, delete and print: every
// other job prints as it does alone, reports nothing and leaves nothing.
TEST(ProgramStart, FailingJobsReportWhileOthersPrintAsAlone) {
    Spooler spooler;
    constexpr uint32_t kJobs = 16;
    std::vector<std::unique_ptr<Job>> jobs;
    for (uint32_t i = 0; i < kJobs; ++i) {
        const Fault fault = i % 4 != 3   ? Fault::None
                            : i % 8 == 3 ? Fault::NoJobControlModule
                                         : Fault::NoResourceModule;
        const Layout &layout = fault == Fault::None ? Layouts()[i % Layouts().size()]
                               : fault == Fault::NoJobControlModule ? kOnePage
                                                                    : Layouts()[0];
        jobs.push_back(std::make_unique<Job>(spooler, "job" + std::to_string(i), layout, fault));
    }
    std::vector<std::string> alone;
    for (uint32_t i = 0; i < kJobs; ++i)
        alone.push_back(jobs[i]->fails() ? std::string() : jobs[i]->run(100 + i));

    std::vector<Running> running;
    for (uint32_t i = 0; i < kJobs; ++i)
        running.push_back({jobs[i].get(), 100 + i, {}});
    kvtest::RunOnSpoolerThreads(running, RunOnThread);

    for (uint32_t i = 0; i < kJobs; ++i) {
        const Job &job = *jobs[i];
        SCOPED_TRACE(job.name());
        EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
        if (job.fails()) {
            EXPECT_TRUE(ReportsLogged(spooler, job.iniName(), 1)) << "no report shown";
            continue;
        }
        EXPECT_FALSE(alone[i].empty());
        EXPECT_EQ(running[i].output, alone[i]);
        EXPECT_EQ(spooler.reportsOf(job.iniName()), Lines{});
    }
}

} // namespace

#endif
