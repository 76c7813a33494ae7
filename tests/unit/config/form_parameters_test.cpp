#include "config/form_parameters.h"

#include "geometry_fixture.h"
#include "settings_block.h"

#include <cstring>

namespace {

// The baseline is valid as it stands, so a test writes just the settings it is about. Settings
// written in a loop stay until overwritten, which is why each case sets all the words it depends
// on.
class FormParametersTest : public ResourceJob {
protected:
    void SetUp() override {
        ResourceJob::SetUp();
        put(0, 1);     // model
        put(38, 9);    // A4
        put(680, 256); // custom second paper
        put(668, 1);
        put(670, 1000);
        put(672, 2000);
        put(676, 100);
    }
    void put(uint32_t offset, uint16_t value) {
        kvtest::SettingsEditor(settings).word(offset, value);
    }
    // The 0xEE fill makes a field that the function leaves unwritten show up as 0xEEEE instead of
    // a plausible zero. The return value is checked with a non-fatal EXPECT, so the record comes
    // back even after a mismatch.
    FormParameters compute(int expected = 1) {
        FormParameters form;
        std::memset(&form, 0xEE, sizeof form);
        EXPECT_EQ(ComputeFormParameters(*job, &form, settings), expected);
        return form;
    }

    uint8_t settings[kDocSettingsSize] = {};
};

TEST_F(FormParametersTest, FillsEveryField) {
    put(36, 1);
    put(44, 2);
    put(646, 2);
    put(652, 0x1234);
    put(658, 0x08 | 0x01);
    put(682, 3);
    put(676, 300);
    put(678, 250);
    put(710, 0x5678);
    FormParameters form = compute();

    // Bytes not set below must be zero in the result too, so gaps and reserved fields are covered
    // by the comparison.
    uint8_t expected[56] = {};
    auto word = [&](uint32_t at, uint16_t v) {
        expected[at] = static_cast<uint8_t>(v);
        expected[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    word(0, 1);                                                               // portrait
    word(4, 2100), word(6, 2970), word(8, 2015), word(10, 2885), word(12, 9); // A4 on model 1
    word(20, 4);                                                              // layout code 3
    word(24, 200); // min(300, 250), at most 200
    // The second paper is custom, so its printable size is the paper less the margins of model 1:
    // 236 dots at 600 dpi are 99 tenths of a millimetre, and 1000 - 99 = 901.
    word(28, 1000), word(30, 2000), word(32, 901), word(34, 1901), word(36, 256);
    word(44, 0x1234);
    word(46, 2);
    word(48, 1); // form kind 2
    word(50, 0x5678);
    word(52, 1); // model
    word(54, 2); // form kind 2, selector 2
    EXPECT_EQ(std::memcmp(&form, expected, sizeof expected), 0);
    EXPECT_TRUE(reports().empty());
}

TEST_F(FormParametersTest, OrientationAndPagesPerSheet) {
    struct Case {
        uint16_t orientation, layoutFlags, layoutCode;
        uint16_t expectedOrientation, expectedPages;
    } cases[] = {
        {1, 0x08, 1, 1, 2}, {2, 0x08, 2, 2, 2}, {0, 0x08, 3, 2, 4},
        {1, 0x08, 4, 1, 0}, {1, 0x08, 0, 1, 0}, {1, 0x00, 3, 1, 0},
    };
    // Orientation 0 comes out as 2. The page count needs bit 0x08 as well as a layout code from 1
    // to 3; otherwise it is 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.layoutFlags << " code " << c.layoutCode);
        put(36, c.orientation);
        put(658, c.layoutFlags);
        put(682, c.layoutCode);
        FormParameters form = compute();
        EXPECT_EQ(form.orientation, c.expectedOrientation);
        EXPECT_EQ(form.pagesPerSheet, c.expectedPages);
    }
}

TEST_F(FormParametersTest, ScalingLimits) {
    struct Case {
        uint16_t flags, percent, limit, expected;
    } cases[] = {
        {0x01, 300, 250, 200}, {0x01, 30, 250, 50},   {0x01, 300, 120, 120},
        {0x01, 150, 400, 150}, {0x01, 100, 10, 50},   {0x00, 300, 250, 300},
        {0x00, 30, 250, 30},   {0x01, 200, 200, 200}, {0x01, 50, 60, 50},
    };
    // With bit 0x01 the percentage is held to the limit and to 200, and the floor of 50 wins over
    // a lower limit: 100 with limit 10 gives 50. Without the bit the value passes unchanged, even
    // 300 over a limit of 250.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.percent << " limit " << c.limit << " bit " << c.flags);
        put(658, c.flags);
        put(676, c.percent);
        put(678, c.limit);
        EXPECT_EQ(compute().scalingPercent, c.expected);
    }
}

TEST_F(FormParametersTest, FormMode) {
    struct Case {
        uint16_t kind, selector, optionFlags, expectedMode, expectedKindCode;
    } cases[] = {
        {2, 0, 0, 3, 1},     {2, 2, 0, 2, 1},    {2, 1, 0, 0, 1},
        {2, 5, 0x20, 0, 1},  {1, 0, 0x60, 3, 2}, {1, 1, 0x00, 32, 2},
        {1, 1, 0x40, 32, 2}, {1, 1, 0x60, 0, 2}, {0, 2, 0x20, 16, 2},
    };
    // For kind 2 the selector alone decides in these rows, and bit 0x20 changes nothing. For the
    // other kinds, selectors 1 and 2 give a mode that depends on bits 0x20 and 0x40, and 0 when
    // both are set.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " selector " << c.selector
                                        << " flags " << c.optionFlags);
        put(44, c.kind);
        put(646, c.selector);
        put(778, c.optionFlags);
        FormParameters form = compute();
        EXPECT_EQ(form.formMode, c.expectedMode);
        EXPECT_EQ(form.formKindCode, c.expectedKindCode);
    }
}

TEST_F(FormParametersTest, EitherPaperFailingFails) {
    put(0, 77); // no such model
    compute(0);
    EXPECT_EQ(reports(), std::vector<std::string>{"505"});

    // the page paper is custom, the second a standard paper that needs the table
    kvtest::ClearReports(*job);
    useResources("spy_resources_nopaper");
    put(0, 1);
    put(38, 256);
    put(680, 9);
    compute(0);
    EXPECT_EQ(reports(), std::vector<std::string>{"505"});
}

} // namespace
