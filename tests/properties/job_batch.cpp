/*
 * Plays generated jobs through the DrvSpl hook calls, one after the other or all at once on
 * threads, and gathers per job the printer's bytes, the files left and the reports shown. A Batch
 * builds one Place per job up front, and runOne plays a job in its Place with a printer of its
 * own. The log and the recorded program starts are shared by the whole process, so alone and
 * together note their lengths before a run, and attachReports later splits what was added by ini
 * name. The Spooler must exist before a Batch and outlive it, since the Batch keeps a reference.
 */
#include "job_batch.h"

#include "../modules/spy_jobcon.h"
#include "file_bytes.h"
#include "host_printer.h"
#include "kvspool/hooks.h"
#include "spool_bytes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace proptest {

namespace {

// How long the reports of a run may take to be shown: a program start
// costs a process (under Wine a slow one).
constexpr std::chrono::seconds kReportTime{30};
// How long one job may take when all run at once.
constexpr uint32_t kJobMilliseconds = 300000;

// The value is padded to eight hex digits, so 0x1f gives "kvform-0000001f.kvr". The name depends
// on the form value alone and the directory is shared, so jobs that run together need different
// values to keep their replays apart.
std::string ReplayPath(const std::string &dir, uint32_t formValue) {
    char name[32];
    std::snprintf(name, sizeof name, "kvform-%08x.kvr", static_cast<unsigned>(formValue));
    return (std::filesystem::path(dir) / name).string();
}

// Takes the first record with a value other than 0, so records with 0, 5 and 9 give 5. A result of
// 0 means that the job has no form replay: no form module is set up and no replay file is read.
uint32_t FormValue(const Job &job) {
    for (const Step &s : job.steps)
        if (s.kind == Step::Kind::Record && s.fields.formValue != 0)
            return s.fields.formValue;
    return 0;
}

// Place loads the spy for just these two faults, and arm relies on it: what is not a refused
// session is taken to be a refused page.
bool UsesSpy(Fault fault) {
    return fault == Fault::ModuleRefusesSession || fault == Fault::ModuleRefusesPage;
}

// A short write counts as refused: 10 bytes taken of 12 give 0 even if the hook returned 1. The
// result is 1 or 0 so that Play can combine it with the other hook results by &.
int Write(KvHandle job, const std::string &bytes) {
    uint32_t written = 0;
    const int ok = DrvSplWritePrinter(job, const_cast<char *>(bytes.data()),
                                      static_cast<uint32_t>(bytes.size()), &written);
    return ok == 1 && written == bytes.size() ? 1 : 0;
}

std::string Text(const std::vector<uint8_t> &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The job's steps and its ending through the hook operations; the calls
// refused go into refused.
void Play(KvHandle handle, const kvtest::DriverDir &driver, const Job &job,
          std::vector<std::string> &refused) {
    // A refused step does not end the job. The later steps and the ending are still played, so
    // refused can hold several entries.
    for (size_t i = 0; i < job.steps.size(); ++i) {
        const Step &s = job.steps[i];
        switch (s.kind) {
        case Step::Kind::Record:
            if (Write(handle, Text(MakeRecord(driver, s).bytes())) != 1)
                refused.push_back("record " + s.tag);
            break;
        case Step::Kind::Page: {
            const uint32_t flags = s.blank ? jobtest::kPageBlank : jobtest::kPageContent;
            // The results are joined with &= rather than &&, so a 0 sticks but the calls after it
            // are still made, and a page whose write failed is still ended.
            int ok = DrvSplStartPage(handle);
            ok &= Write(handle, kvtest::PageData(s.label, flags, s.dataBytes));
            // Only the last step can leave its page open, and only if the job asks for it: of
            // three steps, that is the one at index 2.
            if (!job.openPage || i + 1 < job.steps.size())
                ok &= DrvSplEndPage(handle);
            if (ok != 1)
                refused.push_back("page " + s.label);
            break;
        }
        case Step::Kind::Direct: {
            int ok = DrvSplStartPage(handle);
            // The marker carries the byte count and goes out before the data. With a count of 0 it
            // is the only write of the page.
            ok &= Write(handle, Text(jobtest::Marker(s.dataBytes)));
            if (s.dataBytes > 0)
                ok &= Write(handle, DirectBytes(s));
            ok &= DrvSplEndPage(handle);
            if (ok != 1)
                refused.push_back("direct " + s.label);
            break;
        }
        }
    }
    // With any other ending neither call is made, and the job goes straight to the DrvSplClose in
    // runOne.
    if (job.ending == Ending::Document)
        DrvSplEndDoc(handle);
    else if (job.ending == Ending::Abort)
        DrvSplAbort(handle);
}

// Errors go into ec instead of being thrown, so a directory that cannot be read gives an empty
// list. The names are sorted because directory iteration has no fixed order.
std::vector<std::string> FilesIn(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The member order matters: formDir_ must exist before formEnv_ takes its path, and the recorder
// must be in place before the seam is laid over it.
Spooler::Spooler()
    : formEnv_("KVFORM_DIR", formDir_.path()), starts_(kvtest::ProgramRecorder::Mode::Forward) {
    // above the recorder, so that it tells the sides of a job apart
    seam_ = std::make_unique<plat::fault::Scope>();
    plat::fault::setClockDivisor(50);
}

// The seam lies on top of the recorder, so it comes off first, before the members are destroyed.
Spooler::~Spooler() {
    seam_.reset();
}

// What one job keeps for the life of the batch, used again by each run of that job. It cannot be
// copied because its destructor frees the spy module.
struct Batch::Place {
    Place(const Spooler &spooler, const std::string &iniName, const Job &job, uint32_t id)
        : driver(spooler.root(), iniName), ini(iniName), jobId(id) {
        // The temp directory belongs to this job alone, which lets runOne put down what it finds
        // there to this job.
        spooler.registry().setString(key.key(), "TempFilePath", temp.path());
        switch (job.fault) {
        case Fault::ModuleMissing:
            driver.setValue("JobConModule", kvtest::moduleFileName("missing"));
            break;
        case Fault::ModuleWithoutEntries:
            driver.addModule("JobConModule", "testmod");
            break;
        case Fault::ModuleRefusesSession:
        case Fault::ModuleRefusesPage:
            driver.addModule("JobConModule", "spy_jobcon");
            break;
        default:
            driver.addStandIn("JobConModule", "kvjobcon");
            break;
        }
        driver.addModule("SplResourceModule", "spy_resources");
        if (FormValue(job) != 0)
            driver.addStandIn("Form3Module", "kvform");
#ifdef KV_MSGPROG_PATH
        driver.addFile("DispMsgModule", KV_MSGPROG_PATH);
#endif
        // For the other faults spy stays null, which is how arm and runOne tell that no spy is in
        // use.
        if (!UsesSpy(job.fault))
            return;
        // the job loads the same file: this is the copy it configures
        const std::string path = driver.file(kvtest::moduleFileName("spy_jobcon"));
        spy = plat::backendOps().loadLibrary(path.c_str());
        if (!spy)
            throw std::runtime_error("cannot load the spy job control module");
        reset = reinterpret_cast<SpyJobconResetFunction>(
            plat::backendOps().getProcAddressByName(spy, "SpyJobconReset"));
        configure = reinterpret_cast<SpyJobconConfigureFunction>(
            plat::backendOps().getProcAddressByName(spy, "SpyJobconConfigure"));
        if (!reset || !configure)
            throw std::runtime_error("the spy module lacks its accessors");
    }
    // The body runs before the members are destroyed, so the module is unloaded while its driver
    // directory still exists. Windows would not delete the file of a loaded module.
    ~Place() {
        if (spy)
            plat::backendOps().freeLibrary(spy);
    }
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;

    // The spy's failure for the job, before each run of it.
    void arm(const Job &job) {
        if (!spy)
            return;
        reset();
        SpyJobconConfig config{};
        // One trigger is set and the other keeps its default: a refused page with faultAt 2 sets
        // failPageAt to 2 and leaves failOpenAt alone.
        if (job.fault == Fault::ModuleRefusesSession)
            config.failOpenAt = job.faultAt;
        else
            config.failPageAt = job.faultAt;
        configure(&config);
    }

    kvtest::DriverKey key;
    kvtest::TempDir temp;
    kvtest::DriverDir driver;
    std::string ini;
    uint32_t jobId;
    plat::Module spy = nullptr;
    SpyJobconResetFunction reset = nullptr;
    SpyJobconConfigureFunction configure = nullptr;
};

// The jobs are copied, and places_[i] always belongs to jobs_[i]. The batch number in the ini name
// keeps batches under the same driver root apart: job 2 of batch 7 gets "b7j2.ini" and id 102.
Batch::Batch(Spooler &spooler, uint64_t batch, const std::vector<Job> &jobs)
    : spooler_(spooler), jobs_(jobs) {
    for (size_t i = 0; i < jobs_.size(); ++i) {
        const std::string ini = std::string("b")
                                    .append(std::to_string(batch))
                                    .append("j")
                                    .append(std::to_string(i))
                                    .append(".ini");
        places_.push_back(
            std::make_unique<Place>(spooler_, ini, jobs_[i], 100 + static_cast<uint32_t>(i)));
    }
}

// Defined here because the unique_ptr members can only destroy a Place where that type is
// complete.
Batch::~Batch() = default;

const std::string &Batch::iniName(size_t job) const {
    return places_[job]->ini;
}

// Runs on the caller's thread for alone and on a thread of its own for together, so it writes only
// to its own Place, its local printer and its own replay file. Reports are left out here;
// attachReports adds them once the run has ended.
JobRun Batch::runOne(size_t index) {
    Place &place = *places_[index];
    const Job &job = jobs_[index];
    place.arm(job);
    kvtest::HostPrinter printer;
    printer.setPrinter("KV Test Printer", place.key.driverName().c_str(), "one of many");
    if (job.fault == Fault::PrinterFails)
        printer.failAfterBytes(job.faultAt);

    JobRun run;
    Outcome &o = run.outcome;
    // A null handle means that the job did not start. Playing and closing are skipped then, but
    // the files and the output are still collected.
    const KvHandle handle = DrvSplStartDoc(printer.handle(), place.jobId);
    o.started = handle != nullptr;
    if (handle) {
        Play(handle, place.driver, job, o.refused);
        DrvSplClose(handle);
    }
    // Listed only after DrvSplClose, so that files the job removes while closing do not count as
    // left behind.
    o.leftFiles = FilesIn(place.temp.path());
    for (const std::string &name : o.leftFiles)
        run.leftKinds.push_back(kvtest::SpoolFileKind(kvtest::ReadFile(place.temp.file(name))));
    run.output = printer.output();
    if (!place.spy)
        o.frames = jobtest::Frames(run.output);
    if (const uint32_t value = FormValue(job); value != 0) {
        const std::string path = ReplayPath(spooler_.formDir(), value);
        run.replay = kvtest::ReadFile(path);
        std::error_code ec;
        // Removed after reading, so that a second run of the same job cannot pick up the replay of
        // the first. The ec overload keeps a missing file from throwing.
        std::filesystem::remove(path, ec);
    }
    return run;
}

// Must be called after the runs have ended, as starts made later would be missed. The entry
// runs[r] belongs to job number jobs[r]. With shown 3, started 5 and 7 starts by now, it waits for
// 3 + 2 = 5 log lines or until kReportTime is over.
void Batch::attachReports(std::vector<JobRun *> runs, const std::vector<size_t> &jobs, size_t shown,
                          size_t started) {
    const kvtest::ProgramRecorder::Starts starts = kvtest::ProgramRecorder::starts();
    const std::vector<plat::fault::Side> sides = kvtest::ProgramRecorder::sides();
    const std::vector<kvtest::MessageLog::Line> lines =
        spooler_.log().waitFor(shown + (starts.size() - started), kReportTime);
    for (size_t r = 0; r < runs.size(); ++r) {
        const std::string &ini = iniName(jobs[r]);
        JobRun &run = *runs[r];
        uint32_t made = 0;
        for (size_t i = started; i < starts.size(); ++i) {
            // The last argument of a start names the ini file. The empty test comes first because
            // back() on an empty list is undefined.
            if (starts[i].empty() || starts[i].back() != ini)
                continue;
            ++made;
            run.reportSides.push_back(sides[i] == plat::fault::Side::Output ? "output" : "spooler");
        }
        for (size_t i = shown; i < lines.size(); ++i)
            if (lines[i].ini == ini)
                run.outcome.reports.push_back(lines[i].code);
        const auto seen = static_cast<uint32_t>(run.outcome.reports.size());
        // The counts are unsigned, so the comparison keeps the difference from wrapping: 2 made
        // and 1 seen give 1, while 1 made and 2 seen give 0.
        run.unshown = made > seen ? made - seen : 0;
    }
}

std::vector<JobRun> Batch::alone() {
    std::vector<JobRun> runs(jobs_.size());
    for (size_t i = 0; i < jobs_.size(); ++i) {
        // The marks are taken anew for each job, after the wait for the reports of the job before.
        const size_t shown = spooler_.log().lines().size();
        const size_t started = kvtest::ProgramRecorder::starts().size();
        runs[i] = runOne(i);
        attachReports({&runs[i]}, {i}, shown, started);
    }
    return runs;
}

namespace {

struct Task {
    std::function<JobRun()> body;
    // the jobs start together, once every thread is there
    std::atomic<size_t> *waiting;
    JobRun run;
};

// Each thread counts itself off and then yields until the counter is 0. With three tasks it goes
// 3, 2, 1, 0, and the third arrival lets all of them go.
uint32_t KV_STDCALL RunTask(void *argument) {
    auto &task = *static_cast<Task *>(argument);
    for (task.waiting->fetch_sub(1); task.waiting->load() > 0;)
        std::this_thread::yield();
    task.run = task.body();
    return 0;
}

} // namespace

// When a wait runs out, hung becomes true and the result is empty. Otherwise hung is false and the
// runs come back in job order.
std::vector<JobRun> Batch::together(bool *hung) {
    *hung = false;
    const size_t shown = spooler_.log().lines().size();
    const size_t started = kvtest::ProgramRecorder::starts().size();
    // The counter and the tasks live on the heap so that they can outlast this call if a thread
    // still uses them. The vector must not grow once threads hold pointers to its elements.
    auto waiting = std::make_unique<std::atomic<size_t>>(jobs_.size());
    auto tasks = std::make_unique<std::vector<Task>>(jobs_.size());
    for (size_t i = 0; i < jobs_.size(); ++i) {
        (*tasks)[i].body = [this, i] { return runOne(i); };
        (*tasks)[i].waiting = waiting.get();
    }
    // the spooler's threads, started past the seam so that they count as the
    // spooler side
    const plat::PlatformOps &backend = plat::backendOps();
    std::vector<plat::Handle> threads;
    for (Task &task : *tasks) {
        uint32_t id = 0;
        plat::Handle thread = backend.createThread(RunTask, &task, &id);
        if (!thread)
            throw std::runtime_error("cannot start a spooler thread");
        threads.push_back(thread);
    }
    for (plat::Handle thread : threads) {
        // The limit holds for each wait, and the waits follow one another, so three stuck jobs can
        // take 900 seconds in all. The handle of a thread that did not end stays open.
        if (backend.waitForSingleObject(thread, kJobMilliseconds) != plat::kWaitObject0)
            *hung = true;
        else
            backend.closeHandle(thread);
    }
    if (*hung) {
        // a job still runs in its place: nothing of the batch may go
        (void)waiting.release();
        (void)tasks.release();
        // This leaves null pointers in places_, so neither another run nor iniName may be called
        // on this batch afterwards.
        for (auto &place : places_)
            (void)place.release();
        return {};
    }
    std::vector<JobRun> runs(jobs_.size());
    std::vector<JobRun *> targets;
    std::vector<size_t> indexes;
    for (size_t i = 0; i < jobs_.size(); ++i) {
        // Each thread has ended by now, so its run can be moved out. The vector runs has its full
        // size from the start, which keeps the pointers in targets valid.
        runs[i] = std::move((*tasks)[i].run);
        targets.push_back(&runs[i]);
        indexes.push_back(i);
    }
    attachReports(targets, indexes, shown, started);
    return runs;
}

} // namespace proptest
