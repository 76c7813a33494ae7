// Threads, waits, re-entrant critical sections and sleep.
#include "platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The cast cuts off the fraction, so 29.9 ms reads as 29. The steady clock is not moved by changes
// to the system time.
long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Shared between a test and the threads it starts. The two flags are atomic because both sides
// touch them while running; the lock pointer is a plain field, so it has to be set before a thread
// that uses it is created. The gate does not own the lock: the test creates and deletes it.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> entered{false};
    plat::CriticalSection *lock = nullptr;
};

// Polls until the test opens the gate, so the thread's end is under the test's control. The result
// 42 differs from both the initial 0 and the 259 of a running thread.
uint32_t KV_STDCALL waitForGate(void *argument) {
    auto &gate = *static_cast<Gate *>(argument);
    while (!gate.open.load())
        plat::sleep(1);
    return 42;
}

TEST(Thread, WaitWithTimeoutThenWithoutLimitAndExitCode) {
    Gate gate;
    uint32_t id = 0;
    plat::Handle thread = plat::createThread(waitForGate, &gate, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    uint32_t code = 0;
    // The gate is still shut, so the thread cannot have ended and the answer does not depend on
    // scheduling.
    ASSERT_EQ(plat::getExitCodeThread(thread, &code), 1);
    EXPECT_EQ(code, 259u); // still active

    const auto start = Clock::now();
    EXPECT_EQ(plat::waitForSingleObject(thread, 30), plat::kWaitTimeout);
    // Leaves 5 ms of slack below the 30 asked, as the measured time is rounded down.
    EXPECT_GE(millisecondsSince(start), 25);
    // A limit of zero only polls the state and returns at once.
    EXPECT_EQ(plat::waitForSingleObject(thread, 0), plat::kWaitTimeout);

    gate.open = true;
    EXPECT_EQ(plat::waitForSingleObject(thread, plat::kInfinite), plat::kWaitObject0);
    // an ended thread stays signalled
    EXPECT_EQ(plat::waitForSingleObject(thread, 0), plat::kWaitObject0);
    EXPECT_EQ(plat::waitForSingleObject(thread, plat::kInfinite), plat::kWaitObject0);
    ASSERT_EQ(plat::getExitCodeThread(thread, &code), 1);
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(plat::closeHandle(thread), 1);
}

TEST(Thread, HandleClosedWhileTheThreadRuns) {
    static Gate gate; // outlives the handle: the thread still reads it
    plat::Handle thread = plat::createThread(waitForGate, &gate, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(plat::closeHandle(thread), 1);
    gate.open = true; // the thread ends on its own
}

// The gate is open from the start, so the first thread may have ended before the second is
// created; the ids must differ even then.
TEST(Thread, ThreadIdsDiffer) {
    Gate gate;
    gate.open = true;
    uint32_t first = 0, second = 0;
    plat::Handle a = plat::createThread(waitForGate, &gate, &first);
    plat::Handle b = plat::createThread(waitForGate, &gate, &second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(first, second);
    // Both threads read the gate on this stack frame, so they must have ended before the test
    // returns.
    EXPECT_EQ(plat::waitForSingleObject(a, plat::kInfinite), plat::kWaitObject0);
    EXPECT_EQ(plat::waitForSingleObject(b, plat::kInfinite), plat::kWaitObject0);
    plat::closeHandle(a);
    plat::closeHandle(b);
}

// The flag is set while the lock is held, so seeing it true proves that the thread got in.
uint32_t KV_STDCALL enterGateLock(void *argument) {
    auto &gate = *static_cast<Gate *>(argument);
    plat::enterCriticalSection(gate.lock);
    gate.entered = true;
    plat::leaveCriticalSection(gate.lock);
    return 0;
}

// Entered twice by one thread, the lock is free only after the second leave.
TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
    Gate gate;
    gate.lock = plat::createCriticalSection();
    ASSERT_NE(gate.lock, nullptr);
    plat::enterCriticalSection(gate.lock);
    plat::enterCriticalSection(gate.lock);
    // Started only after both enters, so the thread cannot take the lock first.
    plat::Handle thread = plat::createThread(enterGateLock, &gate, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(plat::waitForSingleObject(thread, 30), plat::kWaitTimeout);
    plat::leaveCriticalSection(gate.lock);
    // One leave takes the depth from 2 to 1, and the other thread must still be kept out.
    EXPECT_EQ(plat::waitForSingleObject(thread, 30), plat::kWaitTimeout);
    EXPECT_FALSE(gate.entered.load());
    plat::leaveCriticalSection(gate.lock);
    EXPECT_EQ(plat::waitForSingleObject(thread, plat::kInfinite), plat::kWaitObject0);
    EXPECT_TRUE(gate.entered.load());
    plat::closeHandle(thread);
    plat::deleteCriticalSection(gate.lock);
}

// Leaves a lock this thread never entered.
uint32_t KV_STDCALL leaveGateLock(void *argument) {
    plat::leaveCriticalSection(static_cast<Gate *>(argument)->lock);
    return 0;
}

// Left by another thread than its owner, the lock is free, as on Windows.
TEST(CriticalSection, LeftByAnotherThreadIsReleased) {
    Gate gate;
    gate.lock = plat::createCriticalSection();
    ASSERT_NE(gate.lock, nullptr);
    plat::enterCriticalSection(gate.lock);
    plat::Handle leaver = plat::createThread(leaveGateLock, &gate, nullptr);
    ASSERT_NE(leaver, nullptr);
    // The leave has to be complete before the second thread tries to enter.
    EXPECT_EQ(plat::waitForSingleObject(leaver, plat::kInfinite), plat::kWaitObject0);
    plat::Handle enterer = plat::createThread(enterGateLock, &gate, nullptr);
    ASSERT_NE(enterer, nullptr);
    // With a limit, a lock that is still held shows up as a failed check instead of a hang.
    EXPECT_EQ(plat::waitForSingleObject(enterer, 10000), plat::kWaitObject0);
    EXPECT_TRUE(gate.entered.load());
    plat::closeHandle(leaver);
    plat::closeHandle(enterer);
    plat::deleteCriticalSection(gate.lock);
}

// The value is deliberately not atomic: without exclusion, increments could be lost.
struct Counter {
    plat::CriticalSection *lock = nullptr;
    uint64_t value = 0; // guarded by lock only
    static constexpr uint32_t kRounds = 20000;
};

uint32_t KV_STDCALL countUnderLock(void *argument) {
    auto &counter = *static_cast<Counter *>(argument);
    for (uint32_t i = 0; i < Counter::kRounds; ++i) {
        // Entered twice in each round, so nesting is exercised under contention too.
        plat::enterCriticalSection(counter.lock);
        plat::enterCriticalSection(counter.lock);
        counter.value = counter.value + 1;
        plat::leaveCriticalSection(counter.lock);
        plat::leaveCriticalSection(counter.lock);
    }
    return 0;
}

// Short holds, as a job's lock has them: the waiters that spin and the ones
// that sleep all get in, one at a time.
TEST(CriticalSection, ShortHoldsByManyThreadsExcludeEachOther) {
    Counter counter;
    counter.lock = plat::createCriticalSection();
    ASSERT_NE(counter.lock, nullptr);
    plat::Handle threads[6] = {};
    for (auto &thread : threads) {
        thread = plat::createThread(countUnderLock, &counter, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    for (auto &thread : threads) {
        EXPECT_EQ(plat::waitForSingleObject(thread, plat::kInfinite), plat::kWaitObject0);
        plat::closeHandle(thread);
    }
    // 6 threads of 20000 rounds give 120000; a lost increment would leave less. All threads have
    // ended, so the value is read without the lock.
    EXPECT_EQ(counter.value, uint64_t(6) * Counter::kRounds);
    plat::deleteCriticalSection(counter.lock);
}

TEST(Thread, InvalidHandlesAreRefused) {
    uint32_t code = 0;
    // A null handle must give the failure result, not a timeout, even with a limit of zero.
    EXPECT_EQ(plat::waitForSingleObject(nullptr, 0), plat::kWaitFailed);
    EXPECT_EQ(plat::getExitCodeThread(nullptr, &code), 0);
}

TEST(Sleep, LastsAtLeastTheTimeAsked) {
    const auto start = Clock::now();
    plat::sleep(40);
    EXPECT_GE(millisecondsSince(start), 35);
    // A zero sleep only has to return; its length is not checked.
    plat::sleep(0);
}

} // namespace
