// Whole jobs of several sections: each sheet prints with the settings of its
// own section, whatever the spooler side has taken in since, and every page
// reaches the printer exactly as often as the job's copies say.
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

// The page frames alone ("P:..." and "B", with "^"), each page with the tag
// of the settings it was printed under: "P:A@S1".
Lines Sheets(const Lines &frames) {
    Lines pages;
    std::string tag;
    for (const std::string &f : frames) {
        if (f.rfind("O:", 0) == 0 || f.rfind("S:", 0) == 0)
            tag =
                f.substr(2, f.find('/') == std::string::npos ? std::string::npos : f.find('/') - 2);
        else if (f.rfind("P:", 0) == 0)
            pages.push_back(f + "@" + tag);
        else if (f.rfind("B", 0) == 0)
            pages.push_back(f);
    }
    return pages;
}

// One step of a job: a settings record or a page (lower case: blank).
struct Step {
    std::function<Record(WholeJob &)> record; // empty: a page
    std::string pages;
};

Step Settings(std::function<Record(WholeJob &)> record) {
    return Step{std::move(record), ""};
}
Step Pages(const std::string &labels) {
    return Step{nullptr, labels};
}

struct SectionCase {
    const char *name;
    std::vector<Step> steps;
    Lines sheets;
};

class SectionJob : public ::testing::TestWithParam<SectionCase> {};

TEST_P(SectionJob, PrintsEveryPageOnceUnderItsOwnSettings) {
    const SectionCase &c = GetParam();
    WholeJob job;
    ASSERT_TRUE(job.start());
    for (const Step &step : c.steps) {
        if (step.record) {
            ASSERT_EQ(job.settings(step.record(job)), 1);
            continue;
        }
        for (char label : step.pages) {
            const bool blank = label >= 'a' && label <= 'z';
            ASSERT_EQ(job.page(std::string(1, label), blank ? kPageBlank : kPageContent), 1);
        }
    }
    job.endDoc();
    job.close();
    EXPECT_EQ(Sheets(job.frames()), c.sheets);
    EXPECT_EQ(job.reports(), Lines{});
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
}

Record Exchanging2UpDuplex(WholeJob &job, const std::string &tag, uint8_t type) {
    Record r = job.record(tag, type);
    r.word(DocSettings::kModelId, jobtest::kModelExchange).layout(1).duplex();
    return r;
}

Record Reverse(WholeJob &job, const std::string &tag) {
    return job.record(tag).reverse();
}

Record ReverseBooklet(WholeJob &job, const std::string &tag, uint8_t type) {
    Record r = job.record(tag, type).booklet();
    if (type == 17)
        r.reverse();
    return r;
}

Record ReverseOneUp(WholeJob &job, const std::string &tag, uint8_t type) {
    Record r = job.record(tag, type);
    if (type == 17)
        r.reverse();
    return r;
}

// An explicit signature of two sheets with the leading blank half sheet.
Record SignaturesWithLeadingBlank(WholeJob &job) {
    return job.record("S1").booklet(2).orBits(DocSettings::kOptionBits,
                                              DocSettings::kOptionBlankHalfSheet);
}

