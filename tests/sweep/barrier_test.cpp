// The exported hooks are barriers: a C++ exception thrown below one (here by
// a platform table a host installed) never reaches the spooler. The hook
// returns its failure value, 503 is reported and the job has failed; the
// job still ends. What the interrupted step had made and not yet handed on
// (here the page's new temp file) stays for the stale-file clean-up: the
// core's steps release on their failure paths, which an exception skips.
#include "ops_override.h"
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

} // namespace
