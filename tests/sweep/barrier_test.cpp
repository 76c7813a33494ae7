// The exported hooks are barriers: a C++ exception thrown below one (here by
// a platform table a host installed) never reaches the spooler. The hook
// returns its failure value, 503 is reported and the job has failed; the
// job still ends. What the interrupted step had made and not yet handed on
// (here the page's new temp file) stays for the stale-file clean-up: the
// core's steps release on their failure paths, which an exception skips.
#include "ops_override.h"
#include "resource_ledger.h"
#include "whole_job.h"

#include <gtest/gtest.h>

#include <new>

namespace {

using jobtest::Lines;
using jobtest::WholeJob;

plat::Handle ThrowingCreateFile(const char *, uint32_t, uint32_t, const plat::TempFileSecurity *,
                                uint32_t, uint32_t) {
    throw std::bad_alloc();
}

TEST(HookBarrier, AnExceptionBelowAHookFailsTheJobWith503) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.page("A"), 1);
    {
        kvtest::OpsOverride throwing;
        throwing.table().createFile = ThrowingCreateFile;
        throwing.install();
        EXPECT_EQ(job.startPage(), 0); // the page file cannot be made
    }
    EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
    // the output thread may meet the table too, behind its own barrier
    const Lines reports = job.reports();
    EXPECT_FALSE(reports.empty());
    for (const std::string &code : reports)
        EXPECT_EQ(code, "503");
    job.endDoc();
    job.close();
    EXPECT_LE(job.leftFiles().size(), 1u);
}

int32_t ThrowingRegistryOpen(plat::HKey, const char *, uint32_t, uint32_t, plat::HKey *) {
    throw std::bad_alloc();
}

// The job context exists before the start reads the registry: a start that
// throws there gives it back with its locks, and returns no job.
TEST(HookBarrier, AnExceptionWhileTheJobStartsGivesBackItsContext) {
    kvtest::ResourceLedger ledger;
    {
        WholeJob job;
        kvtest::OpsOverride throwing;
        throwing.table().regOpenKeyEx = ThrowingRegistryOpen;
        throwing.install();
        EXPECT_FALSE(job.start());
    }
    EXPECT_EQ(ledger.blocks(), 0);
    EXPECT_EQ(ledger.locks(), 0);
}

uint32_t ThrowingWait(plat::Handle, uint32_t) {
    throw std::bad_alloc();
}

// Only the output thread waits on the job's event: an exception there, after
// the first page has printed, fails the job, and the thread still gives back
// the stream and the module's session it held.
TEST(HookBarrier, AnExceptionOnTheOutputThreadFailsTheJobAndReleasesItsStream) {
    for (const bool throwing : {false, true}) {
        SCOPED_TRACE(throwing ? "the thread's wait throws" : "a clean job");
        kvtest::ResourceLedger ledger;
        {
            WholeJob job;
            kvtest::OpsOverride waits;
            if (throwing)
                waits.table().waitForEvent = ThrowingWait;
            waits.install();
            ASSERT_TRUE(job.start());
            ASSERT_EQ(job.settings(job.record("S1")), 1);
            ASSERT_EQ(job.page("A"), 1);
            // inside the next page the thread prints A, then waits
            ASSERT_EQ(job.startPage(), 1);
            if (throwing)
                jobtest::Eventually([&] { return job.context().jobFlags.has(kJobFailed); });
            job.endPage();
            job.endDoc();
            EXPECT_EQ(job.context().jobFlags.has(kJobFailed), throwing);
            EXPECT_EQ(job.reports(), throwing ? Lines{"503"} : Lines{});
            job.close();
        }
        EXPECT_EQ(ledger.blocks(), 0);
        EXPECT_EQ(ledger.locks(), 0);
    }
}

} // namespace