const SectionCase kSectionCases[] = {
    // the exchanged first sheet keeps its first-half marks after a section
    // without the exchange has been taken in
    {"HalvesOfTheSectionBeforeAChange",
     {Settings([](WholeJob &j) { return Exchanging2UpDuplex(j, "S1", 17); }), Pages("ABC"),
      Settings([](WholeJob &j) {
          Record r = j.record("S2", 18).layout(1).duplex();
          return r.word(DocSettings::kPaperId, 7);
      }),
      Pages("D")},
     {"P:C^@S1", "B^", "P:A@S1", "P:B@S1", "P:D@S2", "B", "B", "B"}},
    // a document record between pages begins a section: the open sheet is
    // completed first
    {"DocumentRecordCompletesTheSheet",
     {Settings([](WholeJob &j) { return j.record("S1").layout(1); }), Pages("ABC"),
      Settings([](WholeJob &j) { return j.record("S2").layout(1); }), Pages("DEF")},
     {"P:A@S1", "P:B@S1", "P:C@S1", "B", "P:D@S2", "P:E@S2", "P:F@S2", "B"}},
    // copies in force when the first page ended are the job's copies
    {"CopiesChangedAfterTheFirstPage",
     {Settings([](WholeJob &j) { return j.record("S1").systemCopies(1); }), Pages("AB"),
      Settings([](WholeJob &j) { return j.record("S2").systemCopies(3); }), Pages("C")},
     {"P:A@S1", "P:B@S1", "P:C@S2"}},
    {"CopiesOfTheFirstPageMadeTwice",
     {Settings([](WholeJob &j) { return j.record("S1").systemCopies(2); }), Pages("A"),
      Settings([](WholeJob &j) { return j.record("S2").systemCopies(1); }), Pages("B")},
     {"P:A@S1", "P:B@S2", "P:A@S1", "P:B@S2"}},
    // so is the order: a later record cannot leave the reversed pages behind
    {"ReverseSwitchedOffAfterTheFirstPage",
     {Settings([](WholeJob &j) { return Reverse(j, "S1"); }), Pages("AB"),
      Settings([](WholeJob &j) { return j.record("S2"); }), Pages("C")},
     {"P:C@S2", "P:B@S1", "P:A@S1"}},
    // reverse order with booklet sections: the job's sheets last to first,
    // a booklet's own sheets in the order its reverse imposition gives
    {"ReverseOneUpThenBooklet",
     {Settings([](WholeJob &j) { return ReverseOneUp(j, "S1", 17); }), Pages("123"),
      Settings([](WholeJob &j) { return ReverseBooklet(j, "S2", 18); }), Pages("4567")},
     {"P:6@S2", "P:5@S2", "P:4@S2", "P:7@S2", "P:3@S1", "P:2@S1", "P:1@S1"}},
    {"ReverseBookletThenOneUp",
     {Settings([](WholeJob &j) { return ReverseBooklet(j, "S1", 17); }), Pages("1234"),
      Settings([](WholeJob &j) { return ReverseOneUp(j, "S2", 18); }), Pages("56")},
     {"P:6@S2", "P:5@S2", "P:3@S1", "P:2@S1", "P:1@S1", "P:4@S1"}},
    {"ReverseOneUpThenBookletSettingsAfterTheLastPage",
     {Settings([](WholeJob &j) { return ReverseOneUp(j, "S1", 17); }), Pages("123"),
      Settings([](WholeJob &j) { return ReverseBooklet(j, "S2", 18); })},
     {"P:3@S1", "P:2@S1", "P:1@S1"}},
    {"ReverseBookletThenOneUpSettingsAfterTheLastPage",
     {Settings([](WholeJob &j) { return ReverseBooklet(j, "S1", 17); }), Pages("1234"),
      Settings([](WholeJob &j) { return ReverseOneUp(j, "S2", 18); })},
     {"P:3@S1", "P:2@S1", "P:1@S1", "P:4@S1"}},
    {"ReverseBookletBetweenOneUpSections",
     {Settings([](WholeJob &j) { return ReverseOneUp(j, "S1", 17); }), Pages("1"),
      Settings([](WholeJob &j) { return ReverseBooklet(j, "S2", 18); }), Pages("23"),
      Settings([](WholeJob &j) { return ReverseOneUp(j, "S3", 18); }), Pages("4")},
     {"P:4@S3", "B", "P:3@S2", "P:2@S2", "B", "P:1@S1"}},
    // explicit signatures with the leading blank half sheet: a signature is
    // complete when the section's entries, blank included, fill it
    {"SignaturesWithLeadingBlankSevenPages",
     {Settings(SignaturesWithLeadingBlank), Pages("1234567")},
     {"P:4@S1", "P:3@S1", "P:2@S1", "P:5@S1", "P:6@S1", "P:1@S1", "B", "P:7@S1"}},
    {"SignaturesWithLeadingBlankEightPages",
     {Settings(SignaturesWithLeadingBlank), Pages("12345678")},
     {"P:4@S1", "P:3@S1", "P:2@S1", "P:5@S1", "P:6@S1", "P:1@S1", "B", "P:7@S1", "B", "B", "P:8@S1",
      "B"}},
    {"SignaturesWithLeadingBlankTwelvePages",
     {Settings(SignaturesWithLeadingBlank), Pages("123456789ABC")},
     {"P:4@S1", "P:3@S1", "P:2@S1", "P:5@S1", "P:6@S1", "P:1@S1", "B", "P:7@S1", "P:C@S1", "P:B@S1",
      "P:A@S1", "B", "B", "P:9@S1", "P:8@S1", "B"}},
    // blank pages turned off, then a section change: the new page begins a
    // sheet of its own
    {"BlankPagesTurnedOffThenAChange",
     {Settings([](WholeJob &j) {
          return j.record("S1").layout(1).duplex().blankPageTest().orBits(
              DocSettings::kOptionBits, DocSettings::kOptionBlankHalfSheet);
      }),
      Pages("ab"), Settings([](WholeJob &j) {
          Record r = j.record("S2", 18).layout(1).duplex().blankPageTest();
          return r.orBits(DocSettings::kOptionBits, DocSettings::kOptionBlankHalfSheet)
              .word(DocSettings::kPaperId, 7);
      }),
      Pages("C")},
     {"B", "B", "P:C@S2", "B"}},
};

INSTANTIATE_TEST_SUITE_P(Sections, SectionJob, ::testing::ValuesIn(kSectionCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// The blank-page switch a booklet's session block carries is cleared by the
// booklet's own settings, not by those in force when the thread prints it.
TEST(SectionSettings, ABookletSessionBlockHasItsOwnBlankPageSwitch) {
    WholeJob job(jobtest::Module::Spy);
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1").booklet().blankPageTest()), 1);
    for (const char *label : {"A", "B", "C", "D"})
        ASSERT_EQ(job.page(label), 1);
    ASSERT_EQ(job.settings(job.record("S2", 18).blankPageTest()), 1);
    ASSERT_EQ(job.page("E"), 1);
    job.endDoc();
    job.close();
    Lines sessions;
    for (const std::string &line : job.spyLog())
        if (line.rfind("1 ", 0) == 0 || line.rfind("5 ", 0) == 0)
            sessions.push_back(
                line.substr(line.find("tag="), line.find(" zeros") - line.find("tag=")));
    EXPECT_EQ(sessions, (Lines{"tag=S1 copies=1 x701=04", "tag=S2 copies=1 x701=05"}));
    EXPECT_EQ(job.reports(), Lines{});
}

} // namespace
