#include "config/paper_geometry.h"

#include "fault.h"
#include "geometry_fixture.h"

#include <cstring>

namespace {

using Geometry = ResourceJob;

// The width and height inputs matter for custom papers only; the row for id 999 passes 850 x 1100
// and still expects zeros.
struct Case {
    const char *what;
    uint16_t paperId, modelId, unitKind, width, height;
    PaperGeometry expected;
};

TEST_F(Geometry, CustomAndStandardPapers) {
    // Ids 256 and from 1000 up are custom. Custom sizes in inch units are converted with rounding
    // to nearest, but margins in dots truncate: 240 dots at 1200 dpi are 240 * 254 / 1200 = 50.8,
    // taken as 50. Table units truncate as well: 4760 * 254 / 600 gives 2015.
    const Case cases[] = {
        // 850 x 1100 hundredths of an inch: 2159 x 2794; 236 dots at 600 dpi are 99
        {"custom in 0.01 inch", 1000, 1, 0, 850, 1100, {2159, 2794, 2060, 2695, 1000, 0, 0}},
        {"custom 256 in 0.1 mm", 256, 1, 1, 2100, 2970, {2100, 2970, 2001, 2871, 256, 0, 0}},
        // 1 x 1 hundredths of an inch are 3 x 3 tenths, less than the margins
        {"custom smaller than its margins", 1000, 1, 0, 1, 1, {3, 3, 0, 0, 1000, 0, 0}},
        // 120 + 120 dots at 1200 dpi and 60 + 60 dots at 600 dpi are both 50
        {"unequal resolutions", 256, 2, 1, 2100, 2970, {2100, 2970, 2050, 2920, 256, 0, 0}},
        // model 6 has no margins: (1 * 254 + 50) / 100 = 3, (3 * 254 + 50) / 100 = 8
        {"rounding of 1 x 3", 1999, 6, 2, 1, 3, {3, 8, 3, 8, 1999, 0, 0}},
        {"no rounding of 5 x 50", 1000, 6, 0, 5, 50, {13, 127, 13, 127, 1000, 0, 0}},
        // 4760 and 6815 table units of 1/600 inch
        {"standard A4", 9, 1, 0, 0, 0, {2100, 2970, 2015, 2885, 9, 0, 0}},
        {"standard A4 at 1200 x 600 dpi", 9, 2, 0, 0, 0, {2100, 2970, 2015, 2885, 9, 0, 0}},
        {"standard Letter", 1, 1, 0, 0, 0, {2159, 2794, 2074, 2709, 1, 0, 0}},
        {"999 is a standard paper", 999, 1, 0, 850, 1100, {0, 0, 0, 0, 999, 0, 0}},
        {"a paper the table lacks", 5, 1, 1, 850, 1100, {0, 0, 0, 0, 5, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PaperGeometry out;
        // Stale bytes make sure that the zero results and the reserved fields are really written
        // by the call.
        std::memset(&out, 0xEE, sizeof out);
        ASSERT_EQ(
            ComputePaperGeometry(c.paperId, *job, &out, c.modelId, c.unitKind, c.width, c.height),
            1);
        EXPECT_EQ(out.width, c.expected.width);
        EXPECT_EQ(out.height, c.expected.height);
        EXPECT_EQ(out.printableWidth, static_cast<uint16_t>(c.expected.printableWidth));
        EXPECT_EQ(out.printableHeight, static_cast<uint16_t>(c.expected.printableHeight));
        EXPECT_EQ(out.paperId, c.paperId);
        EXPECT_EQ(out.reserved10, 0);
        EXPECT_EQ(out.reserved12, 0u);
    }
    EXPECT_TRUE(reports().empty());
}

TEST_F(Geometry, UnusableModelsAreMissing) {
    struct Failure {
        const char *what;
        uint16_t modelId;
    } failures[] = {
        {"no such model", 77},
        {"horizontal resolution 0", 3},
        {"vertical resolution 0", 4},
        {"too short for the margins", 5},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.what);
        kvtest::ClearReports(*job);
        PaperGeometry out{};
        EXPECT_EQ(ComputePaperGeometry(1000, *job, &out, f.modelId, 1, 100, 100), 0);
        EXPECT_EQ(ComputePaperGeometry(9, *job, &out, f.modelId, 1, 100, 100), 0);
        EXPECT_EQ(reports(), std::vector<std::string>{"505"}); // a job's cause starts once
        EXPECT_EQ(kvtest::CountedReports(*job), (std::vector<std::string>{"505", "505"}));
    }
}

TEST_F(Geometry, MissingModuleOrPaperTable) {
    PaperGeometry out{};
    dir.setValue("SplResourceModule", "absent-module");
    EXPECT_EQ(ComputePaperGeometry(9, *job, &out, 1, 0, 0, 0), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{"505"});

    kvtest::ClearReports(*job);
    useResources("spy_resources_nopaper");
    EXPECT_EQ(ComputePaperGeometry(9, *job, &out, 1, 0, 0, 0), 0);
    EXPECT_EQ(ComputePaperGeometry(1000, *job, &out, 1, 1, 100, 100), 1); // needs no table
    EXPECT_EQ(reports(), std::vector<std::string>{"505"});

    kvtest::ClearReports(*job);
    useResources("spy_resources_base0");
    EXPECT_EQ(ComputePaperGeometry(9, *job, &out, 1, 0, 0, 0), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{"505"});
}

TEST_F(Geometry, PaperTableLongerThanItsResource) {
    useResources("spy_resources_shortpaper");
    PaperGeometry out{};
    // This result also leaves 2159 in the output, so the zero width expected from the next call
    // shows that old values are overwritten.
    ASSERT_EQ(ComputePaperGeometry(1, *job, &out, 1, 0, 0, 0), 1);
    EXPECT_EQ(out.width, 2159);
    // the second entry is cut by the end of the resource: not in the table
    ASSERT_EQ(ComputePaperGeometry(9, *job, &out, 1, 0, 0, 0), 1);
    EXPECT_EQ(out.width, 0);
    EXPECT_EQ(out.printableHeight, 0);
}

TEST_F(Geometry, EveryPlatformFailureIsReported) {
    using plat::fault::Kind;
    for (Kind kind : {Kind::ModuleLoad, Kind::Resource, Kind::Alloc, Kind::Ini}) {
        for (uint32_t nth = 1; nth <= 6; ++nth) {
            SCOPED_TRACE(testing::Message() << plat::fault::kindName(kind) << " " << nth);
            kvtest::ClearReports(*job);
            PaperGeometry out{};
            int result;
            {
                plat::fault::Scope seam({kind, plat::fault::Side::Any, nth, 0});
                result = ComputePaperGeometry(9, *job, &out, 1, 0, 0, 0);
                if (plat::fault::failures() == 0)
                    continue;
            }
            EXPECT_EQ(result, 0);
            ASSERT_FALSE(reports().empty());
            EXPECT_EQ(reports().front(), "505");
        }
    }
}

} // namespace

namespace {

// The stand-in resource module, generated from its description.
TEST_F(Geometry, StandInResources) {
    dir.addStandIn("SplResourceModule", "kvres");
    PaperGeometry out{};
    ASSERT_EQ(ComputePaperGeometry(9, *job, &out, 1, 0, 0, 0), 1);
    // 4760 x 6815 units of 1/600 inch
    EXPECT_EQ(out.width, 2100);
    EXPECT_EQ(out.height, 2970);
    EXPECT_EQ(out.printableWidth, 2015);
    EXPECT_EQ(out.printableHeight, 2885);
    // Model 2 has another resolution, but the printable width of a standard paper comes from table
    // units and does not change with it.
    ASSERT_EQ(ComputePaperGeometry(1, *job, &out, 2, 0, 0, 0), 1);
    EXPECT_EQ(out.width, 2159);
    EXPECT_EQ(out.printableWidth, 2074);
    ASSERT_EQ(ComputePaperGeometry(1000, *job, &out, 2, 0, 850, 1100), 1);
    // 400 dots at 1200 dpi are 84
    EXPECT_EQ(out.printableWidth, 2159 - 84);
    EXPECT_TRUE(reports().empty());
}

} // namespace
