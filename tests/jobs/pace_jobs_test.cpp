// A host faster than the printing: the page starts of a forward job wait
// while more than a bound of its pages wait to print, so that the pages
// waiting never fill the temp directory, and go on as the output thread
// prints them, woken by the thread. A thread that fails or ends frees them.
// And a page that the job could not keep once it has listed one fails the
// job: one report, nothing printed twice, nothing left.
#include "whole_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

using jobtest::Lines;
using jobtest::Record;
using jobtest::WholeJob;
using plat::fault::Side;

using Files = std::vector<std::string>;

// The bound the jobs here run with, small so that a few pages exceed it.
constexpr uint32_t kBound = 8;

// What the test double below does and saw.
struct Pace {
    // the output side opens each page file this much later
    std::atomic<uint32_t> outputDelayMs{0};
    // spooler-side waits on an event, and those that ran out of time
    std::atomic<uint32_t> spoolerWaits{0};
    std::atomic<uint32_t> spoolerTimeouts{0};
    // the output side opens nothing until the spooler side has waited once,
    // so that the host outruns the printing however slow this machine is
    std::atomic<bool> holdUntilSpoolerWaits{false};
    // the output side's createFile throws from this call on (0: never)
    std::atomic<uint32_t> throwAt{0};
    std::atomic<uint32_t> outputOpens{0};
    // the spooler side's next calls fail: the nth from now (0: none)
    std::atomic<uint32_t> failTempNameIn{0};
    std::atomic<uint32_t> tempNameError{0};
    std::atomic<uint32_t> failCreateIn{0};
    std::atomic<uint32_t> failWriteIn{0};
};

bool Due(std::atomic<uint32_t> &countdown) {
    for (uint32_t left = countdown.load(); left != 0; left = countdown.load())
        if (countdown.compare_exchange_weak(left, left - 1))
            return left == 1;
    return false;
}

bool OnSpoolerSide() {
    return plat::fault::currentSide() == Side::Spooler;
}

plat::Handle PacedCreateFile(const char *path, uint32_t access, uint32_t share,
                             const plat::TempFileSecurity *security, uint32_t disposition,
                             uint32_t flags) {
    Pace &pace = kvtest::DoubleState<Pace>();
    if (!OnSpoolerSide()) {
        for (int i = 0; i < 20000 && pace.holdUntilSpoolerWaits && pace.spoolerWaits == 0; ++i)
            plat::backendOps().sleep(1);
        const uint32_t n = pace.outputOpens.fetch_add(1) + 1;
        if (pace.throwAt != 0 && n >= pace.throwAt)
            throw std::bad_alloc();
        if (const uint32_t ms = pace.outputDelayMs.load())
            plat::backendOps().sleep(ms);
    } else if (Due(pace.failCreateIn)) {
        kvtest::DoubleNext<Pace>().setLastError(plat::kErrorAccessDenied);
        return plat::kInvalidHandle;
    }
    return kvtest::DoubleNext<Pace>().createFile(path, access, share, security, disposition, flags);
}

// A wait of the spooler side lasts far longer than any test: one that ends
// by its time shows that the thread did not wake it.
uint32_t PacedWait(plat::Handle event, uint32_t milliseconds) {
    Pace &pace = kvtest::DoubleState<Pace>();
    if (!OnSpoolerSide())
        return kvtest::DoubleNext<Pace>().waitForEvent(event, milliseconds);
    pace.spoolerWaits += 1;
    const uint32_t result = kvtest::DoubleNext<Pace>().waitForEvent(event, 60000);
    if (result == plat::kWaitTimeout)
        pace.spoolerTimeouts += 1;
    return result;
}

uint32_t PacedTempName(const char *dir, const char *prefix, uint32_t unique, char *out) {
    Pace &pace = kvtest::DoubleState<Pace>();
    if (OnSpoolerSide() && Due(pace.failTempNameIn)) {
        kvtest::DoubleNext<Pace>().setLastError(pace.tempNameError.load());
        return 0;
    }
    return kvtest::DoubleNext<Pace>().getTempFileName(dir, prefix, unique, out);
}

