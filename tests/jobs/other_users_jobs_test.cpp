// Whole jobs on a machine that other users share: nothing another user can
// write stops a job or reaches its files, and one broken job does not flood
// the machine with message programs.
#include "config/error_report.h"
#include "whole_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using jobtest::Lines;
using jobtest::WholeJob;

// A job whose job control module cannot be loaded fails every page end with
// 505 twice (the loading's own report and the page end's): the message
// program starts for the first only, and the job counts every one. (Under
// Wine a failed load takes some 16 ms: 200 pages there.)
TEST(OneReportPerCause, ABrokenModuleOverAThousandPagesStartsTheProgramOnce) {
#ifdef _WIN32
    constexpr int kPages = 200;
#else
    constexpr int kPages = 1000;
#endif
    WholeJob job;
    job.driver().setValue("JobConModule", "missing-module");
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    uint32_t failedEnds = 0;
    for (int page = 0; page < kPages; ++page) {
        ASSERT_EQ(job.startPage(), 1) << page;
        const std::string data = "P#" + std::string(4, '\0');
        uint32_t written = 0;
        ASSERT_EQ(job.write(data.data(), static_cast<uint32_t>(data.size()), &written), 1);
        failedEnds += job.endPage() == 0 ? 1 : 0;
    }
    job.endDoc();
    uint32_t times[kReportCodeCount] = {};
    ASSERT_TRUE(JobReportCounts(job.context(), times));
    job.close();
    EXPECT_GE(failedEnds, 1u);
    EXPECT_EQ(job.reports(), Lines{"505"});
    EXPECT_EQ(times[2], 2 * failedEnds); // 505
    EXPECT_EQ(times[0] + times[1] + times[3], 0u);
    EXPECT_TRUE(job.leftFiles().empty());
}

} // namespace
