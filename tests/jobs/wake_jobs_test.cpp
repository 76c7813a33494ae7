// Whole jobs whose output thread is woken by what the spooler side publishes
// (a group end, the end of the job, the failed bit) instead of looking on the
// clock; and jobs that keep to the clock because the wake-up fails, which
// print the same.
#include "whole_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

using jobtest::Lines;
using jobtest::WholeJob;
using plat::fault::Kind;
using plat::fault::Rule;
using plat::fault::Side;

// Waits on the job's event, those that ended by their time, and sleeps of
// the poll.
struct Waits {
    std::atomic<uint32_t> timedOut{0};
    std::atomic<uint32_t> waits{0};
    std::atomic<uint32_t> sleeps{0};
};

// A wait that lasts far longer than a poll: a look the thread makes only
// because the time ran out shows as a timed-out wait.
uint32_t LongWait(plat::Handle event, uint32_t milliseconds) {
    Waits &w = kvtest::DoubleState<Waits>();
    w.waits += 1;
    const uint32_t result =
        kvtest::DoubleNext<Waits>().waitForEvent(event, milliseconds ? 20000 : 0);
    if (result == plat::kWaitTimeout)
        w.timedOut += 1;
    return result;
}

uint32_t CountedWait(plat::Handle event, uint32_t milliseconds) {
    kvtest::DoubleState<Waits>().waits += 1;
    return kvtest::DoubleNext<Waits>().waitForEvent(event, milliseconds);
}

void CountedSleep(uint32_t milliseconds) {
    kvtest::DoubleState<Waits>().sleeps += 1;
    kvtest::DoubleNext<Waits>().sleep(milliseconds);
}

// Installed before the job, so that the job's fault seam forwards to it.
class WaitWatch {
public:
    explicit WaitWatch(bool longWaits) {
        double_.table().waitForEvent = longWaits ? LongWait : CountedWait;
        double_.table().sleep = CountedSleep;
        double_.install();
    }
    uint32_t timedOut() const { return double_.state().timedOut.load(); }
    uint32_t waits() const { return double_.state().waits.load(); }
    uint32_t sleeps() const { return double_.state().sleeps.load(); }

private:
    kvtest::Double<Waits> double_;
};

bool WaitForFrame(WholeJob &job, const std::string &frame) {
    return jobtest::Eventually([&] {
        const Lines frames = job.frames();
        return std::find(frames.begin(), frames.end(), frame) != frames.end();
    });
}

// Until the thread has printed what there was and waits.
bool WaitForTheThreadToWait(const WaitWatch &watch) {
    return jobtest::Eventually([&] { return watch.waits() != 0; });
}

// The thread has printed the first page and waits (the page start frees the
// job lock it may need for that); the last page and the end of the job then
// wake it, and the footer follows the end without a wait.
TEST(WakeJobs, TheLastPageAndTheEndOfTheJobWakeTheThread) {
    WaitWatch watch(true);
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.page("A"), 1);
    ASSERT_EQ(job.startPage(), 1);
    ASSERT_TRUE(WaitForTheThreadToWait(watch));
    const std::string last = std::string("B#") + std::string(4, '\0');
    ASSERT_EQ(job.write(last.data(), static_cast<uint32_t>(last.size())), 1);
    ASSERT_EQ(job.endPage(), 1);
    job.endDoc();
    EXPECT_EQ(job.context().outputThread, nullptr);
    job.close();
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "P:B", "E"}));
    EXPECT_EQ(watch.timedOut(), 0u);
    EXPECT_EQ(watch.sleeps(), 0u);
    EXPECT_EQ(job.reports(), Lines{});
}

TEST(WakeJobs, EachGroupEndWakesTheThreadWhileTheJobSpools) {
    WaitWatch watch(true);
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.page("A", 0, 6000), 1); // more than a stream buffer
    ASSERT_EQ(job.page("B", 0, 6000), 1);
    ASSERT_EQ(job.startPage(), 1); // the lock is free while the last page is written
    EXPECT_TRUE(WaitForFrame(job, "P:B")) << "the second page waited for the clock";
    const std::string last = std::string("C#") + std::string(4, '\0');
    ASSERT_EQ(job.write(last.data(), static_cast<uint32_t>(last.size())), 1);
    ASSERT_EQ(job.endPage(), 1);
    job.endDoc();
    job.close();
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "P:B", "P:C", "E"}));
    EXPECT_EQ(watch.timedOut(), 0u);
    EXPECT_EQ(watch.sleeps(), 0u);
}

TEST(WakeJobs, AnAbortWakesTheThread) {
    WaitWatch watch(true);
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.page("A"), 1);
    ASSERT_EQ(job.startPage(), 1);
    ASSERT_TRUE(WaitForTheThreadToWait(watch));
    job.abort();
    EXPECT_EQ(job.context().outputThread, nullptr);
    job.close();
    EXPECT_EQ(watch.timedOut(), 0u);
    EXPECT_EQ(watch.sleeps(), 0u);
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
}

// The event is a shortcut past the poll: when it cannot be made, set or
// waited for, the thread looks on the clock and the job prints the same,
// with nothing reported.
TEST(WakeJobs, WithoutTheWakeUpTheJobPollsAndPrintsTheSame) {
    struct Case {
        const char *name;
        Rule rule;
        bool waits; // the thread waits on an event at all
    };
    const Case cases[] = {
        {"the event cannot be made",
         {Kind::Event, Side::Spooler, 1, plat::kErrorNotEnoughMemory},
         false},
        {"no wait succeeds", {Kind::Event, Side::Output, plat::fault::kEveryCall, 6}, true},
        // the second event is the one a page start waits on for the printing
        {"the page start's event cannot be made",
         {Kind::Event, Side::Spooler, 2, plat::kErrorNotEnoughMemory},
         true},
        {"the first wake-up fails", {Kind::Event, Side::Spooler, 3, 6}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WaitWatch watch(false);
        WholeJob job;
        job.armAtStart(c.rule);
        ASSERT_TRUE(job.start());
        ASSERT_EQ(job.settings(job.record("S1")), 1);
        ASSERT_EQ(job.page("A"), 1);
        ASSERT_EQ(job.page("B"), 1);
        job.endDoc();
        job.close();
        EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "P:B", "E"}));
        EXPECT_EQ(job.reports(), Lines{});
        EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
        if (!c.waits) {
            EXPECT_EQ(watch.waits(), 0u);
        }
    }
}

} // namespace