int PacedWrite(plat::Handle file, const void *bytes, uint32_t count, uint32_t *written) {
    Pace &pace = kvtest::DoubleState<Pace>();
    if (OnSpoolerSide() && Due(pace.failWriteIn)) {
        if (written)
            *written = 0;
        kvtest::DoubleNext<Pace>().setLastError(plat::kErrorDiskFull);
        return 0;
    }
    return kvtest::DoubleNext<Pace>().writeFile(file, bytes, count, written);
}

// Installed before the job, so that the job's fault seam forwards to it.
class PaceDouble {
public:
    PaceDouble() {
        double_.table().createFile = PacedCreateFile;
        double_.table().waitForEvent = PacedWait;
        double_.table().getTempFileName = PacedTempName;
        double_.table().writeFile = PacedWrite;
        double_.install();
    }
    Pace &state() { return double_.state(); }

private:
    kvtest::Double<Pace> double_;
};

size_t SpoolFiles(const WholeJob &job) {
    const Files files = job.leftFiles();
    return static_cast<size_t>(std::count_if(
        files.begin(), files.end(), [](const std::string &f) { return f.rfind("DSP", 0) == 0; }));
}

// A page whose data is its label; the spool files counted after each call,
// the most seen kept.
int CountedPage(WholeJob &job, const std::string &label, size_t &most) {
    const int started = job.startPage();
    most = std::max(most, SpoolFiles(job));
    const std::string data = label + "#" + std::string(4, '\0');
    uint32_t written = 0;
    const int taken = job.write(data.data(), static_cast<uint32_t>(data.size()), &written);
    const int ended = job.endPage();
    most = std::max(most, SpoolFiles(job));
    return started && taken && written == data.size() && ended;
}

bool PrintedOnce(const Lines &frames) {
    std::set<std::string> seen;
    for (const std::string &frame : frames)
        if (frame.rfind("P:", 0) == 0 && !seen.insert(frame).second)
            return false;
    return true;
}

std::string Label(uint32_t n) {
    // appended, not "p" + ...: gcc 12 at -O3 warns falsely of an overlap there
    std::string label = "p";
    label += std::to_string(n);
    return label;
}

// Files besides the pages: the first index and the settings file.
constexpr size_t kOwnFiles = 2;

TEST(PaceJobs, AFastHostWaitsForTheSlowPrintingAndEveryPagePrintsOnce) {
    struct Case {
        const char *name;
        uint16_t layout; // 0: one-up
        uint32_t sheet;  // pages per sheet
    };
    for (const Case &c : {Case{"one-up", 0, 1}, Case{"four-up", 3, 4}}) {
        SCOPED_TRACE(c.name);
        PaceDouble pace;
        pace.state().outputDelayMs = 3;
        pace.state().holdUntilSpoolerWaits = true;
        WholeJob job;
        ASSERT_TRUE(job.start());
        job.context().pagesWaitingLimit = kBound;
        Record settings = job.record("S1");
        if (c.layout)
            settings.layout(c.layout);
        ASSERT_EQ(job.settings(settings), 1);
        constexpr uint32_t kPages = 120;
        size_t most = 0;
        for (uint32_t n = 1; n <= kPages; ++n)
            ASSERT_EQ(CountedPage(job, Label(n), most), 1) << n;
        job.endDoc();
        job.close();
        EXPECT_LE(most, kBound + c.sheet + kOwnFiles);
        EXPECT_GT(pace.state().spoolerWaits.load(), 0u) << "the host never had to wait";
        EXPECT_EQ(pace.state().spoolerTimeouts.load(), 0u) << "a wait was not ended by the thread";
        Lines expected{"O:S1"};
        for (uint32_t n = 1; n <= kPages; ++n)
            expected.push_back("P:" + Label(n));
        expected.push_back("E");
        EXPECT_EQ(job.frames(), expected);
        EXPECT_EQ(job.reports(), Lines{});
        EXPECT_EQ(job.leftFiles(), Files{});
    }
}

