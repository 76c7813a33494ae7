// Whole jobs in the orders a job can ask for, through the exported hook
// operations: the pages that reach the printer, in which order, with which
// settings, and a temp directory that holds nothing of the job afterwards.
#include "whole_job.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using jobtest::kPageBlank;
using jobtest::kPageContent;
using jobtest::Lines;
using jobtest::Record;
using jobtest::WholeJob;

// A page of the list: its label, and blank when it is lower case.
struct OrderCase {
    // Becomes the last part of the test's name through the lambda that ends the instantiation, so
    // it must be unique in the list and made of letters, digits or underscores, as GoogleTest
    // demands.
    const char *name;
    // Called for every case, and calling an empty std::function throws, so a case without special
    // settings still passes a lambda that does nothing, as OneUp does.
    std::function<void(Record &)> settings;
    std::string pages;
    // Compared whole, entry by entry: fill sides ("B") and sessions without pages must be listed
    // too. A page's label comes back after "P:", while a bare "B" is a fill side and not page B.
    Lines frames;
    // The default lets a case leave out the last initializer; only DuplexHalvesExchanged names
    // another model.
    uint16_t model = jobtest::kModelPlain;
};

// Holds no state: each test body builds its own WholeJob, so no case can see another's files or
// reports.
class OrderJob : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderJob, PrintsItsPagesInOrder) {
    const OrderCase &c = GetParam();
    WholeJob job;
    ASSERT_TRUE(job.start());
    Record settings = job.record("S1");
    // Written before the case's own settings run, so that a case could still override the model in
    // its lambda.
    settings.word(DocSettings::kModelId, c.model);
    c.settings(settings);
    ASSERT_EQ(job.settings(settings), 1);
    for (char label : c.pages) {
        // Only the kind of page data changes here; whether a blank page is left out depends on the
        // record. In "AbCdd" with the blank page test on, b and both d pages are submitted like
        // the rest, yet only A and C are expected.
        const bool blank = label >= 'a' && label <= 'z';
        ASSERT_EQ(job.page(std::string(1, label), blank ? kPageBlank : kPageContent), 1) << label;
    }
    job.endDoc();
    job.close();
    EXPECT_EQ(job.frames(), c.frames);
    // Looked at only after close(), when the job must have removed its temp files in every order,
    // including those that print pages late or twice.
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
    EXPECT_EQ(job.reports(), Lines{});
}

