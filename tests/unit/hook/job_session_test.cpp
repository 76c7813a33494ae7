// A job's start and close through the exported hook operations.
#include "fault.h"
#include "job_fixture.h"
#include "kvspool/hooks.h"
#include "ops_override.h"
#include "records/page_header.h"
#include "resource_ledger.h"

#include "spool/spool_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include "win32/messagebox.h"
#endif

namespace {

using plat::fault::Kind;
using plat::fault::Rule;
using plat::fault::Side;

// Checks the hook table that KvEnable fills, then runs jobs through start, end of document, abort
// and close. A JobFixture supplies the printer, registry and temp directory for a start and gives
// access to the JobContext, whose flags, lock, file handles and names the calls share. Tests that
// change registry values or arm faults first build the fixture with Start::Later. The ledger
// measures failed starts and a plain cycle, while the close tests put files or threads into the
// context by hand and see what is left.
TEST(HookTable, KvEnableFillsEverySlotAtItsIndex) {
    struct Slot {
        uint32_t index;
        KvHookProc operation;
    };
    const Slot expected[] = {
        {0, reinterpret_cast<KvHookProc>(&DrvSplAbort)},
        {1, reinterpret_cast<KvHookProc>(&DrvSplClose)},
        {2, reinterpret_cast<KvHookProc>(&DrvSplEndDoc)},
        {3, reinterpret_cast<KvHookProc>(&DrvSplEndPage)},
        {4, reinterpret_cast<KvHookProc>(&DrvSplStartDoc)},
        {5, reinterpret_cast<KvHookProc>(&DrvSplStartPage)},
        {6, reinterpret_cast<KvHookProc>(&DrvSplWritePrinter)},
    };
    // One element more than KV_SLOT_COUNT and all null at first, so a write just past the last
    // slot turns up in table[KV_SLOT_COUNT] and does not run off the array.
    KvHookProc table[KV_SLOT_COUNT + 1] = {};
    EXPECT_EQ(KvEnable(table), 1);
    for (const Slot &slot : expected)
        EXPECT_EQ(table[slot.index], slot.operation) << "slot " << slot.index;
    EXPECT_EQ(table[KV_SLOT_COUNT], nullptr) << "nothing beyond the seven slots";
    // a caller without a table gets nothing written, and a refusal
    EXPECT_EQ(KvEnable(nullptr), 0);
}

TEST(JobSession, NullHandlesAreRefusedOrIgnored) {
    uint32_t written = 5;
    char byte = 0;
    EXPECT_EQ(DrvSplWritePrinter(nullptr, &byte, 1, &written), 0);
    EXPECT_EQ(DrvSplStartPage(nullptr), 0);
    EXPECT_EQ(DrvSplEndPage(nullptr), 0);
    DrvSplEndDoc(nullptr);
    DrvSplAbort(nullptr);
    DrvSplClose(nullptr);
}

TEST(JobSession, StartPreparesTheContext) {
    kvtest::JobFixture fixture;
    ASSERT_TRUE(fixture.started());
    JobContext &job = fixture.context();

    EXPECT_EQ(job.printerHandle, fixture.printer().handle());
    EXPECT_EQ(job.jobId, fixture.jobId());
    EXPECT_NE(job.jobLock, nullptr);
    EXPECT_EQ(job.lockHeld, 0u);
    EXPECT_EQ(job.jobFlags.load(), 0u);
    EXPECT_EQ(job.jobFlags2.load(), 0u);
    EXPECT_EQ(job.captureFile, nullptr);
    EXPECT_EQ(std::string(job.tempDir), fixture.dir().path());
    EXPECT_EQ(std::string(job.driverKey), fixture.registry().driverKey());
    EXPECT_EQ(std::memcmp(job.pageHeaderTemplate, kSpoolFileSignature, kSpoolSignatureSize), 0);
    for (uint32_t i = kSpoolSignatureSize; i < kPageHeaderSize; ++i)
        ASSERT_EQ(job.pageHeaderTemplate[i], 0) << "header byte " << i;
    EXPECT_EQ(job.pagesPerSheet.load(), 0u);
    EXPECT_EQ(job.sectionPages, 0u);
}

TEST(JobSession, WholeCycleLeavesNoFileAndNoLeak) {
    // The start is put off so that the ledger is created between the fixture and the job: what the
    // fixture took when built lies before the measured span, and an imbalance belongs to start,
    // EndDoc or close.
    kvtest::JobFixture fixture(kvtest::JobFixture::Start::Later);
    {
        kvtest::ResourceLedger ledger;
        ASSERT_NE(fixture.start(), nullptr);
        DrvSplEndDoc(fixture.handle());
        fixture.close();
        EXPECT_TRUE(ledger.balanced()) << "blocks " << ledger.blocks() << ", locks "
                                       << ledger.locks() << ", files " << ledger.files();
    }
    EXPECT_TRUE(fixture.files().empty());
}

// Every way the start can fail gives back what it took and leaves no file.
struct StartFailure {
    const char *name;
    Rule rules[2];
    uint32_t ruleCount;
    uint32_t clue;       // "KVCLUE" before the start (0: not set)
    const char *capture; // "KVCLUEFILE" below a directory of the test's, or null
    bool messageBox;
};

class StartFailures : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartFailures, ReturnNullAndReleaseEverything) {
    const StartFailure &c = GetParam();
    kvtest::JobFixture fixture(kvtest::JobFixture::Start::Later);
    kvtest::TempDir elsewhere;
    const std::string capturePath = c.capture ? elsewhere.file(c.capture) : std::string();
    if (c.clue)
        fixture.registry().setDword(kvtest::RegistryRoot::captureKey(), "KVCLUE", c.clue);
    if (c.capture)
        fixture.registry().setString(kvtest::RegistryRoot::captureKey(), "KVCLUEFILE", capturePath);
    {
        kvtest::ResourceLedger ledger;
        plat::fault::Scope seam;
        if (c.ruleCount)
            plat::fault::arm(c.rules, c.ruleCount);
        EXPECT_EQ(fixture.start(), nullptr);
        EXPECT_EQ(plat::fault::calls(Kind::MessageBox), c.messageBox ? 1u : 0u);
        EXPECT_TRUE(ledger.balanced()) << "blocks " << ledger.blocks() << ", locks "
                                       << ledger.locks() << ", files " << ledger.files();
    }
    EXPECT_TRUE(fixture.files().empty());
    if (c.capture) {
        std::error_code ec; // a name too long for the file system is not there either
        EXPECT_FALSE(std::filesystem::exists(capturePath, ec));
    }
    if (c.clue) {
        // The value stored was 1 and the third argument is 9, so the expected 0 cannot be met by a
        // request left in place or by that 9.
        EXPECT_EQ(fixture.registry().dword(kvtest::RegistryRoot::captureKey(), "KVCLUE", 9), 0u)
            << "the capture request is consumed even when its file cannot be made";
    }
}

