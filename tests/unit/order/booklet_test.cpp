// Booklet imposition: padding, signatures, variants, the exchange, reverse
// order, and what it does with an index that does not hold the pages.
#include "order/booklet.h"
#include "order/sheet_entries.h"
#include "order_job.h"
#include "records/index_entry.h"
#include "spool/page_index.h"
#include "spool/spool_file.h"

#include "fault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

using ordertest::OrderJob;

namespace {

// Pages named 1 to n, as page ends of a booklet.
std::string Pages(uint32_t n) {
    // The leading "!" makes endPage list the page without writing a page file. Pages(3) gives "!1
    // !2 !3 ", and the trailing space does no harm because endPages splits on whitespace.
    std::string list;
    for (uint32_t i = 1; i <= n; ++i)
        list += std::string("!").append(std::to_string(i)) + " ";
    return list;
}

struct BookletCase {
    const char *name;
    // Variant 1 swaps the two entries of each pair on a sheet: 5 4 3 6 becomes 4 5 6 3.
    uint16_t variant;
    // The exchange swaps the two halves of a sheet: 5 4 3 6 becomes 3 6 5 4.
    bool exchange;
    bool reverse;
    uint32_t explicitSheets; // 0: no explicit signature size
    uint32_t pages;
    // Written as DescribeIndex prints it: "_" is a blank entry and "|" the group end that closes a
    // sheet of four.
    const char *firstIndex;
};

// Sheets run from the innermost outwards. In a signature of 8 the entries of each pair add up to
// 9: 5 4 and 3 6 inside, 7 2 and 1 8 outside. Padding fills the highest positions, so 6 pages
// leave 7 and 8 blank and the outer sheet becomes _ 2 1 _. With explicit signatures a last partial
// one is padded only to whole sheets: pages 9 and 10 of 10 become _ 10 9 _, while 5 pages with a
// signature of 8 are padded to 8.
const BookletCase kBookletCases[] = {
    {"EightVariant0", 0, false, false, 0, 8, "5 4 3 6 | 7 2 1 8 |"},
    {"EightVariant0Exchanged", 0, true, false, 0, 8, "3 6 5 4 | 1 8 7 2 |"},
    {"EightVariant1", 1, false, false, 0, 8, "4 5 6 3 | 2 7 8 1 |"},
    {"EightVariant1Exchanged", 1, true, false, 0, 8, "6 3 4 5 | 8 1 2 7 |"},
    {"EightReverse", 0, false, true, 0, 8, "7 2 1 8 | 5 4 3 6 |"},
    {"EightReverseVariant1Exchanged", 1, true, true, 0, 8, "8 1 2 7 | 6 3 4 5 |"},
    {"SixPadsTwo", 0, false, false, 0, 6, "5 4 3 6 | _ 2 1 _ |"},
    {"Four", 0, false, false, 0, 4, "3 2 1 4 |"},
    {"OnePadsThree", 0, false, false, 0, 1, "_ _ 1 _ |"},
    {"TwelveOneBooklet", 0, false, false, 0, 12, "7 6 5 8 | 9 4 3 10 | 11 2 1 12 |"},
    {"ExplicitTwoSheetsTwelve", 0, false, false, 2, 12, "5 4 3 6 | 7 2 1 8 | 11 10 9 12 |"},
    {"ExplicitTwoSheetsTwelveReverse", 0, false, true, 2, 12, "11 10 9 12 | 7 2 1 8 | 5 4 3 6 |"},
    {"ExplicitSixteenWholeSignatures", 0, false, false, 2, 16,
     "5 4 3 6 | 7 2 1 8 | 13 12 11 14 | 15 10 9 16 |"},
    {"ExplicitPartialNeedsPadding", 0, false, false, 2, 10, "5 4 3 6 | 7 2 1 8 | _ 10 9 _ |"},
    {"ExplicitLargerThanJob", 0, false, false, 2, 5, "5 4 3 _ | _ 2 1 _ |"},
    {"ExplicitReverseWithPartialAndPadding", 1, false, true, 1, 10,
     "10 _ _ 9 | 6 7 8 5 | 2 3 4 1 |"},
    {"ExplicitOneSheetExchanged", 0, true, false, 1, 8, "1 4 3 2 | 5 8 7 6 |"},
};

class BookletCases : public ::testing::TestWithParam<BookletCase> {};

TEST_P(BookletCases, FirstIndexAfterDocumentEnd) {
    const BookletCase &c = GetParam();
    uint32_t flags =
        kBooklet | (c.reverse ? kReverseOrder : 0) | (c.explicitSheets ? kExplicitSignature : 0);
    // With an explicit signature the first argument is the signature size in sheets, so 2 means 8
    // pages and 1 means 4. The other cases pass 2 and are imposed as one booklet of all their
    // pages.
    OrderJob order(c.explicitSheets ? c.explicitSheets : 2, flags,
                   c.exchange ? kSheetHalvesExchanged : 0);
    // The variant must be set before any page ends, because an explicit signature is already
    // imposed inside endPages when its last page arrives.
    order.job().bookletVariant = c.variant;
    ASSERT_EQ(order.endPages(Pages(c.pages)), 1);
    ASSERT_EQ(order.endDocument(), 1);
    EXPECT_EQ(order.first(), c.firstIndex);
}

// The case name becomes part of the test name, so it has to be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Booklets, BookletCases, ::testing::ValuesIn(kBookletCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Six pages need two blanks to fill two sheets of four. The blanks are appended after page 6 in
// the second index and counted in sectionBlanks, not in sectionPages.
TEST(Booklet, PaddingStaysInTheSecondIndex) {
    OrderJob order(2, kBooklet);
    ASSERT_EQ(order.endPages(Pages(6)), 1);
    ASSERT_EQ(ImposeBooklet(order.job()), 1);
    EXPECT_EQ(order.second(), "1 2 3 4 5 6 _ _ |");
    EXPECT_EQ(order.job().sectionBlanks, 2u);
    EXPECT_EQ(order.job().pagesPerSheet, 2u);
}

// Seven pages leave the first index empty. The eighth makes the count divisible by 4 * 2, and
// endPage imposes both sheets at once, without waiting for the document end.
TEST(Booklet, ExplicitSignatureIsImposedWhenItCompletes) {
    OrderJob order(2, kBooklet | kExplicitSignature);
    ASSERT_EQ(order.endPages(Pages(7)), 1);
    EXPECT_EQ(order.first(), "");
    ASSERT_EQ(order.endPage("!8"), 1);
    EXPECT_EQ(order.first(), "5 4 3 6 | 7 2 1 8 |");
}

// The eighth page has already imposed the signature, so a further call finds nothing pending. It
// must still report success and leave the index length alone.
TEST(Booklet, SettingsChangeAfterACompleteSignatureImposesNothingTwice) {
    OrderJob order(2, kBooklet | kExplicitSignature);
    ASSERT_EQ(order.endPages(Pages(8)), 1);
    const uint32_t length = order.job().indexLength;
    EXPECT_EQ(ImposeBooklet(order.job()), 1);
    EXPECT_EQ(order.job().indexLength, length);
}

// The first section takes four places in the second index, three pages and a blank, so the next
// section's entries start at the fifth. That is why the names go on at 5. Its five pages are
// padded to eight, giving 9 8 7 _ inside and _ 6 5 _ outside.
TEST(Booklet, SectionsAreImposedAfterTheEarlierOnes) {
    OrderJob order(2, kBooklet);
    ASSERT_EQ(order.endPages("!1 !2 !3"), 1);
    ASSERT_EQ(ImposeBooklet(order.job()), 1); // the settings change
    // The test resets the counters by hand, as only the imposition is called here. The next
    // section is then counted from zero while its entries still follow the earlier ones in the
    // index.
    order.job().sectionPages = order.job().sectionBlanks = 0;
    order.job().pagesPerSheet = 2;
    ASSERT_EQ(order.endPages("!5 !6 !7 !8 !9"), 1);
    ASSERT_EQ(order.endDocument(), 1);
    EXPECT_EQ(order.first(), "3 2 1 _ | 9 8 7 _ | _ 6 5 _ |");
}

TEST(Booklet, FindEntryCountsPageEntriesOnly) {
    OrderJob order(2, kBooklet);
    // The page entries start at offsets 0, 4 and 6. The one at 4 is a blank, a type byte and a
    // zero, and counts as a page; the group end at 3 is a single byte and does not.
    order.append({kEntryPage, 'A', 0, kEntryEndGroup, kEntryPage, 0, kEntryPage, 'B', 'B', 0},
                 kTargetSecond);
    SpoolView view(order.job().index2File);
    ASSERT_TRUE(view);
    const uint8_t *entry = nullptr;
    uint32_t length = 0;
    uint32_t n = 3;
    // Counting starts at 1. The third entry is the type byte, two letters and the terminator,
    // hence the length of 4.
    ASSERT_EQ(FindEntry(order.job(), view.data(), n, entry, length), 1);
    EXPECT_EQ(entry, view.data() + 6);
    EXPECT_EQ(length, 4u);
    n = 0;
    EXPECT_EQ(FindEntry(order.job(), view.data(), n, entry, length), 0);
    // kCountEntries asks for the total: the search finds no such entry, returns 0 and leaves the
    // number of page entries in n.
    n = kCountEntries;
    EXPECT_EQ(FindEntry(order.job(), view.data(), n, entry, length), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(entry, view.data() + 6); // left as it was
}

TEST(Booklet, FailsWithoutSecondIndex) {
    OrderJob order(2, kBooklet);
    EXPECT_EQ(ImposeBooklet(order.job()), 0); // empty
    plat::closeHandle(order.job().index2File);
    order.job().index2File = nullptr;
    // Four pages and a nonzero length make the section look complete, so the second failure comes
    // from the missing file and not from an empty section.
    order.job().sectionPages = 4;
    order.job().index2Length = 8;
    EXPECT_EQ(ImposeBooklet(order.job()), 0); // missing
}

// Three pages are one short of a sheet, so a blank entry has to be written before the sheet can
// be.
TEST(Booklet, FailedPaddingImposesNothing) {
    OrderJob order(2, kBooklet);
    ASSERT_EQ(order.endPages(Pages(3)), 1);
    {
        plat::fault::Scope seam(
            {plat::fault::Kind::FileWrite, plat::fault::Side::Any, 2, plat::kErrorDiskFull});
        EXPECT_EQ(ImposeBooklet(order.job()), 0);
    }
    EXPECT_EQ(order.first(), "");
}

TEST(Booklet, RefusedMappingFails) {
    OrderJob order(2, kBooklet);
    ASSERT_EQ(order.endPages(Pages(4)), 1);
    // The fault stays armed until the test ends, so only the result is checked here.
    plat::fault::Scope seam({plat::fault::Kind::MapView, plat::fault::Side::Any,
                             plat::fault::kEveryCall, plat::kErrorNotEnoughMemory});
    EXPECT_EQ(ImposeBooklet(order.job()), 0);
}

TEST(Booklet, NoMemoryForTheEntryTableFails) {
    OrderJob order(2, kBooklet);
    // Four pages fill a sheet without padding, so the refused allocation is met with no blank
    // entry to write first.
    ASSERT_EQ(order.endPages(Pages(4)), 1);
    {
        plat::fault::Scope seam({plat::fault::Kind::Alloc, plat::fault::Side::Any,
                                 plat::fault::kEveryCall, plat::kErrorNotEnoughMemory});
        EXPECT_EQ(ImposeBooklet(order.job()), 0);
    }
    EXPECT_EQ(order.first(), "");
}

TEST(Booklet, MissingEntriesAreNeverCopied) {
    // The section claims more pages than the second index holds.
    OrderJob order(2, kBooklet);
    ASSERT_EQ(order.endPages(Pages(4)), 1);
    // Eight divides by four, so no padding hides the gap. The inner sheet comes first and needs
    // entries 5 and 6, which are not there, so the call fails before anything is written.
    order.job().sectionPages = 8;
    EXPECT_EQ(ImposeBooklet(order.job()), 0);
    EXPECT_EQ(order.first(), "");
}

// Sheets already written are not taken back: the inner sheet stays in the first index although the
// call fails.
TEST(Booklet, FailedCopyEndsTheImpositionAsAFailure) {
    OrderJob order(2, kBooklet);
    ASSERT_EQ(order.endPages(Pages(8)), 1);
    // each sheet goes in whole: the second one fails
    plat::fault::Scope seam(
        {plat::fault::Kind::FileWrite, plat::fault::Side::Any, 2, plat::kErrorDiskFull});
    EXPECT_EQ(ImposeBooklet(order.job()), 0);
    EXPECT_EQ(order.first(), "5 4 3 6 |");
}

TEST(Booklet, SignatureOfTheWrongSizeIsRefused) {
    OrderJob order(2, kBooklet);
    ASSERT_EQ(order.endPages(Pages(8)), 1);
    SpoolView view(order.job().index2File);
    ASSERT_TRUE(view);
    BookletEntries entries(order.job(), view.data(), order.job().index2Length);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries.count(), 8u);
    // The two numbers bound the range: 8 - 2 leaves 6 entries where two sheets need 8. The next
    // call has the bounds the wrong way round and is refused too.
    EXPECT_EQ(ImposeSignature(order.job(), entries, 8, 2, 2), 0); // 6 entries for 2 sheets
    EXPECT_EQ(ImposeSignature(order.job(), entries, 2, 8, 2), 0);
    EXPECT_EQ(order.first(), "");
}

using Clock = std::chrono::steady_clock;

// How long the impositions of a booklet of `pages` page entries take, the
// appends that build the index not counted: one imposition of the whole job,
// or one per signature of 8 pages as each completes.
Clock::duration ImpositionTime(uint32_t flags, uint32_t pages) {
    // `pages` must be a multiple of 8. The signature loop takes eight entries at a time, and the
    // length check at the end leaves no room for blanks.
    OrderJob order(2, flags);
    std::vector<uint8_t> entries;
    for (uint32_t i = 1; i <= pages; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "DSP%X.tmp", i);
        entries.push_back(kEntryPage);
        entries.insert(entries.end(), name, name + std::strlen(name));
        entries.push_back(0);
    }
    Clock::duration spent{};
    auto impose = [&] {
        auto start = Clock::now();
        int result = ImposeBooklet(order.job());
        spent += Clock::now() - start;
        EXPECT_EQ(result, 1);
    };
    if (flags & kExplicitSignature) {
        // `at` and `end` are byte offsets, since the names differ in length. Passing eight
        // terminators moves `end` just behind the eighth entry.
        for (uint32_t at = 0, page = 0; page < pages; page += 8) {
            uint32_t end = at;
            for (int k = 0; k < 8; ++k)
                while (entries[end++] != 0) {
                }
            order.append({entries.begin() + at, entries.begin() + end}, kTargetSecond);
            // append only writes bytes, so the pages have to be counted here before the
            // imposition.
            order.job().sectionPages += 8;
            impose();
            at = end;
        }
    } else {
        order.append(entries, kTargetSecond);
        order.job().sectionPages = pages;
        impose();
    }
    // Every entry is copied once and each sheet of four adds one group end byte, which shows that
    // the timed calls did the whole work.
    EXPECT_EQ(order.job().indexLength, entries.size() + pages / 4);
    return spent;
}

