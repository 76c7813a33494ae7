// Settings interpretation: copies, duplex, pages per sheet, booklets, the
// sheet-halves bit from the model record, the blank-page test, job header
// values and the page header flags.
#include "records/doc_settings.h"
#include "records/page_header.h"
#include "settings_fixture.h"

#include <cstddef>

using settingstest::SettingsTest;

namespace {

using S = DocSettings;
using Strings = std::vector<std::string>;

class Interpretation : public SettingsTest {};

TEST_F(Interpretation, CopyModes) {
    struct Case {
        uint16_t copyMode;
        uint8_t layoutByte;
        int32_t copiesTaken; // set by the intake from the copy count
        bool systemCopies;
        int32_t copies;
    } cases[] = {
        {1, 0, 3, true, 3},  {2, 0, 3, false, 1}, {1, S::kLayoutByteNoSystemCopies, 3, false, 1},
        {0, 0, 5, false, 1}, {1, 0, 0, true, 1}, // a copy count below one: the job once
        {1, 0, -4, true, 1},
    };
    for (const Case &c : cases) {
        word(S::kCopyMode, c.copyMode);
        byte(S::kLayoutByte, c.layoutByte);
        job().copies = c.copiesTaken;
        ASSERT_EQ(interpret(), 1);
        EXPECT_EQ(job().jobFlags.has(kSystemCopies), c.systemCopies) << c.copyMode;
        EXPECT_EQ(job().copies, c.copies) << c.copyMode;
    }
}

TEST_F(Interpretation, PageLevelKeepsDocumentValues) {
    word(S::kCopyMode, 1);
    job().copies = 3;
    ASSERT_EQ(interpret(), 1);
    word(S::kCopyMode, 2);
    byte(S::kLayoutFlags, S::kLayoutDuplex);
    dword(S::kHeaderValue, 77);
    ASSERT_EQ(interpret(kSettingsPage), 1);
    EXPECT_TRUE(job().jobFlags.has(kSystemCopies));
    EXPECT_EQ(job().copies, 3);
    EXPECT_FALSE(job().jobFlags.has(kDuplex));
    EXPECT_EQ(job().bannerParameters.settingsValue, 0u);
}

TEST_F(Interpretation, PagesPerSheet) {
    struct Case {
        const char *name;
        uint8_t layoutFlags;
        uint16_t layoutCode;
        uint32_t bookletBits;
        uint16_t signature;
        uint32_t pages;
        bool booklet;
        bool explicitSignature;
    } cases[] = {
        {"LayoutOffIgnoresCode", 0, 3, 0, 0, 1, false, false},
        {"TwoUp", S::kLayoutOn, 1, 0, 0, 2, false, false},
        {"FourUp", S::kLayoutOn, 3, 0, 0, 4, false, false},
        {"OtherCode", S::kLayoutOn, 7, 0, 0, 1, false, false},
        {"Booklet", S::kLayoutOn, 2, 0, 0, 2, true, false},
        {"BookletSignatureNotAsked", S::kLayoutOn, 2, 0, 5, 2, true, false},
        {"BookletSignatureOfSheets", S::kLayoutOn, 2, S::kBookletExplicitSignature, 16, 16, true,
         true},
        // A signature of no sheets is no signature: one booklet.
        {"BookletSignatureZero", S::kLayoutOn, 2, S::kBookletExplicitSignature, 0, 2, true, false},
    };
    for (bool duplex : {false, true}) {
        for (const auto &c : cases) {
            byte(S::kLayoutFlags, c.layoutFlags | (duplex ? S::kLayoutDuplex : 0));
            word(S::kLayoutCode, c.layoutCode);
            dword(S::kBookletBits, c.bookletBits);
            word(S::kSignatureSize, c.signature);
            ASSERT_EQ(interpret(), 1) << c.name;
            // a duplex sheet has two sides, an explicit signature stays as given
            uint32_t pages = duplex && !c.explicitSignature ? 2 * c.pages : c.pages;
            EXPECT_EQ(job().pagesPerSheet, pages) << c.name << " duplex " << duplex;
            EXPECT_EQ(job().jobFlags.has(kBooklet), c.booklet) << c.name;
            EXPECT_EQ(job().jobFlags.has(kExplicitSignature), c.explicitSignature) << c.name;
            EXPECT_EQ(job().jobFlags.has(kDuplex), duplex) << c.name;
        }
    }
    EXPECT_EQ(reports(), Strings{});
}

TEST_F(Interpretation, BookletVariantAndLaterSectionsWithoutBooklet) {
    byte(S::kLayoutFlags, S::kLayoutOn);
    word(S::kLayoutCode, 2);
    word(S::kBookletVariant, 3);
    ASSERT_EQ(interpret(), 1);
    EXPECT_EQ(job().bookletVariant, 3);
    word(S::kLayoutCode, 1);
    ASSERT_EQ(interpret(kSettingsPage), 1);
    EXPECT_FALSE(job().jobFlags.has(kBooklet));
    EXPECT_EQ(job().pagesPerSheet, 2u);
}

TEST_F(Interpretation, SheetHalvesFromTheModelRecord) {
    byte(S::kLayoutFlags, S::kLayoutDuplex);
    word(S::kModelId, settingstest::kModelExchange);
    ASSERT_EQ(interpret(), 1);
    EXPECT_TRUE(job().jobFlags2.has(kSheetHalvesExchanged));
    word(S::kModelId, settingstest::kModelPlain);
    ASSERT_EQ(interpret(kSettingsPage), 1);
    EXPECT_FALSE(job().jobFlags2.has(kSheetHalvesExchanged));
    // simplex sheets have no halves: a bit from an earlier duplex block goes
    word(S::kModelId, settingstest::kModelExchange);
    ASSERT_EQ(interpret(), 1);
    ASSERT_TRUE(job().jobFlags2.has(kSheetHalvesExchanged));
    byte(S::kLayoutFlags, 0);
    ASSERT_EQ(interpret(), 1);
    EXPECT_FALSE(job().jobFlags2.has(kSheetHalvesExchanged));
    EXPECT_EQ(reports(), Strings{});
}

TEST_F(Interpretation, MissingModelRecordReports505WithoutFailingTheJob) {
    struct Case {
        const char *name;
        uint16_t model;
        bool moduleNamed;
    } cases[] = {
        {"RecordMissing", settingstest::kModelMissing, true},
        {"RecordTooShortForFlags", settingstest::kModelShort, true},
        {"NoResourceModule", settingstest::kModelExchange, false},
    };
    for (const Case &c : cases) {
        kvtest::ClearReports(job()); // each case as a job of its own
        size_t before = reports().size();
        if (!c.moduleNamed)
            driver().setValue("SplResourceModule", "absent.so");
        byte(S::kLayoutFlags, S::kLayoutDuplex);
        byte(S::kExtraFlags, S::kExtraBlankPageTest);
        word(S::kModelId, c.model);
        EXPECT_EQ(interpret(), 0) << c.name;
        EXPECT_FALSE(job().jobFlags.has(kJobFailed)) << c.name;
        // the items after the lookup are not run for this record
        EXPECT_FALSE(job().jobFlags2.has(kBlankPageTest)) << c.name;
        ASSERT_EQ(reports().size(), before + 1) << c.name;
        EXPECT_EQ(reports().back(), "505") << c.name;
    }
}

TEST_F(Interpretation, BlankPageTestFollowsTheExtraFlags) {
    byte(S::kExtraFlags, S::kExtraBlankPageTest | S::kExtraNoDeviceQuery);
    ASSERT_EQ(interpret(), 1);
    EXPECT_TRUE(job().jobFlags2.has(kBlankPageTest));
    byte(S::kExtraFlags, S::kExtraNoDeviceQuery);
    ASSERT_EQ(interpret(kSettingsPage), 1);
    EXPECT_FALSE(job().jobFlags2.has(kBlankPageTest));
}

TEST_F(Interpretation, JobHeaderValues) {
    dword(S::kOptionBits, S::kOptionHeaderBit);
    dword(S::kBookletBits, S::kBookletHeaderBit);
    dword(S::kHeaderValue, 0x12345678);
    text(S::kHeaderText1, "ABCDEFGH"); // fills its field: cut to fit with the NUL
    text(S::kHeaderText2, "second");
    text(S::kHeaderText3, "0123456789abcdefXYZ"); // runs on into the next field
    ASSERT_EQ(interpret(), 1);
    const BannerParameters &banner = job().bannerParameters;
    EXPECT_EQ(banner.thirdFlags, kBannerHeaderBit | kBannerBookletBit);
    EXPECT_EQ(banner.settingsValue, 0x12345678u);
    EXPECT_STREQ(banner.settingsText1, "ABCDEFG");
    EXPECT_STREQ(banner.settingsText2, "second");
    EXPECT_STREQ(banner.settingsText3, "0123456789abcde");

    // The header bit stays, the booklet bit follows; the first-half bit of
    // the output side is left alone.
    job().bannerParameters.thirdFlags |= kBannerFirstHalf;
    dword(S::kOptionBits, 0);
    dword(S::kBookletBits, 0);
    ASSERT_EQ(interpret(), 1);
    EXPECT_EQ(banner.thirdFlags, kBannerHeaderBit | kBannerFirstHalf);
}

TEST_F(Interpretation, PageHeaderFlagMarksAnOrientationOnlyChange) {
    uint8_t *field = job().pageHeaderTemplate + offsetof(PageHeader, headerFlags);
    auto flags = [&] {
        uint32_t value;
        std::memcpy(&value, field, sizeof value);
        return value;
    };
    field[1] = 0x80; // another bit, left as it is
    job().jobFlags.set(kOrientationOnlyChange);
    ASSERT_EQ(interpret(kSettingsPage), 1);
    EXPECT_EQ(flags(), 0x8000u | kHeaderOrientationOnly);
    job().jobFlags.clear(kOrientationOnlyChange);
    ASSERT_EQ(interpret(kSettingsPage), 1);
    EXPECT_EQ(flags(), 0x8000u);
}

} // namespace
