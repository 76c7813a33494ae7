// Events: auto and manual reset, waits with and without a time limit, a wake
// from another thread, and the fault seam's clock and failures.
#include "fault.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The cast truncates to whole milliseconds, so 45.9 ms counts as 45. The steady clock never runs
// backwards, so a change of the system time cannot upset the bounds below.
long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct EventCase {
    const char *name;
    int manualReset;
    int initialState;
    int sets;            // setEvent calls before the waits
    uint32_t firstWait;  // result of a wait of 0 ms
    uint32_t secondWait; // and of the one after it
};

TEST(Event, ResetsAsItsKindSays) {
    const EventCase cases[] = {
        {"auto, unset", 0, 0, 0, plat::kWaitTimeout, plat::kWaitTimeout},
        {"auto, set at creation", 0, 1, 0, plat::kWaitObject0, plat::kWaitTimeout},
        {"auto, set twice: one wait goes through", 0, 0, 2, plat::kWaitObject0, plat::kWaitTimeout},
        {"manual, set", 1, 0, 1, plat::kWaitObject0, plat::kWaitObject0},
        {"manual, set at creation", 1, 1, 0, plat::kWaitObject0, plat::kWaitObject0},
    };
    // Both waits use a limit of 0, so they poll the state without blocking, and their order
    // matters: a successful first wait uses up an auto-reset event. With two sets the first wait
    // succeeds and the second times out, because sets do not add up.
    for (const EventCase &c : cases) {
        SCOPED_TRACE(c.name);
        plat::Handle event = plat::createEvent(c.manualReset, c.initialState);
        ASSERT_NE(event, nullptr);
        for (int i = 0; i < c.sets; ++i)
            EXPECT_EQ(plat::setEvent(event), 1);
        EXPECT_EQ(plat::waitForEvent(event, 0), c.firstWait);
        EXPECT_EQ(plat::waitForEvent(event, 0), c.secondWait);
        EXPECT_EQ(plat::closeHandle(event), 1);
    }
}

TEST(Event, WaitTimesOutAfterItsTime) {
    plat::Handle event = plat::createEvent(0, 0);
    ASSERT_NE(event, nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(plat::waitForEvent(event, 50), plat::kWaitTimeout);
    // The bound is 5 ms below the limit, which leaves room for truncation and a slightly early
    // timer.
    EXPECT_GE(millisecondsSince(start), 45);
    plat::closeHandle(event);
}

// Lives on the test's stack and is only borrowed by the thread, so the test has to join the thread
// before it returns or closes the handles.
struct Waker {
    plat::Handle event;
    plat::Handle started;
};

uint32_t KV_STDCALL setAfterStart(void *argument) {
    auto &waker = *static_cast<Waker *>(argument);
    plat::setEvent(waker.started);
    // The pause gives the test time to block on the second event. If the set still comes first,
    // the auto-reset event stays set and the wait returns at once.
    plat::sleep(20);
    return plat::setEvent(waker.event) ? 0 : 1;
}

TEST(Event, SetFromAnotherThreadEndsAWaitWithoutLimit) {
    Waker waker{plat::createEvent(0, 0), plat::createEvent(1, 0)};
    ASSERT_NE(waker.event, nullptr);
    ASSERT_NE(waker.started, nullptr);
    uint32_t id = 0;
    plat::Handle thread = plat::createThread(setAfterStart, &waker, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(plat::waitForEvent(waker.started, plat::kInfinite), plat::kWaitObject0);
    EXPECT_EQ(plat::waitForEvent(waker.event, plat::kInfinite), plat::kWaitObject0);
    EXPECT_EQ(plat::waitForSingleObject(thread, plat::kInfinite), plat::kWaitObject0);
    // Starts at the failure value, so a call that leaves it untouched fails the check below.
    uint32_t code = 1;
    EXPECT_EQ(plat::getExitCodeThread(thread, &code), 1);
    EXPECT_EQ(code, 0u);
    plat::closeHandle(thread);
    plat::closeHandle(waker.event);
    plat::closeHandle(waker.started);
}

TEST(Event, NoEventIsRefused) {
    EXPECT_EQ(plat::setEvent(nullptr), 0);
    EXPECT_EQ(plat::waitForEvent(nullptr, 0), plat::kWaitFailed);
}

TEST(Event, SeamWaitsRunOnItsClock) {
    plat::fault::Scope seam;
    plat::fault::setClockDivisor(100);
    plat::Handle event = plat::createEvent(0, 0);
    ASSERT_NE(event, nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(plat::waitForEvent(event, 5000), plat::kWaitTimeout);
    // At divisor 100 the 5000 ms wait should take about 50 ms; an unscaled wait would overrun this
    // bound.
    EXPECT_LT(millisecondsSince(start), 2500);
    // The two calls are the creation and the wait.
    EXPECT_EQ(plat::fault::calls(plat::fault::Kind::Event), 2u);
    plat::closeHandle(event);
}

TEST(Event, SeamFailsEachOperationWithItsResult) {
    // Created before the seam is armed, since creation would fail too, and initially set so that
    // the last wait can tell whether the failed one consumed it.
    plat::Handle event = plat::createEvent(0, 1);
    ASSERT_NE(event, nullptr);
    {
        plat::fault::Scope seam({plat::fault::Kind::Event, plat::fault::Side::Any,
                                 plat::fault::kEveryCall, plat::kErrorNotEnoughMemory});
        EXPECT_EQ(plat::createEvent(0, 0), nullptr);
        EXPECT_EQ(plat::getLastError(), plat::kErrorNotEnoughMemory);
        EXPECT_EQ(plat::setEvent(event), 0);
        EXPECT_EQ(plat::waitForEvent(event, 0), plat::kWaitFailed);
        EXPECT_EQ(plat::fault::failures(), 3u);
    }
    // the failed wait took nothing: the event is still set
    EXPECT_EQ(plat::waitForEvent(event, 0), plat::kWaitObject0);
    plat::closeHandle(event);
}

} // namespace