// The thread fails while the page start waits for it: the wait ends, the
// rest of the job is dropped, and what was printed was printed once.
TEST(PaceJobs, AThreadThatFailsEndsTheWait) {
    struct Case {
        const char *name;
        Lines reports;
    };
    for (const Case &c : {Case{"the printer refuses a write", {}},
                          Case{"an exception on the output thread", {"503"}}}) {
        SCOPED_TRACE(c.name);
        PaceDouble pace;
        pace.state().outputDelayMs = 5;
        pace.state().holdUntilSpoolerWaits = true;
        WholeJob job;
        ASSERT_TRUE(job.start());
        job.context().pagesWaitingLimit = kBound;
        ASSERT_EQ(job.settings(job.record("S1")), 1);
        if (c.reports.empty())
            job.printer().failWrite(12);
        else
            pace.state().throwAt = 12;
        const auto begin = std::chrono::steady_clock::now();
        size_t most = 0;
        for (uint32_t n = 1; n <= 100; ++n)
            ASSERT_EQ(CountedPage(job, Label(n), most), 1) << n;
        EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
        job.endDoc();
        job.close();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
        EXPECT_GT(pace.state().spoolerWaits.load(), 0u);
        EXPECT_EQ(pace.state().spoolerTimeouts.load(), 0u);
        EXPECT_LE(most, kBound + 1 + kOwnFiles);
        const Lines frames = job.frames();
        EXPECT_LT(frames.size(), 40u);
        EXPECT_TRUE(PrintedOnce(frames));
        EXPECT_EQ(job.reports(), c.reports);
        EXPECT_EQ(job.leftFiles(), Files{});
    }
}

// Pages that only a later step hands to the thread never hold a page start:
// a reverse job's, those of a booklet without a signature, those of an
// explicit signature larger than the bound until it is complete. The
// repetitions of collated copies read the files of the first pass.
TEST(PaceJobs, PagesTheThreadCannotPrintYetDoNotCount) {
    struct Case {
        const char *name;
        Record (*settings)(const WholeJob &);
        uint32_t pages;
        uint32_t printed; // page frames
        bool waits;       // the page start waits at all
    };
    const Case cases[] = {
        {"reverse order", [](const WholeJob &j) { return j.record("S1").reverse(); }, 40, 40,
         false},
        {"a booklet without a signature",
         [](const WholeJob &j) { return j.record("S1").booklet(); }, 40, 40, false},
        {"a signature of sixteen pages",
         [](const WholeJob &j) { return j.record("S1").booklet(4); }, 48, 48, true},
        {"collated copies", [](const WholeJob &j) { return j.record("S1").systemCopies(2); }, 40,
         80, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PaceDouble pace;
        pace.state().outputDelayMs = 1;
        WholeJob job;
        ASSERT_TRUE(job.start());
        job.context().pagesWaitingLimit = kBound;
        ASSERT_EQ(job.settings(c.settings(job)), 1);
        size_t most = 0;
        for (uint32_t n = 1; n <= c.pages; ++n)
            ASSERT_EQ(CountedPage(job, Label(n), most), 1) << n;
        job.endDoc();
        job.close();
        const Lines frames = job.frames();
        EXPECT_EQ(static_cast<uint32_t>(
                      std::count_if(frames.begin(), frames.end(),
                                    [](const std::string &f) { return f.rfind("P:", 0) == 0; })),
                  c.printed);
        if (!c.waits) {
            EXPECT_EQ(pace.state().spoolerWaits.load(), 0u);
        }
        EXPECT_EQ(pace.state().spoolerTimeouts.load(), 0u);
        EXPECT_EQ(job.reports(), Lines{});
        EXPECT_EQ(job.leftFiles(), Files{});
    }
}

// Counts that no longer agree with the index (pages counted that the
// thread will never see) never hold a page start once the thread has
// printed everything there is.
TEST(PaceJobs, CountsThatDisagreeWithTheIndexHoldNoPageStart) {
    PaceDouble pace;
    WholeJob job;
    ASSERT_TRUE(job.start());
    job.context().pagesWaitingLimit = kBound;
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.page("A"), 1);
    ASSERT_EQ(job.startPage(), 1);
    ASSERT_TRUE(jobtest::Eventually([&] { return job.frames().size() >= 2; }));
    const std::string data = std::string("B#") + std::string(4, '\0');
    ASSERT_EQ(job.write(data.data(), static_cast<uint32_t>(data.size())), 1);
    ASSERT_EQ(job.endPage(), 1);
    job.context().publishedPages += 1000;
    for (const char *label : {"C", "D", "E"})
        ASSERT_EQ(job.page(label), 1);
    job.endDoc();
    job.close();
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "P:B", "P:C", "P:D", "P:E", "E"}));
    EXPECT_EQ(pace.state().spoolerTimeouts.load(), 0u);
}