// Rounds down, so 49.9 ms is printed as 49; the checks compare the exact durations instead.
long long Milliseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// A walk that grows with the job shows as a time that grows faster than the
// pages: four times the pages, best of three, take less than eight times as
// long. N is made large enough that its run lasts at least 50 ms, so that
// the clock's grain and a stray pause do not decide.
TEST(Booklet, LongBookletsImposeInLinearTime) {
    constexpr uint32_t kMaxPages = 1u << 20;
    for (uint32_t flags : {kBooklet, kBooklet | kExplicitSignature}) {
        SCOPED_TRACE(flags & kExplicitSignature ? "signatures of 8" : "one signature");
        uint32_t n = 2048;
        Clock::duration once = ImpositionTime(flags, n);
        // Doubling from 2048 reaches the limit after nine steps at most. If even that size runs
        // for less than 50 ms, the check below fails.
        while (once < std::chrono::milliseconds(50) && n < kMaxPages)
            once = ImpositionTime(flags, n *= 2);
        Clock::duration fourTimes = Clock::duration::max();
        for (int run = 0; run < 3; ++run)
            fourTimes = std::min(fourTimes, ImpositionTime(flags, 4 * n));
        EXPECT_GE(once, std::chrono::milliseconds(50)) << "no size up to " << n << " lasts 50 ms";
        // Linear work gives a ratio near 4 and quadratic work one near 16, so 8 separates them
        // with room for noise.
        EXPECT_LT(fourTimes, 8 * once) << n << " pages: " << Milliseconds(once) << " ms, " << 4 * n
                                       << " pages: " << Milliseconds(fourTimes) << " ms";
        // The ratio is recorded in hundredths, because the property is an integer: 4.2 becomes
        // 420.
        RecordProperty(flags & kExplicitSignature ? "explicit_ratio" : "whole_ratio",
                       static_cast<int>(100 * fourTimes / once));
        std::printf("%u-page booklet (%s): %lld ms; %u pages: %lld ms\n", n,
                    flags & kExplicitSignature ? "signatures of 8" : "one signature",
                    Milliseconds(once), 4 * n, Milliseconds(fourTimes));
    }
}

} // namespace
