// The blank-page test: verdicts over page files, the duplex front and back
// rules, the counters, and the first-page mark.
#include "order/blank_pages.h"
#include "order/sheet.h"
#include "order_job.h"
#include "records/doc_settings.h"
#include "records/index_entry.h"
#include "spool/page_index.h"

#include "fault.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using ordertest::kFlagsBlank;
using ordertest::kFlagsContent;
using ordertest::OrderJob;

namespace {

// ---------------------------------------------------------------------------
// Whole sheets: page ends with the test on, then the document end's fill.

struct BlankCase {
    const char *name;
    uint32_t pagesPerSheet;
    uint32_t jobFlags;
    const char *pages; // "A" content, "a" blank, "!A" no file, "~A" too short for flags
    const char *firstIndex;
    uint32_t sectionPages, sectionBlanks, sectionSkipped;
};

const BlankCase kBlankCases[] = {
    {"SimplexMiddleBlank", 1, 0, "A b C", "A | -b C |", 2, 0, 1},
    {"SimplexTwoUpBothBlank", 2, 0, "a b C D", "-a -b C D |", 2, 0, 2},
    {"SimplexTwoUpOneBlank", 2, 0, "a B", "a B |", 2, 0, 0},
    {"SimplexUnopenableIsNeither", 1, 0, "!X", "X |", 1, 0, 0},
    // a page whose file does not open is printed, never left out unseen
    {"SimplexUnopenableBesideBlankIsPrinted", 2, 0, "!X b", "X b |", 2, 0, 0},
    {"PageTooShortForFlagsHasContent", 1, 0, "~a", "a |", 1, 0, 0},
    {"DuplexBackBlank", 2, kDuplex, "A b C", "A -b C |", 2, 0, 1},
    {"DuplexFrontBlank", 2, kDuplex, "a B C", "-a B C |", 2, 0, 1},
    {"DuplexBothPrinted", 2, kDuplex, "A B", "A B |", 2, 0, 0},
    {"DuplexUnopenableIsPrinted", 2, kDuplex, "!X !Y", "X Y |", 2, 0, 0},
    {"DuplexFrontUnopenableBackPrinted", 2, kDuplex, "!X B", "X B |", 2, 0, 0},
    {"DuplexTwoUpBackHalfBlank", 4, kDuplex, "A B c d E F", "A B -c -d E F |", 4, 0, 2},
    // The document end's fill: a side turned off inside it leaves the group
    // open, so the fill goes on until the sheet is closed...
    {"FillAfterBlankBackIsClosed", 4, kDuplex, "A B c", "A B -c -_ _ _ |", 2, 2, 2},
    // ...or no entry is left on: a run of skipped entries, and the filler
    // turned off is taken from the blanks.
    {"FillOfBlankPageLeavesSkippedRun", 2, kDuplex, "a", "-a -_", 0, 0, 2},
};

class BlankCases : public ::testing::TestWithParam<BlankCase> {};

TEST_P(BlankCases, IndexAndCounters) {
    const BlankCase &c = GetParam();
    OrderJob order(c.pagesPerSheet, c.jobFlags, kBlankPageTest);
    ASSERT_EQ(order.endPages(c.pages), 1);
    ASSERT_EQ(order.endDocument(), 1);
    EXPECT_EQ(order.first(), c.firstIndex);
    EXPECT_EQ(order.job().sectionPages, c.sectionPages);
    EXPECT_EQ(order.job().sectionBlanks, c.sectionBlanks);
    EXPECT_EQ(order.job().sectionSkipped, c.sectionSkipped);
    EXPECT_EQ(order.job().jobPages, c.sectionPages);
}

INSTANTIATE_TEST_SUITE_P(BlankPages, BlankCases, ::testing::ValuesIn(kBlankCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BlankPages, ReverseOrderTestsTheSecondIndex) {
    OrderJob order(1, kReverseOrder, kBlankPageTest);
    ASSERT_EQ(order.endPages("A b"), 1);
    EXPECT_EQ(order.second(), "A | -b");
}

TEST(BlankPages, BookletsAreNotTested) {
    OrderJob order(2, kBooklet, kBlankPageTest);
    order.writePage("a", kFlagsBlank);
    order.appendPage("a");
    SheetRewrite rewrite;
    int turnedOff = 1;
    EXPECT_EQ(SkipBlankPages(order.job(), nullptr, turnedOff, rewrite), 1);
    EXPECT_EQ(turnedOff, 0);
    EXPECT_EQ(order.second(), "a");
}

TEST(BlankPages, UnusableIndexTurnsNothingOff) {
    OrderJob order(1, 0, kBlankPageTest);
    SheetRewrite rewrite;
    int turnedOff = 1;
    EXPECT_EQ(SkipBlankPages(order.job(), nullptr, turnedOff, rewrite), 0); // empty
    EXPECT_EQ(turnedOff, 0);
    order.writePage("a", kFlagsBlank);
    order.appendPage("a");
    {
        plat::fault::Scope seam({plat::fault::Kind::MapView, plat::fault::Side::Any,
                                 plat::fault::kEveryCall, plat::kErrorNotEnoughMemory});
        EXPECT_EQ(SkipBlankPages(order.job(), nullptr, turnedOff, rewrite), 0);
        // EndSheet closes the sheet as written
        EXPECT_EQ(EndSheet(order.job()), 1);
    }
    EXPECT_EQ(order.first(), "a |");
}

// ---------------------------------------------------------------------------
// Verdicts over entries given by address.

struct VerdictCase {
    const char *name;
    const char *pages; // "A" content, "a" blank, "!A" no file, "~A" short, "_" blank filler
    uint16_t verdict;
};

const VerdictCase kVerdictCases[] = {
    {"None", "", kVerdictNothingExamined},
    {"OnlyFillers", "_ _", kVerdictNothingExamined},
    {"OnlyUnopenableIsContent", "!X !Y", kVerdictContent},
    {"OneBlank", "a", kVerdictAllBlank},
    {"BlankBesideFillerAndUnopenableIsContent", "_ a !X", kVerdictContent},
    {"BlankThenContent", "a B", kVerdictContent},
    {"ContentThenBlank", "A b", kVerdictContent},
    {"ShortFileIsContent", "a ~b", kVerdictContent},
};

class VerdictCases : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictCases, Verdict) {
    OrderJob order;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets;
    std::istringstream in(GetParam().pages);
    std::string token;
    while (in >> token) {
        std::string name = token == "_" ? "" : token;
        if (token[0] == '!' || token[0] == '~')
            name = token.substr(1);
        if (token[0] == '~')
            order.writePage(name, kFlagsBlank, 3);
        else if (!name.empty() && token[0] != '!')
            order.writePage(name, token[0] >= 'a' ? kFlagsBlank : kFlagsContent);
        offsets.push_back(static_cast<uint32_t>(bytes.size()));
        bytes.push_back(kEntryPage);
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.push_back(0);
    }
    uint16_t verdict = 99;
    const SheetBytes sheet{bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr};
    ExamineEntries(order.job(), sheet, offsets.data(), static_cast<uint32_t>(offsets.size()),
                   verdict);
    EXPECT_EQ(verdict, GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(BlankPages, VerdictCases, ::testing::ValuesIn(kVerdictCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BlankPages, PageFlagsAtTheBoundary) {
    // Four bytes of page data are exactly the flags.
    OrderJob order;
    uint8_t entry[] = {kEntryPage, 'a', 0};
    const SheetBytes sheet{entry, sizeof entry, nullptr};
    const uint32_t at[] = {0};
    uint16_t verdict;
    order.writePage("a", kFlagsBlank, 4);
    ExamineEntries(order.job(), sheet, at, 1, verdict);
    EXPECT_EQ(verdict, kVerdictAllBlank);
    order.writeFile("a", {1, 2});
    ExamineEntries(order.job(), sheet, at, 1, verdict);
    EXPECT_EQ(verdict, kVerdictContent);
}

TEST(BlankPages, FailedReadsAreContent) {
    OrderJob order;
    order.writePage("a", kFlagsBlank);
    uint8_t entry[] = {kEntryPage, 'a', 0};
    const SheetBytes sheet{entry, sizeof entry, nullptr};
    const uint32_t at[] = {0};
    for (plat::fault::Kind kind :
         {plat::fault::Kind::FileRead, plat::fault::Kind::FileSeek, plat::fault::Kind::FileSize}) {
        uint16_t verdict = 0;
        plat::fault::Scope seam(
            {kind, plat::fault::Side::Any, plat::fault::kEveryCall, plat::kErrorReadFault});
        ExamineEntries(order.job(), sheet, at, 1, verdict);
        EXPECT_EQ(verdict, kVerdictContent) << plat::fault::kindName(kind);
    }
}

TEST(BlankPages, NameTooLongForAPathIsContent) {
    OrderJob order;
    std::vector<uint8_t> entry{kEntryPage};
    entry.insert(entry.end(), 250, 'n');
    entry.push_back(0);
    const SheetBytes sheet{entry.data(), static_cast<uint32_t>(entry.size()), nullptr};
    const uint32_t at[] = {0};
    uint16_t verdict = 0;
    ExamineEntries(order.job(), sheet, at, 1, verdict);
    EXPECT_EQ(verdict, kVerdictContent);
}

// A name read back from the index is taken only as a bare spool file name:
// one that leads into another directory names no page of this job, even
// when a blank-flagged file lies there.
TEST(BlankPages, NameOutsideTheTempDirectoryIsNoPage) {
    OrderJob order;
    std::filesystem::create_directory(order.dir().file("sub"));
    const std::string name = std::string("sub") + plat::kPathSeparator + "a";
    order.writePage(name, kFlagsBlank);
    std::vector<uint8_t> entry{kEntryPage};
    entry.insert(entry.end(), name.begin(), name.end());
    entry.push_back(0);
    const SheetBytes sheet{entry.data(), static_cast<uint32_t>(entry.size()), nullptr};
    const uint32_t at[] = {0};
    uint16_t verdict = 0;
    ExamineEntries(order.job(), sheet, at, 1, verdict);
    EXPECT_EQ(verdict, kVerdictContent);

    order.writePage(name, 0x0200);
    order.append(std::vector<uint8_t>(entry.begin(), entry.end()), kTargetFirst);
    EXPECT_EQ(FirstPageMark(order.job()), 0);
}

// ---------------------------------------------------------------------------
// The first-page mark.

struct MarkCase {
    const char *name;
    uint32_t pageFlags;
    uint16_t mark;
};

const MarkCase kMarkCases[] = {
    {"FirstPageBit", 0x0200, kFirstPageMark},
    {"BothBits", 0x0600, 0},
    {"SecondBitOnly", 0x0400, 0},
    {"None", 0, 0},
    {"OtherBytesIgnored", 0xFF0002FFu & ~0x0400u, kFirstPageMark},
};

class MarkCases : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarkCases, AfterSettingsEntryAndFiller) {
    OrderJob order;
    order.append({kEntrySettings, 'S', 0, kEntryPage, 0}, kTargetFirst);
    order.writePage("P", GetParam().pageFlags);
    order.appendPage("P");
    EXPECT_EQ(FirstPageMark(order.job()), GetParam().mark);
}

INSTANTIATE_TEST_SUITE_P(BlankPages, MarkCases, ::testing::ValuesIn(kMarkCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BlankPages, FirstPageMarkWithoutAReadablePage) {
    OrderJob order;
    EXPECT_EQ(FirstPageMark(order.job()), 0); // no entry
    order.appendPage("P");
    EXPECT_EQ(FirstPageMark(order.job()), 0); // no file
    order.writePage("P", 0x0200, 3);
    EXPECT_EQ(FirstPageMark(order.job()), 0); // too short for flags
    order.writePage("P", 0x0200);
    ASSERT_EQ(FirstPageMark(order.job()), kFirstPageMark);
    plat::fault::Scope seam({plat::fault::Kind::MapCreate, plat::fault::Side::Any,
                             plat::fault::kEveryCall, plat::kErrorNotEnoughMemory});
    EXPECT_EQ(FirstPageMark(order.job()), 0); // the index cannot be mapped
}

TEST(BlankPages, FirstPageMarkOfFormKindOneReadsNoFile) {
    OrderJob order;
    order.writePage("P", 0x0200);
    order.appendPage("P");
    order.job().settingsInForce[DocSettings::kFormKind] = 1;
    plat::fault::Scope seam;
    EXPECT_EQ(FirstPageMark(order.job()), 0);
    EXPECT_EQ(plat::fault::calls(plat::fault::Kind::FileCreate), 0u);
}

TEST(BlankPages, EndSheetKeepsTheMarkInFormReplay) {
    OrderJob order(1, kFormReplay);
    ASSERT_EQ(order.endPages("P"), 1); // content flags: no mark
    EXPECT_EQ(order.job().firstPageMark, 0);
    OrderJob marked(1, kFormReplay);
    marked.writePage("Q", 0x0200);
    marked.appendPage("Q");
    ASSERT_EQ(EndSheet(marked.job()), 1);
    EXPECT_EQ(marked.job().firstPageMark, kFirstPageMark);
    EXPECT_EQ(marked.first(), "Q |");
}

} // namespace