#ifdef _WIN32
// A spooler has no interactive desktop: a start without any temp directory
// says so without a box that would wait for a person nobody sees.
std::vector<std::string> shown;
uint32_t NoPath(uint32_t, char *) {
    return 0;
}
uint32_t NoDirectory(char *, uint32_t) {
    return 0;
}

TEST(JobSession, NoTempDirectoryNeverWaitsWithoutADesktop) {
    // The lambdas capture nothing and record into the namespace-scope list. Each output puts its
    // own kind before the text, so the comparison at the end tells a box from console or debug
    // output. The console entry returns false, and the expected list has the debug line following
    // it.
    plat::win32::MessageServices services = {
        [] { return false; },
        [](const char *text, const char *) { shown.push_back(std::string("box ") + text); },
        [](const char *text, const char *) {
            shown.push_back(std::string("console ") + text);
            return false;
        },
        [](const char *line) { shown.push_back(std::string("debug ") + line); }};
    shown.clear();
    const plat::win32::MessageServices *previous = plat::win32::installMessageServices(&services);
    kvtest::JobFixture fixture(kvtest::JobFixture::Start::Later);
    {
        kvtest::OpsOverride override;
        override.table().getTempPath = NoPath;
        override.table().getWindowsDirectory = NoDirectory;
        override.install();
        EXPECT_EQ(fixture.start(), nullptr);
    }
    // Has to happen before the test returns: the installed pointer refers to services, a local of
    // this function.
    plat::win32::installMessageServices(previous);
    EXPECT_EQ(shown,
              (std::vector<std::string>{"console Fatal Error", "debug KORVA: Fatal Error\n"}));
}
#endif

