// Sheets of 1, 2, 4 and 8 entries: blank fill, group end, halves exchange.
#include "order/sheet.h"
#include "order_job.h"
#include "records/index_entry.h"
#include "spool/page_index.h"

#include "fault.h"

#include <gtest/gtest.h>

using ordertest::OrderJob;

namespace {

// One row gives the setup and the expected text of one run. pages is a token list for
// OrderJob::endPages, and in firstIndex a bar stands for a group end and an underscore for a blank
// entry.
struct SheetCase {
    const char *name;
    uint32_t pagesPerSheet;
    uint32_t jobFlags;
    uint32_t jobFlags2;
    const char *pages;
    const char *firstIndex; // after the document end's fill
    uint32_t sectionBlanks;
};

// Filling comes before the exchange. In ExchangeAfterFill, A B C on a sheet of four first becomes
// A B C _, then its halves of two entries change places and give C _ A B, with one blank counted.
const SheetCase kSheetCases[] = {
    {"OneUpClosesEveryPage", 1, 0, 0, "A B C", "A | B | C |", 0},
    {"TwoUpFillsLastSheet", 2, 0, 0, "A B C D E", "A B | C D | E _ |", 1},
    {"FourUpFillsThreeBlanks", 4, 0, 0, "A", "A _ _ _ |", 3},
    {"DuplexOneUpExchanged", 2, kDuplex, kSheetHalvesExchanged, "A B", "B A |", 0},
    {"DuplexTwoUpExchanged", 4, kDuplex, kSheetHalvesExchanged, "A B C D", "C D A B |", 0},
    {"DuplexFourUpExchanged", 8, kDuplex, kSheetHalvesExchanged, "P1 P2 P3 P4 P5 P6 P7 P8",
     "P5 P6 P7 P8 P1 P2 P3 P4 |", 0},
    {"ExchangeAfterFill", 4, kDuplex, kSheetHalvesExchanged, "A B C", "C _ A B |", 1},
    {"ExchangeEverySheet", 2, kDuplex, kSheetHalvesExchanged, "A B C", "B A | _ C |", 1},
    {"NoExchangeWithoutBit", 4, kDuplex, 0, "A B C D", "A B C D |", 0},
    // A skipped entry belongs to the page entry before it and moves with it.
    {"SkippedMovesWithItsPage", 2, kDuplex, kSheetHalvesExchanged | kBlankPageTest, "A b C",
     "C A -b |", 0},
};

class SheetCases : public ::testing::TestWithParam<SheetCase> {};

// The page and document ends are asserted, since the index text means nothing once a step has
// failed.
TEST_P(SheetCases, IndexAfterDocumentEnd) {
    const SheetCase &c = GetParam();
    OrderJob order(c.pagesPerSheet, c.jobFlags, c.jobFlags2);
    ASSERT_EQ(order.endPages(c.pages), 1);
    ASSERT_EQ(order.endDocument(), 1);
    EXPECT_EQ(order.first(), c.firstIndex);
    EXPECT_EQ(order.job().sectionBlanks, c.sectionBlanks);
}

// The row's name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Sheets, SheetCases, ::testing::ValuesIn(kSheetCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The last sheet is filled to E _ _ _ before its halves change places, so E ends up third. The
// first index must stay empty.
TEST(Sheet, ReverseOrderSheetsCloseInTheSecondIndex) {
    OrderJob order(4, kReverseOrder | kDuplex, kSheetHalvesExchanged);
    ASSERT_EQ(order.endPages("A B C D E"), 1);
    ASSERT_EQ(order.endDocument(), 1);
    EXPECT_EQ(order.second(), "C D A B | _ _ E _ |");
    EXPECT_EQ(order.first(), "");
}

// B has already completed the sheet. Comparing the byte counter shows even a single appended byte.
TEST(Sheet, FillSheetOnCompleteSheetWritesNothing) {
    OrderJob order(2);
    ASSERT_EQ(order.endPages("A B"), 1);
    const uint32_t length = order.job().indexLength;
    EXPECT_EQ(FillSheet(order.job()), 1);
    EXPECT_EQ(order.job().indexLength, length);
}

TEST(Sheet, NoSettingsYetCountsAsOnePagePerSheet) {
    OrderJob order(0);
    ASSERT_EQ(order.endPages("A B"), 1);
    ASSERT_EQ(order.endDocument(), 1);
    EXPECT_EQ(order.first(), "A | B |");
}

// The settings entry lies in the same open group as A and B, yet only the page entries may change
// places.
TEST(Sheet, ExchangeAfterASettingsEntryLeavesItInFront) {
    OrderJob order(2, kDuplex, kSheetHalvesExchanged);
    order.append({kEntrySettings, 'S', '1', 0}, kTargetFirst);
    ASSERT_EQ(order.endPages("A B"), 1);
    EXPECT_EQ(order.first(), "S B A |");
}

TEST(Sheet, ExchangeRefusesASheetThatIsNotThere) {
    SheetRewrite rewrite;
    // One page entry in the open group of a 2-entry sheet: the walk stops at
    // the group end before it and nothing is moved.
    OrderJob order(2, kDuplex, kSheetHalvesExchanged);
    order.append({kEntryPage, 'A', 0, kEntryEndGroup}, kTargetFirst);
    order.appendPage("B");
    EXPECT_EQ(ExchangeHalves(order.job(), nullptr, rewrite), 0);
    EXPECT_EQ(order.first(), "A | B");
}

TEST(Sheet, ExchangeFailsWithoutIndex) {
    SheetRewrite rewrite;
    OrderJob order(2, kDuplex, kSheetHalvesExchanged);
    EXPECT_EQ(ExchangeHalves(order.job(), nullptr, rewrite), 0); // empty
    plat::closeHandle(order.job().indexFile);
    order.job().indexFile = nullptr;
    EXPECT_EQ(ExchangeHalves(order.job(), nullptr, rewrite), 0); // missing
}

TEST(Sheet, RefusedMappingFailsTheJobAndLeavesTheSheetOpen) {
    // printed in written order the back side would come first
    OrderJob order(2, kDuplex, kSheetHalvesExchanged);
    // appendPage adds entries only. endPage would also complete the sheet at B, before the fault
    // is armed.
    order.appendPage("A");
    order.appendPage("B");
    {
        // The inner block limits the fault to EndSheet, so the index is read back without it.
        plat::fault::Scope seam({plat::fault::Kind::MapCreate, plat::fault::Side::Any,
                                 plat::fault::kEveryCall, plat::kErrorNotEnoughMemory});
        EXPECT_EQ(EndSheet(order.job()), 0);
    }
    // No bar follows B: after a failed exchange no group end may be written, because that byte
    // releases the sheet for printing.
    EXPECT_EQ(order.first(), "A B");
    EXPECT_TRUE(order.job().jobFlags.has(kJobFailed));
}

// A is appended before the fault is armed, leaving one entry to fill. The rule covers every write
// because both calls below must fail.
TEST(Sheet, FailedAppendsFailEndAndFill) {
    OrderJob order(2);
    order.appendPage("A");
    plat::fault::Scope seam({plat::fault::Kind::FileWrite, plat::fault::Side::Any,
                             plat::fault::kEveryCall, plat::kErrorDiskFull});
    EXPECT_EQ(FillSheet(order.job()), 0); // the blank entry
    EXPECT_EQ(EndSheet(order.job()), 0);  // the group end
}

// ---------------------------------------------------------------------------
// The page that completes a sheet goes in with the group end in one append,
// after the blank-page test and the halves exchange; an append that fails
// leaves the index and the counters as they were before the page end.

TEST(Sheet, PageAndGroupEndAreOneAppend) {
    OrderJob order(1);
    // after the page file's write, a second would be the group end's
    plat::fault::Scope seam(
        {plat::fault::Kind::FileWrite, plat::fault::Side::Any, 3, plat::kErrorDiskFull});
    ASSERT_EQ(order.endPage("A"), 1);
    EXPECT_EQ(plat::fault::calls(plat::fault::Kind::FileWrite), 2u);
    EXPECT_EQ(order.first(), "A |");
}

struct HeldCase {
    const char *name;
    uint32_t pagesPerSheet, jobFlags, jobFlags2;
    const char *before; // pages ended first
    const char *last;   // the page whose append fails, then is ended again
    const char *listed; // the index once it is ended again
};

const HeldCase kHeldCases[] = {
    {"Plain", 1, 0, 0, "A", "B", "A | B |"},
    {"BlankTestTurnsTheSheetOff", 2, 0, kBlankPageTest, "a", "b", "-a -b"},
    {"BlankTestKeepsTheSheet", 2, 0, kBlankPageTest, "a", "B", "a B |"},
    {"HalvesExchanged", 2, kDuplex, kSheetHalvesExchanged, "A", "B", "B A |"},
    {"HalvesExchangedFourUp", 4, kDuplex, kSheetHalvesExchanged, "A B C", "D", "C D A B |"},
    {"HalvesExchangedAfterASheet", 2, kDuplex, kSheetHalvesExchanged, "A B C", "D", "B A | D C |"},
};

class HeldCases : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldCases, FailedAppendLeavesTheIndexAsItWas) {
    const HeldCase &c = GetParam();
    OrderJob order(c.pagesPerSheet, c.jobFlags, c.jobFlags2);
    ASSERT_EQ(order.endPages(c.before), 1);
    const std::string index = order.first();
    const JobContext &job = order.job();
    const uint32_t pages = job.sectionPages, blanks = job.sectionBlanks,
                   skipped = job.sectionSkipped;
    {
        // the page file's write goes through; the index's appends fail
        plat::fault::Scope seam({plat::fault::Kind::FileWrite, plat::fault::Side::Any, 2,
                                 plat::kErrorDiskFull, plat::fault::Mode::Fail, 100});
        EXPECT_EQ(order.endPage(c.last), 0);
    }
    EXPECT_EQ(order.first(), index);
    EXPECT_EQ(job.sectionPages, pages);
    EXPECT_EQ(job.jobPages, pages);
    EXPECT_EQ(job.sectionBlanks, blanks);
    EXPECT_EQ(job.sectionSkipped, skipped);
    EXPECT_FALSE(job.jobFlags.has(kJobFailed));
    ASSERT_EQ(order.endPage(c.last), 1);
    EXPECT_EQ(order.first(), c.listed);
}

INSTANTIATE_TEST_SUITE_P(Sheet, HeldCases, ::testing::ValuesIn(kHeldCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Sheet, ExchangeThatCannotBeUndoneFailsTheJob) {
    OrderJob order(2, kDuplex, kSheetHalvesExchanged);
    ASSERT_EQ(order.endPage("A"), 1);
    plat::fault::Scope seam;
    // the exchange maps the index; the mapping that would undo it is refused
    const plat::fault::Rule rules[] = {
        {plat::fault::Kind::FileWrite, plat::fault::Side::Any, 2, plat::kErrorDiskFull,
         plat::fault::Mode::Fail, 100},
        {plat::fault::Kind::MapCreate, plat::fault::Side::Any, 2, plat::kErrorNotEnoughMemory}};
    plat::fault::arm(rules, 2);
    EXPECT_EQ(order.endPage("B"), 0);
    EXPECT_EQ(plat::fault::failures(), 2u);
    EXPECT_TRUE(order.job().jobFlags.has(kJobFailed));
}

} // namespace
