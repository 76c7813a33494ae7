// The example driver's job control module through a whole output thread:
// its frames between the job header and footer, each page flushed when done.
#include "jobcon_frames.h"
#include "kvspool/modules.h"
#include "output_job.h"
#include "records/page_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kvtest::Index;
using kvtest::OutputJob;
using kvtest::PageContent;

using Frame = kvtest::JobconFrame;
using kvtest::Le32;

std::string Tag(const Frame &frame) {
    return frame.payload.size() == kDocSettingsSize ? frame.payload.substr(1280, 2) : "";
}

TEST(JobconModule, FramesPagesSettingsAndBlanks) {
    OutputJob job;
    job.driver().addStandIn("JobConModule", "kvjobcon");
    job.context().bannerParameters.thirdFlags = kBannerHeaderBit;
    auto s1 = job.settings("S1"), s2 = job.settings("S2");
    auto a = job.page(s1, {0, 0, "alpha"});
    auto b = job.page(s2, {kHeaderOrientationOnly, 0, "beta"});
    job.append(Index().page(a).blank().endGroup().page(b).endGroup().endJob());
    job.run();

    ASSERT_FALSE(job.context().jobFlags.has(kJobFailed));
    const std::string output = job.printer().output();
    ASSERT_TRUE(kvtest::EndsWith(output, kvtest::JobFooter()));
    ASSERT_TRUE(kvtest::StartsWith(output, kvtest::JobHeaderStart()));
    // the frames up to the footer
    auto frames = kvtest::JobconFrames(output, output.size() - kvtest::JobFooter().size());
    std::string kinds;
    for (const Frame &f : frames)
        kinds += f.kind;
    ASSERT_EQ(kinds, "OPBSPE");
    EXPECT_EQ(Tag(frames[0]), "S1");
    EXPECT_EQ(Tag(frames[3]), "S2");
    // job id and flag word, then the data behind the header without the flag bytes
    EXPECT_EQ(Le32(frames[1].payload, 0), 7u);
    EXPECT_EQ(Le32(frames[1].payload, 4), kBannerHeaderBit);
    EXPECT_EQ(frames[1].payload.substr(8), "alpha");
    EXPECT_EQ(frames[2].payload.size(), 8u);
    EXPECT_EQ(frames[4].payload.substr(8), "beta");
    EXPECT_EQ(frames[5].payload, "");
    // each page leaves the buffer when it is done, the rest at the end
    EXPECT_EQ(job.printer().writeCalls(), 4u);
}

// A session the module does not know (one closed already) refuses pages.
TEST(JobconModule, RefusesAPageOfNoSession) {
    OutputJob job;
    job.driver().addStandIn("JobConModule", "kvjobcon");
    ASSERT_EQ(job.load(), 1);
    auto page = reinterpret_cast<KvJobControlPage>(job.context().jobControlEntry[3]);
    auto close = reinterpret_cast<KvJobControlClose>(job.context().jobControlEntry[1]);
    uint32_t ids[2] = {7, 0};
    EXPECT_EQ(page(0, nullptr, 1, 0, ids), 0u);
    EXPECT_EQ(page(12345, nullptr, 1, 0, ids), 0u);
    EXPECT_EQ(close(12345), 1u);
}

} // namespace