constexpr uint32_t kEvery = plat::fault::kEveryCall;
// Longer than the 255 characters that common file systems allow for one name. The case table keeps
// only the c_str() pointer, so the string has to outlive the cases.
const std::string kLongName(300, 'c');

// File creations before the capture file's: on Windows the two temp
// directory probes (the system temp path, the registry's directory) are
// files made and deleted on close.
#ifdef _WIN32
constexpr uint32_t kProbeCreates = 2;
#else
// The capture case fails creation kProbeCreates + 1: the third on Windows, the first elsewhere. If
// the start comes to create another file earlier, this count has to grow, or the rule hits the
// wrong file.
constexpr uint32_t kProbeCreates = 0;
#endif

// The third member of a rule picks the call that fails: 1 the first, 2 the second, kEvery all of
// them. NoJobLock and NoSettingsLock thus differ only in that number, and in the second case the
// start already has a lock that it must give back. NoTempDirectoryAtAll needs two rules, since the
// Windows directory stands in when the temp path gives nothing.
INSTANTIATE_TEST_SUITE_P(
    JobSession, StartFailures,
    ::testing::Values(
        StartFailure{"NoMemoryForTheContext",
                     {{Kind::Alloc, Side::Any, 1, plat::kErrorNotEnoughMemory}},
                     1,
                     0,
                     nullptr,
                     false},
        StartFailure{"NoJobLock",
                     {{Kind::Lock, Side::Any, 1, plat::kErrorNotEnoughMemory}},
                     1,
                     0,
                     nullptr,
                     false},
        StartFailure{"NoSettingsLock",
                     {{Kind::Lock, Side::Any, 2, plat::kErrorNotEnoughMemory}},
                     1,
                     0,
                     nullptr,
                     false},
        // no system temp path and no Windows directory
        StartFailure{"NoTempDirectoryAtAll",
                     {{Kind::TempPath, Side::Any, kEvery, plat::kErrorPathNotFound},
                      {Kind::SystemDir, Side::Any, kEvery, plat::kErrorPathNotFound}},
                     2,
                     0,
                     nullptr,
                     true},
        StartFailure{"CaptureFileInAMissingDirectory", {}, 0, 1, "missing/capture.bin", false},
        StartFailure{"CaptureFileNotCreatable",
                     {{Kind::FileCreate, Side::Any, kProbeCreates + 1, plat::kErrorAccessDenied}},
                     1,
                     1,
                     "capture.bin",
                     false},
        StartFailure{"CapturePathTooLong", {}, 0, 1, kLongName.c_str(), false}),
    [](const ::testing::TestParamInfo<StartFailure> &info) { return info.param.name; });

// Files the job still names are removed at close, through the one deletion
// that keep-files mode turns off.
class CloseRelease : public ::testing::TestWithParam<bool> {};