// Fill sides follow from the layout: layout(1) puts two pages on a side and layout(3) four. Three
// pages two-up need one "B" to make 4, and five pages four-up need three to make 8. With the
// exchanging model, duplex sends the back before the front, turned ("^"), so ABCDE gives B^ A, D^
// C, and a turned fill before E. Copies by the system repeat the whole session, while copies by
// the printer send the pages once and put the count into the opening frame.
INSTANTIATE_TEST_SUITE_P(Orders, OrderJob,
                         ::testing::Values(OrderCase{"OneUp",
                                                     [](Record &) {},
                                                     "ABC",
                                                     {"O:S1", "P:A", "P:B", "P:C", "E"}},
                                           OrderCase{"TwoUpOddCount",
                                                     [](Record &r) { r.layout(1); },
                                                     "ABC",
                                                     {"O:S1", "P:A", "P:B", "P:C", "B", "E"}},
                                           OrderCase{"FourUp",
                                                     [](Record &r) { r.layout(3); },
                                                     "ABCDE",
                                                     {"O:S1", "P:A", "P:B", "P:C", "P:D", "P:E",
                                                      "B", "B", "B", "E"}},
                                           OrderCase{"DuplexHalvesExchanged",
                                                     [](Record &r) { r.duplex(); },
                                                     "ABCDE",
                                                     {"O:S1", "S:S1", "P:B^", "P:A", "P:D^", "P:C",
                                                      "B^", "P:E", "E"},
                                                     jobtest::kModelExchange},
                                           OrderCase{"DuplexPlain",
                                                     [](Record &r) { r.duplex(); },
                                                     "ABC",
                                                     {"O:S1", "P:A", "P:B", "P:C", "B", "E"}},
                                           OrderCase{"BlankPagesLeftOut",
                                                     [](Record &r) { r.blankPageTest(); },
                                                     "AbCdd",
                                                     {"O:S1", "P:A", "P:C", "E"}},
                                           OrderCase{"BlankPagesTwoUp",
                                                     [](Record &r) {
                                                         // With two pages together, blanks are dropped by the
                                                         // pair and not singly. "abCDEf" falls into ab, CD
                                                         // and Ef: ab is blank throughout and vanishes, but f
                                                         // shares its place with E and must be printed, or
                                                         // the pair would be incomplete.
                                                         r.blankPageTest();
                                                         r.layout(1);
                                                     },
                                                     "abCDEf",
                                                     {"O:S1", "P:C", "P:D", "P:E", "P:f", "E"}},
                                           OrderCase{
                                               "ReverseOrder",
                                               [](Record &r) { r.reverse(); },
                                               "ABC",
                                               {"O:S1", "E", "O:S1", "P:C", "P:B", "P:A", "E"}},
                                           OrderCase{"ReverseTwoUp",
                                                     [](Record &r) {
                                                         // Reversal turns the order of the pairs and not the
                                                         // order within them: AB and C plus a fill side come
                                                         // out as C, fill, A, B. The expected frames begin
                                                         // with a session that has no pages; the reversed
                                                         // pages follow in a second one.
                                                         r.reverse();
                                                         r.layout(1);
                                                     },
                                                     "ABC",
                                                     {"O:S1", "E", "O:S1", "P:C", "B", "P:A", "P:B",
                                                      "E"}},
                                           OrderCase{"BookletOfFour",
                                                     [](Record &r) { r.booklet(); },
                                                     "ABCD",
                                                     {"O:S1", "P:C", "P:B", "P:A", "P:D", "E"}},
                                           OrderCase{"BookletOfSix",
                                                     [](Record &r) { r.booklet(); },
                                                     "ABCDEF",
                                                     {"O:S1", "P:E", "P:D", "P:C", "P:F", "B",
                                                      "P:B", "P:A", "B", "E"}},
                                           OrderCase{"BookletExplicitSignature",
                                                     [](Record &r) { r.booklet(2); },
                                                     "ABCDEFGHIJKL",
                                                     {"O:S1", "P:E",
                                                      "P:D", "P:C", "P:F", "P:G", "P:B", "P:A", "P:H", "P:K", "P:J", "P:I", "P:L", "E"}},
                                           OrderCase{"BookletExplicitSignatureReversed",
                                                     [](Record &r) {
                                                         r.booklet(2);
                                                         r.reverse();
                                                     },
                                                     "ABCDEFGHIJKL",
                                                     {"O:S1", "E", "O:S1", "P:K", "P:J", "P:I",
                                                      "P:L", "P:G", "P:B", "P:A", "P:H", "P:E",
                                                      "P:D", "P:C", "P:F", "E"}},
                                           OrderCase{"CopiesBySystem",
                                                     [](Record &r) { r.systemCopies(2); },
                                                     "AB",
                                                     {"O:S1", "P:A", "P:B", "E", "O:S1", "P:A",
                                                      "P:B", "E"}},
                                           OrderCase{"CopiesByPrinter",
                                                     [](Record &r) { r.printerCopies(2); },
                                                     "AB",
                                                     {"O:S1/c2", "P:A", "P:B", "E"}}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// The job header comes first and the footer last at the printer.
void ExpectFramed(const std::string &output) {
    // rfind with position 0 can match only at the very start, so this is a prefix test that
    // doesn't search the rest of the output.
    EXPECT_EQ(output.rfind("\x1b\x01@KJL \n@KJL STARTJOB", 0), 0u);
    const std::string footerEnd = "@KJL EJ \n\x1b\x01@KJL \n";
    // Guards the subtraction below: on a shorter output the unsigned difference would wrap and
    // substr would throw. ASSERT leaves only this helper, which must therefore return void, and
    // the calling test goes on.
    ASSERT_GE(output.size(), footerEnd.size());
    EXPECT_EQ(output.substr(output.size() - footerEnd.size()), footerEnd);
}

// Settings records between page A and the pages after it, each record built
// from the job's plain one (tags S1, S2, ...; the tag is no compared field).
struct ChangeCase {
    const char *name;
    // Each entry works on a fresh plain record and not on the one before it, so a change must
    // repeat the settings it wants to keep, such as layout(1) or duplex(). Otherwise more would
    // differ than the case intends.
    std::vector<std::function<void(Record &)>> records; // the first before page A
    std::string after;                                  // the pages after the changes
    Lines frames;
};

// A changed page ends the sheet and the section, an orientation-only change
// continues it, the same settings change nothing.
class SectionChange : public ::testing::TestWithParam<ChangeCase> {
protected:
    // n counts from 0 and the tags from 1, so record(1) carries S2. The index isn't checked: n
    // must lie below the number of the case's records.
    Record record(size_t n) {
        std::string tag = "S";
        tag += std::to_string(n + 1); // not "S" + ...: a false -Wrestrict of GCC 12 at -O3
        Record r = job.record(tag, n == 0 ? 17 : 18);
        GetParam().records[n](r);
        return r;
    }

    // GoogleTest builds a new fixture for each test, so every case starts with a fresh job.
    // record() and the test bodies must use this same one, since records are built from it.
    WholeJob job;
};

TEST_P(SectionChange, BetweenTwoPages) {
    const ChangeCase &c = GetParam();
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(record(0)), 1);
    ASSERT_EQ(job.page("A"), 1);
    // Starts at 1 because record 0 already went out before page A.
    for (size_t n = 1; n < c.records.size(); ++n) {
        Record change = record(n);
        uint32_t written = 0;
        // Sent through write() outside a page, and not through settings(), to see the byte count
        // as well: a record must be reported as taken in full, even when it changes nothing.
        ASSERT_EQ(job.write(change.bytes(), &written), 1);
        EXPECT_EQ(written, change.bytes().size());
    }
    for (char label : c.after)
        ASSERT_EQ(job.page(std::string(1, label)), 1);
    job.endDoc();
    job.close();
    EXPECT_EQ(job.frames(), c.frames);
    ExpectFramed(job.output());
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
    EXPECT_EQ(job.reports(), Lines{});
}

// Two pages share a side with layout(1), so page A alone leaves a place open. That makes it
// visible whether a change completed the sheet: a "B" follows P:A at once, or page B takes the
// place.
void OneUp(Record &r) {
    r.layout(1);
}
void Duplex(Record &r) {
    r.duplex();
}

// A new paper ends the session: A is filled up, and B and C make a full pair under O:S2. Turning
// only the orientation keeps the session open and shows as S:S2 between A and B; the three pages
// then need one fill side. In the last case the second record has another tag but equal settings,
// so S2 never appears.
INSTANTIATE_TEST_SUITE_P(
    Jobs, SectionChange,
    ::testing::Values(ChangeCase{"ChangedPageSettingsEndTheSheetAndTheSection",
                                 {OneUp,
                                  [](Record &r) { r.layout(1).word(DocSettings::kPaperId, 9); }},
                                 "BC",
                                 {"O:S1", "P:A", "B", "E", "O:S2", "P:B", "P:C", "E"}},
                      ChangeCase{"AnOrientationOnlyChangeContinuesTheSection",
                                 {Duplex, [](Record &r) { r.duplex().turned(); }},
                                 "BC",
                                 {"O:S1", "P:A", "S:S2", "P:B", "P:C", "B", "E"}},
                      ChangeCase{"SameSettingsChangeNothing",
                                 {OneUp, OneUp},
                                 "BC",
                                 {"O:S1", "P:A", "P:B", "P:C", "B", "E"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Two changes between the same two pages complete the sheet once: the second
// takes the place of the first; an orientation-only change completes no
// sheet, so a real change after it still has the sheet to complete.
class TwoChanges : public SectionChange {};

TEST_P(TwoChanges, CompleteTheSheetOnce) {
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(record(0)), 1);
    ASSERT_EQ(job.page("A"), 1);
    ASSERT_EQ(job.settings(record(1)), 1);
    // Copied into a string, because the context's path will name another file once the next record
    // has been taken in.
    const std::string replaced = job.context().settingsFilePath;
    ASSERT_EQ(job.settings(record(2)), 1);
    EXPECT_NE(std::string(job.context().settingsFilePath), replaced);
    // Checked before page B, while only the changes can have completed a sheet. Two real changes
    // must count 1 and not 2; an orientation-only change followed by a real one must count 1 as
    // well.
    EXPECT_EQ(job.context().completedSheets, 1u);
    ASSERT_EQ(job.page("B"), 1);
    job.endDoc();
    job.close();
    EXPECT_EQ(job.frames(), GetParam().frames);
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
    EXPECT_EQ(job.reports(), Lines{});
}

// S2 appears in neither list: its record was replaced before any page used it, so it leaves no
// session, no settings frame and no second fill side. Page B then opens S3 and, being alone on its
// sheet, gets a fill side of its own.
INSTANTIATE_TEST_SUITE_P(
    Jobs, TwoChanges,
    ::testing::Values(
        ChangeCase{"TwoChangesBetweenTwoPages",
                   {OneUp, [](Record &r) { r.layout(1).word(DocSettings::kPaperId, 9); },
                    [](Record &r) { r.layout(1).word(DocSettings::kPaperId, 10); }},
                   "B",
                   {"O:S1", "P:A", "B", "E", "O:S3", "P:B", "B", "E"}},
        ChangeCase{"AChangeAfterAnOrientationOnlyChange",
                   {Duplex, [](Record &r) { r.duplex().turned(); },
                    [](Record &r) { r.duplex().turned().word(DocSettings::kPaperId, 9); }},
                   "B",
                   {"O:S1", "P:A", "B", "E", "O:S3", "P:B", "B", "E"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The section tests that stand alone.
class SectionRecords : public ::testing::Test {
protected:
    WholeJob job;
};

// Booklet settings that arrive after the last page open a section without
// pages and without a second index: there is nothing to impose, and the
// pages before them print all the same.
TEST_F(SectionRecords, BookletSettingsAfterTheLastPageImposeNothing) {
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.page("A"), 1);
    ASSERT_EQ(job.page("B"), 1);
    Record booklet = job.record("S2", 18);
    booklet.booklet();
    ASSERT_EQ(job.settings(booklet), 1);
    job.endDoc();
    // Read between endDoc() and close(): the document end is where a section without pages could
    // make the job fail, and the frames alone wouldn't show the flag.
    EXPECT_FALSE(job.context().jobFlags.has(kJobFailed));
    job.close();
    // S2 has no frame at all: a section that never gets a page must not open a session at the
    // printer.
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "P:B", "E"}));
    ExpectFramed(job.output());
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
    EXPECT_EQ(job.reports(), Lines{});
}

// No page lies between the three records, so there is no sheet to complete and no session to end.
// Only the last record counts: the output opens once, with S3, and the settings files of S1 and S2
// must be gone as well at the end.
TEST_F(SectionRecords, DocumentSettingsBeforeThePagesReplaceEachOther) {
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.settings(job.record("S2", 18)), 1);
    ASSERT_EQ(job.settings(job.record("S3")), 1);
    ASSERT_EQ(job.page("A"), 1);
    job.endDoc();
    job.close();
    EXPECT_EQ(job.frames(), (Lines{"O:S3", "P:A", "E"}));
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
}

} // namespace
