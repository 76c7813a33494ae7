// The fault seam: chosen calls of one kind fail with a chosen error, counted
// per side; everything else reaches the table that was in force.
#include "fault.h"
#include "ops_override.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using plat::fault::Kind;
using plat::fault::Rule;
using plat::fault::Side;

// Allocates and frees once, telling whether the allocation worked.
bool allocates() {
    void *block = plat::globalAlloc(16);
    plat::globalFree(block);
    return block != nullptr;
}

TEST(Fault, NthCallFailsWithTheChosenError) {
    plat::fault::Scope seam(Rule{Kind::Alloc, Side::Any, 2, plat::kErrorNotEnoughMemory});
    EXPECT_TRUE(allocates());
    plat::setLastError(0);
    EXPECT_FALSE(allocates());
    EXPECT_EQ(plat::getLastError(), plat::kErrorNotEnoughMemory);
    EXPECT_TRUE(allocates());
    EXPECT_EQ(plat::fault::calls(Kind::Alloc), 3u);
    EXPECT_EQ(plat::fault::calls(Kind::Alloc, Side::Spooler), 3u);
    EXPECT_EQ(plat::fault::failures(), 1u);
    // other kinds are untouched
    EXPECT_EQ(plat::fault::calls(Kind::FileCreate), 0u);
}

TEST(Fault, EveryCallAndReArming) {
    plat::fault::Scope seam(Rule{Kind::Alloc, Side::Any, plat::fault::kEveryCall, 8});
    EXPECT_FALSE(allocates());
    EXPECT_FALSE(allocates());
    EXPECT_EQ(plat::fault::failures(), 2u);
    // arming again replaces the rules and starts the counts afresh
    plat::fault::arm(Rule{Kind::Alloc, Side::Any, 1, 8});
    EXPECT_EQ(plat::fault::calls(Kind::Alloc), 0u);
    EXPECT_FALSE(allocates());
    EXPECT_TRUE(allocates());
}

struct SideProbe {
    Side side = Side::Any;
    bool allocated[2] = {};
};

uint32_t KV_STDCALL probeSide(void *argument) {
    auto &probe = *static_cast<SideProbe *>(argument);
    probe.side = plat::fault::currentSide();
    probe.allocated[0] = allocates();
    probe.allocated[1] = allocates();
    return 0;
}

// A thread started while the seam is installed is the output side: a rule
// for its second call leaves the spooler side's calls alone.
TEST(Fault, SidesAreCountedApart) {
    plat::fault::Scope seam(Rule{Kind::Alloc, Side::Output, 2, 8});
    EXPECT_EQ(plat::fault::currentSide(), Side::Spooler);
    EXPECT_TRUE(allocates());
    EXPECT_TRUE(allocates());
    SideProbe probe;
    plat::Handle thread = plat::createThread(probeSide, &probe, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(plat::waitForSingleObject(thread, plat::kInfinite), plat::kWaitObject0);
    plat::closeHandle(thread);
    EXPECT_EQ(probe.side, Side::Output);
    EXPECT_TRUE(probe.allocated[0]);
    EXPECT_FALSE(probe.allocated[1]);
    EXPECT_TRUE(allocates());
    EXPECT_EQ(plat::fault::calls(Kind::Alloc, Side::Spooler), 3u);
    EXPECT_EQ(plat::fault::calls(Kind::Alloc, Side::Output), 2u);
    EXPECT_EQ(plat::fault::calls(Kind::Alloc), 5u);
}

// The calls that return their result instead of a last error.
TEST(Fault, RegistryAndIniFailuresAnswerLikeTheirServices) {
    plat::fault::Scope seam;
    const Rule rules[] = {
        {Kind::RegistryOpen, Side::Any, 1, plat::kErrorAccessDenied},
        {Kind::Ini, Side::Any, 1, plat::kErrorFileNotFound},
    };
    plat::fault::arm(rules, 2);
    plat::HKey key = nullptr;
    EXPECT_EQ(plat::regOpenKeyEx(plat::kHkeyLocalMachine, "SOFTWARE", plat::kKeyRead, &key),
              static_cast<int32_t>(plat::kErrorAccessDenied));
    char out[4];
    EXPECT_EQ(plat::getPrivateProfileString("S", "K", "Error", out, sizeof out, "/no/such.ini"),
              3u);
    EXPECT_STREQ(out, "Err");
}

TEST(Fault, FastClockDividesSleeps) {
    plat::fault::Scope seam;
    plat::fault::setClockDivisor(1000);
    const auto start = std::chrono::steady_clock::now();
    plat::sleep(5000);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
}

TEST(Fault, MessageBoxIsCountedNotShown) {
    plat::fault::Scope seam;
    testing::internal::CaptureStderr();
    plat::messageBox("kvspool test message", "kvspool");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(plat::fault::calls(Kind::MessageBox), 1u);
}

// Over a test's own table: the seam forwards to it (a double below it is
// found through it), and uninstall puts it back rather than the backend.
struct ComputerNameCalls {
    uint32_t count = 0;
};
int fakeComputerName(uint16_t *, uint32_t *size) {
    *size = ++kvtest::DoubleState<ComputerNameCalls>().count;
    return 0;
}

TEST(Fault, ForwardsToTheTableInForceAndRestoresIt) {
    const plat::PlatformOps *before = &plat::ops();
    {
        kvtest::Double<ComputerNameCalls> fakes;
        fakes.table().getComputerNameW = fakeComputerName;
        fakes.install();
        {
            plat::fault::Scope seam;
            EXPECT_NE(&plat::ops(), &fakes.table());
            EXPECT_EQ(plat::fault::forwardsTo(plat::ops()), &fakes.table());
            uint32_t size = 0;
            plat::getComputerNameW(nullptr, &size);
            EXPECT_EQ(size, 1u);
            EXPECT_EQ(plat::fault::calls(Kind::ComputerName), 1u);
        }
        EXPECT_EQ(&plat::ops(), &fakes.table());
        EXPECT_EQ(plat::fault::forwardsTo(plat::ops()), nullptr);
        EXPECT_EQ(fakes.state().count, 1u);
    }
    EXPECT_EQ(&plat::ops(), before);
}

// A table built against another list of operations is refused and leaves
// the table in force as it was.
TEST(Platform, InstallRefusesATableOfAnotherVersionOrSize) {
    const plat::PlatformOps *inForce = &plat::ops();
    plat::PlatformOps other = plat::backendOps();
    other.version = plat::kPlatformOpsVersion + 1;
    EXPECT_EQ(plat::install(&other), nullptr);
    EXPECT_EQ(&plat::ops(), inForce);
    other.version = plat::kPlatformOpsVersion;
    other.size = sizeof(plat::PlatformOps) - sizeof(void (*)());
    EXPECT_EQ(plat::install(&other), nullptr);
    EXPECT_EQ(&plat::ops(), inForce);
}

// The fault kinds keep their names.
TEST(Fault, KindNames) {
    EXPECT_STREQ(plat::fault::kindName(Kind::Alloc), "Alloc");
    EXPECT_STREQ(plat::fault::kindName(Kind::SystemDir), "SystemDir");
    EXPECT_STREQ(plat::fault::kindName(Kind::MessageBox), "MessageBox");
    EXPECT_EQ(static_cast<uint32_t>(Kind::MessageBox) + 1, static_cast<uint32_t>(Kind::Count));
    EXPECT_STREQ(plat::fault::kindName(Kind::Count), "?");
}

} // namespace