TEST_P(CloseRelease, DeletesWhatTheJobStillNamesUnlessFilesAreKept) {
    const bool keepFiles = GetParam();
    kvtest::JobFixture fixture(kvtest::JobFixture::Start::Later);
    if (keepFiles)
        fixture.registry().setDword(kvtest::RegistryRoot::captureKey(), "KVCLUE", 2);
    ASSERT_NE(fixture.start(), nullptr);
    JobContext &job = fixture.context();
    EXPECT_EQ(job.jobFlags.has(kKeepFilesMode), keepFiles);

    // Writes the full path into the context's own buffer, because close finds the files by the
    // names kept there. Ownership is registered before the file is created, and kShareNone lets
    // the reopening below notice a handle that was left open.
    auto open = [&fixture](const char *name, char *path) {
        std::string full = fixture.dir().file(name);
        std::strcpy(path, full.c_str());
        // made as the job makes its files: the job owns them
        OwnSpoolFile(fixture.context(), path);
        return plat::createFile(path, plat::kGenericRead | plat::kGenericWrite, plat::kShareNone,
                                nullptr, plat::kCreateAlways, plat::kFileAttributeTemporary);
    };
    job.pageFile = open("DSPA.tmp", job.pageFileName);
    job.indexFile = open("DSPB.tmp", job.indexFileName);
    job.index2File = open("DSPC.tmp", job.index2FileName);
    // Here the handle is closed at once and only the path stays in the job, so close has to delete
    // this file by name, with no handle to go by.
    plat::closeHandle(open("DSPD.tmp", job.settingsFilePath));
    ASSERT_EQ(fixture.files().size(), 4u);

    fixture.close();
    EXPECT_EQ(fixture.files().size(), keepFiles ? 4u : 0u);
    // the handles were closed: the files open again without sharing
    for (const std::string &name : fixture.files()) {
        // In the Normal case the list is empty and this body does not run, so the handles are
        // tested by reopening in keep-files mode only.
        plat::Handle again = plat::createFile(fixture.dir().file(name).c_str(), plat::kGenericWrite,
                                              plat::kShareNone, nullptr, plat::kOpenExisting, 0);
        EXPECT_NE(again, plat::kInvalidHandle) << name;
        plat::closeHandle(again);
    }
}

INSTANTIATE_TEST_SUITE_P(JobSession, CloseRelease, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "KeepFilesMode" : "Normal";
                         });

TEST(JobSession, KeepFilesModeStaysForEveryJob) {
    kvtest::JobFixture fixture(kvtest::JobFixture::Start::Later);
    fixture.registry().setDword(kvtest::RegistryRoot::captureKey(), "KVCLUE", 2);
    // The second round is the point: a start that reset KVCLUE to 0, as it does for the value 1,
    // would pass the first round and miss the mode in the second.
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(fixture.start(), nullptr);
        EXPECT_TRUE(fixture.context().jobFlags.has(kKeepFilesMode));
        EXPECT_FALSE(fixture.context().jobFlags.has(kCaptureMode));
        fixture.close();
    }
    EXPECT_EQ(fixture.registry().dword(kvtest::RegistryRoot::captureKey(), "KVCLUE"), 2u);
}

// An output thread that still runs at close is asked to stop and joined.
struct RunningThread {
    JobContext *job;
    std::atomic<bool> ended{false};
};

uint32_t KV_STDCALL RunUntilFailed(void *argument) {
    auto *state = static_cast<RunningThread *>(argument);
    // Ends only when kJobFailed appears, looking about once a millisecond. The ended mark is set
    // after the last use of the job, so true means that the thread no longer needs the context.
    while (!state->job->jobFlags.has(kJobFailed))
        plat::sleep(1);
    state->ended = true;
    return 0;
}

TEST(JobSession, CloseStopsAndJoinsARunningOutputThread) {
    kvtest::JobFixture fixture;
    ASSERT_TRUE(fixture.started());
    RunningThread state{&fixture.context()};
    fixture.context().outputThread = plat::createThread(RunUntilFailed, &state, nullptr);
    ASSERT_NE(fixture.context().outputThread, nullptr);
    fixture.close();
    // Read without any waiting: had close set the flag but not joined, the worker could still be
    // asleep and this could be false.
    EXPECT_TRUE(state.ended);
}

