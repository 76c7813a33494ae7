// The records of a job's settings files: each keeps the switches the spooler
// side held when it was noted, whatever the job's flags say later; a name
// without a record is found by nothing.
#include "bare_job.h"
#include "fault.h"

#include "spool/output_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Name(uint32_t n) {
    return std::string("DSP").append(std::to_string(n)).append(".tmp");
}

TEST(OutputSettings, ARecordKeepsTheSwitchesOfItsNoting) {
    kvtest::BareJob job;
    job->jobFlags.set(kBooklet | kFirstPageOnly);
    job->sectionNumber = 3;
    ASSERT_EQ(NoteOutputSettings(*job, "DSP1.tmp"), 1);
    // the spooler side moves on
    job->jobFlags.clear(kBooklet | kFirstPageOnly);
    job->jobFlags.set(kDuplex);
    job->jobFlags2.set(kSheetHalvesExchanged);
    job->sectionNumber = 4;

    OutputSettings found{};
    ASSERT_TRUE(LookUpOutputSettings(*job, "DSP1.tmp", found));
    EXPECT_TRUE(found.booklet);
    EXPECT_TRUE(found.firstPageOnly);
    EXPECT_FALSE(found.duplex);
    EXPECT_FALSE(found.halvesExchanged);
    EXPECT_EQ(found.section, 3u);

    // nothing stands in for a record that is not kept
    for (const char *missing : {"DSP2.tmp", ""}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(LookUpOutputSettings(*job, missing, found));
    }
    ForgetOutputSettings(*job, "DSP1.tmp");
    EXPECT_FALSE(LookUpOutputSettings(*job, "DSP1.tmp", found));
}

// Records forgotten in any order, the table compacted and grown again: every
// kept name still finds its own record and no other.
TEST(OutputSettings, ForgottenRecordsLeaveTheOthersFound) {
    kvtest::BareJob job;
    for (uint32_t n = 1; n <= 20; ++n) {
        job->sectionNumber = n;
        ASSERT_EQ(NoteOutputSettings(*job, Name(n).c_str()), 1);
    }
    for (uint32_t n = 1; n <= 20; ++n)
        if (n % 3 != 0)
            ForgetOutputSettings(*job, Name(n).c_str());
    for (uint32_t n = 21; n <= 30; ++n) {
        job->sectionNumber = n;
        ASSERT_EQ(NoteOutputSettings(*job, Name(n).c_str()), 1);
    }
    // a name that came back takes the new file's switches
    job->sectionNumber = 99;
    ASSERT_EQ(NoteOutputSettings(*job, Name(6).c_str()), 1);

    EXPECT_EQ(job->outputSettings.count(), 16u);
    for (uint32_t n = 30; n >= 1; --n) {
        SCOPED_TRACE(n);
        OutputSettings found{};
        const bool kept = n > 20 || n % 3 == 0;
        ASSERT_EQ(LookUpOutputSettings(*job, Name(n).c_str(), found), kept);
        if (kept) {
            EXPECT_EQ(found.section, n == 6 ? 99u : n);
        }
    }
}

TEST(OutputSettings, ARecordWithoutMemoryIsNotKept) {
    kvtest::BareJob job;
    plat::fault::Scope seam(
        {plat::fault::Kind::Alloc, plat::fault::Side::Any, 1, plat::kErrorNotEnoughMemory});
    EXPECT_EQ(NoteOutputSettings(*job, "DSP1.tmp"), 0);
    OutputSettings found{};
    EXPECT_FALSE(LookUpOutputSettings(*job, "DSP1.tmp", found));
    EXPECT_EQ(job->outputSettings.count(), 0u);
}

} // namespace