// Once the job has listed a page, a page it cannot keep fails it: the cause
// is reported once, the hook returns failure, the rest of the job is
// dropped, no page prints twice, and the close leaves nothing.
TEST(PaceJobs, APageTheJobCouldNotKeepFailsTheJob) {
    enum class Call { Start, End };
    struct Case {
        const char *name;
        void (*arm)(WholeJob &, Pace &);
        Call fails;
        Lines reports;
        bool booklet = false; // the failing page begins a booklet section
    };
    const Case cases[] = {
        {"the temp names are used up",
         [](WholeJob &, Pace &p) {
             p.tempNameError = plat::kErrorFileExists;
             p.failTempNameIn = 1;
         },
         Call::Start,
         {"504"}},
        {"no temp name can be made",
         [](WholeJob &, Pace &p) {
             p.tempNameError = plat::kErrorAccessDenied;
             p.failTempNameIn = 1;
         },
         Call::Start,
         {"504"}},
        {"the page file cannot be created",
         [](WholeJob &, Pace &p) { p.failCreateIn = 1; },
         Call::Start,
         {"504"}},
        {"the page header cannot be written",
         [](WholeJob &, Pace &p) { p.failWriteIn = 1; },
         Call::Start,
         {"504"}},
        {"the second index cannot be made",
         [](WholeJob &, Pace &p) {
             p.tempNameError = plat::kErrorFileExists;
             p.failTempNameIn = 2; // the page file's name is made first
         },
         Call::Start,
         {"504"},
         true},
        {"the page entry cannot be appended",
         [](WholeJob &j, Pace &) { j.failWritesTo(j.context().indexFile); },
         Call::End,
         {"504"}},
        {"the page end has no page file", nullptr, Call::End, {"505"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PaceDouble pace;
        WholeJob job;
        ASSERT_TRUE(job.start());
        ASSERT_EQ(job.settings(job.record("S1")), 1);
        ASSERT_EQ(job.page("A"), 1);
        ASSERT_EQ(job.page("B"), 1);
        if (c.booklet) {
            ASSERT_EQ(job.settings(job.record("S2", 18).booklet()), 1);
        }
        const std::string data = std::string("X#") + std::string(4, '\0');
        if (c.fails == Call::Start) {
            c.arm(job, pace.state());
            EXPECT_EQ(job.startPage(), 0);
            EXPECT_EQ(job.write(data.data(), static_cast<uint32_t>(data.size())), 1); // dropped
            EXPECT_EQ(job.endPage(), 1);
        } else if (c.arm) {
            ASSERT_EQ(job.startPage(), 1);
            ASSERT_EQ(job.write(data.data(), static_cast<uint32_t>(data.size())), 1);
            c.arm(job, pace.state());
            EXPECT_EQ(job.endPage(), 0);
        } else {
            EXPECT_EQ(job.endPage(), 0);
        }
        job.failWritesTo(nullptr);
        EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
        EXPECT_EQ(job.page("C"), 1); // dropped
        job.endDoc();
        EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
        job.close();
        const Lines frames = job.frames();
        EXPECT_TRUE(PrintedOnce(frames));
        for (const std::string &frame : frames)
            EXPECT_TRUE(frame != "P:X" && frame != "P:C") << frame;
        EXPECT_EQ(job.reports(), c.reports);
        EXPECT_EQ(job.leftFiles(), Files{});
    }
}

// A booklet whose explicit signature alone needs more temp names than a
// directory holds, besides the job's own, is refused with its settings.
TEST(PaceJobs, ASignatureBeyondTheTempNameSpaceIsRefused) {
    struct Case {
        uint16_t sheets;
        bool refused;
    };
    for (const Case &c : {Case{16380, false}, Case{16381, true}, Case{65535, true}}) {
        SCOPED_TRACE(c.sheets);
        WholeJob job;
        ASSERT_TRUE(job.start());
        job.settings(job.record("S1").booklet(c.sheets));
        EXPECT_EQ(job.context().jobFlags.has(kJobFailed), c.refused);
        EXPECT_EQ(job.reports(), c.refused ? Lines{"504"} : Lines{});
        job.abort();
        job.close();
        EXPECT_EQ(job.leftFiles(), Files{});
    }
}

} // namespace