TEST(JobSession, CloseThatCannotJoinTheThreadKeepsTheJobForAnotherClose) {
    kvtest::JobFixture fixture;
    ASSERT_TRUE(fixture.started());
    JobContext &job = fixture.context();
    RunningThread state{&job};
    job.outputThread = plat::createThread(RunUntilFailed, &state, nullptr);
    ASSERT_NE(job.outputThread, nullptr);
    {
        plat::fault::Scope seam(
            Rule{Kind::ThreadWait, Side::Any, plat::fault::kEveryCall, plat::kErrorInvalidHandle});
        DrvSplClose(fixture.handle());
    }
    // still there: the thread may be using it
    EXPECT_TRUE(job.jobFlags.has(kJobFailed));
    // The reference is still valid only because this close did not free the context. Freeing it
    // would also pull jobFlags from under the worker's loop.
    EXPECT_NE(job.outputThread, nullptr);
    EXPECT_NE(job.jobLock, nullptr);
    fixture.close();
    EXPECT_TRUE(state.ended);
}

// The lock that the spooler side kept from an earlier call is left, so that
// another thread can take it.
struct LockTaker {
    plat::CriticalSection *lock;
};

// Runs on a second thread because a critical section can be entered again by the thread that owns
// it; a try from the test's own thread would succeed even with the lock still held.
uint32_t KV_STDCALL TakeAndLeave(void *argument) {
    auto *taker = static_cast<LockTaker *>(argument);
    plat::enterCriticalSection(taker->lock);
    plat::leaveCriticalSection(taker->lock);
    return 0;
}

class HeldLock : public ::testing::TestWithParam<void(KV_HOOK_CALL *)(KvHandle)> {};

TEST_P(HeldLock, IsLeftByTheDocumentCalls) {
    kvtest::JobFixture fixture;
    ASSERT_TRUE(fixture.started());
    JobContext &job = fixture.context();
    // The section is entered and lockHeld set together, as the pair describes one state: a lock
    // that the next call has to leave. Both happen on the thread that makes the call, since a
    // critical section is left by its owner.
    plat::enterCriticalSection(job.jobLock);
    job.lockHeld = 1;
    GetParam()(fixture.handle());
    EXPECT_EQ(job.lockHeld, 0u);
    LockTaker taker{job.jobLock};
    plat::Handle thread = plat::createThread(TakeAndLeave, &taker, nullptr);
    ASSERT_NE(thread, nullptr);
    // The ten second limit turns a lock that was never left into a failed expectation, where an
    // endless wait would hang the run.
    EXPECT_EQ(plat::waitForSingleObject(thread, 10000), plat::kWaitObject0);
    plat::closeHandle(thread);
}

INSTANTIATE_TEST_SUITE_P(JobSession, HeldLock, ::testing::Values(&DrvSplEndDoc, &DrvSplAbort));

TEST(JobSession, AbortMarksTheJobFailedUntilClose) {
    kvtest::JobFixture fixture;
    ASSERT_TRUE(fixture.started());
    DrvSplAbort(fixture.handle());
    EXPECT_TRUE(fixture.context().jobFlags.has(kJobFailed));
    DrvSplEndDoc(fixture.handle());
    EXPECT_TRUE(fixture.context().jobFlags.has(kJobFailed));
}

} // namespace

namespace {

// The spooler cannot describe the job: it starts on what the printer record
// and the system tell.
TEST(JobSession, AJobTheSpoolerCannotDescribeStillStarts) {
    kvtest::JobFixture fixture(kvtest::JobFixture::Start::Later);
    fixture.printer().setJobAvailable(false);
    ASSERT_NE(fixture.start(), nullptr);
    JobContext &job = fixture.context();
    EXPECT_EQ(std::string(job.driverKey), fixture.registry().driverKey());
    EXPECT_EQ(std::string(job.tempDir), fixture.dir().path());
    // Without the spooler's description the document name stays empty, while driver key, temp
    // directory and system version are still filled.
    EXPECT_STREQ(job.bannerParameters.systemVersion, "Windows 2000");
    EXPECT_STREQ(job.bannerParameters.documentName, "");
    fixture.close();
    EXPECT_TRUE(fixture.files().empty());
}

} // namespace
