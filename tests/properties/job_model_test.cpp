// The job model on jobs whose printed order is known: the orders of the
// whole-job tests, the worked examples of sheets, booklets and the blank-page
// test, and how sections, reverse order, copies and marks go together.
#include "job_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using proptest::Fields;
using proptest::Job;
using proptest::Step;
using Lines = std::vector<std::string>;

// A job written record by record; a page of the list is blank when its
// label is lower case. Each record starts from the one before.
class Builder {
public:
    // Appends a record of type 17; settings() differs only in passing 18. Called without a change,
    // either one repeats the fields of the record before it under a new tag.
    Builder &document(const std::function<void(Fields &)> &change = {}) {
        return record(17, change);
    }
    Builder &settings(const std::function<void(Fields &)> &change = {}) {
        return record(18, change);
    }
    // Each character becomes a page of its own with that one-character label. Only a to z make a
    // blank page, so capitals and digits both stand for printed content: "AbC" gives A, a blank b,
    // and C.
    Builder &pages(const std::string &labels) {
        for (char c : labels) {
            Step s;
            s.kind = Step::Kind::Page;
            s.label = std::string(1, c);
            s.blank = c >= 'a' && c <= 'z';
            job_.steps.push_back(s);
        }
        return *this;
    }
    // Works the expectation out anew from the steps gathered so far, so a named Builder can be
    // asked for its frames and its tags in turn, while a chained temporary lives until the end of
    // its full expression.
    Lines frames() const {
        Lines lines;
        // The loop binds to a member of the returned Expectation, which keeps that whole temporary
        // alive. Putting a function call that returns a reference in between would not be sure to
        // do so.
        for (const proptest::PageFrame &f : proptest::ExpectJob(job_).frames)
            lines.push_back(proptest::FrameText(f));
        return lines;
    }
    // Looks the page up by label, so the page asked for needs a label used only once in the job. A
    // label that the model does not hold makes at() throw, which fails the test.
    std::string tagOf(const std::string &label) const {
        return proptest::ExpectJob(job_).pages.at(label).tag;
    }

private:
    // The change is applied to the kept fields_, and the step stores a copy of the result.
    // Settings therefore add up from record to record, while later changes leave the steps already
    // written as they were.
    Builder &record(uint8_t type, const std::function<void(Fields &)> &change) {
        if (change)
            change(fields_);
        Step s;
        s.kind = Step::Kind::Record;
        s.type = type;
        // Document and settings records share one counter, so tags follow the order of the
        // records: document() and then settings() give S1 and S2.
        s.tag = std::string("S").append(std::to_string(++records_));
        s.fields = fields_;
        job_.steps.push_back(s);
        return *this;
    }

    Job job_;
    Fields fields_;
    int records_ = 0;
};

void Duplex(Fields &f) {
    f.duplex = true;
}
// Sets duplex as well as the model. Applied after Duplex it changes the model alone, which
// SectionChanges relies on.
void Exchanging(Fields &f) {
    f.duplex = true;
    f.model = jobtest::kModelExchange;
}

TEST(JobModel, SheetsOfOneTwoAndFourPages) {
    EXPECT_EQ(Builder().document().pages("ABC").frames(), (Lines{"P:A", "P:B", "P:C"}));
    // Three pages at two a sheet leave one place over, which a blank frame fills. Below, five
    // pages at four a sheet need three fillers, and one-up duplex counts two pages a sheet.
    EXPECT_EQ(
        Builder().document([](Fields &f) { f.layout = proptest::kTwoUp; }).pages("ABC").frames(),
        (Lines{"P:A", "P:B", "P:C", "B"}));
    EXPECT_EQ(
        Builder().document([](Fields &f) { f.layout = proptest::kFourUp; }).pages("ABCDE").frames(),
        (Lines{"P:A", "P:B", "P:C", "P:D", "P:E", "B", "B", "B"}));
    EXPECT_EQ(Builder().document(Duplex).pages("ABC").frames(), (Lines{"P:A", "P:B", "P:C", "B"}));
}

TEST(JobModel, HalvesExchangedWithTheirMarks) {
    // Each sheet sends its second half first and marks it: A and B become B^ and A. The filler
    // behind E moves in the same way, so it comes before E and carries the mark.
    EXPECT_EQ(Builder().document(Exchanging).pages("ABCDE").frames(),
              (Lines{"P:B^", "P:A", "P:D^", "P:C", "B^", "P:E"}));
    // Two-up on both sides makes sheets of four pages, so the halves that change places are pairs,
    // and the order within a pair stays. Four-up below does the same with halves of four.
    EXPECT_EQ(Builder()
                  .document([](Fields &f) {
                      Exchanging(f);
                      f.layout = proptest::kTwoUp;
                  })
                  .pages("ABCD")
                  .frames(),
              (Lines{"P:C^", "P:D^", "P:A", "P:B"}));
    EXPECT_EQ(Builder()
                  .document([](Fields &f) {
                      Exchanging(f);
                      f.layout = proptest::kFourUp;
                  })
                  .pages("12345678")
                  .frames(),
              (Lines{"P:5^", "P:6^", "P:7^", "P:8^", "P:1", "P:2", "P:3", "P:4"}));
}

TEST(JobModel, BlankPagesLeftOut) {
    auto test = [](Fields &f) { f.blankTest = true; };
    // With one page a sheet, a blank page is a whole sheet with nothing printed on it, so b and
    // both d pages go without fillers.
    EXPECT_EQ(Builder().document(test).pages("AbCdd").frames(), (Lines{"P:A", "P:C"}));
    // One-sided two-up drops a sheet only when both its pages are blank. The sheet of a and b
    // goes, while f stays because it shares its sheet with E.
    EXPECT_EQ(Builder()
                  .document([&](Fields &f) {
                      test(f);
                      f.layout = proptest::kTwoUp;
                  })
                  .pages("abCDEf")
                  .frames(),
              (Lines{"P:C", "P:D", "P:E", "P:f"}));
    // two-sided: a blank back goes and the next page takes its place, a
    // blank front goes and the back page becomes the front
    auto duplexTest = [&](Fields &f) {
        test(f);
        Duplex(f);
    };
    EXPECT_EQ(Builder().document(duplexTest).pages("AbC").frames(), (Lines{"P:A", "P:C"}));
    EXPECT_EQ(Builder().document(duplexTest).pages("aBC").frames(), (Lines{"P:B", "P:C"}));
    // a last sheet whose printed page is its only page keeps its filler
    EXPECT_EQ(Builder().document(duplexTest).pages("A").frames(), (Lines{"P:A", "B"}));
    // and one with nothing printed on it goes as a whole
    EXPECT_EQ(Builder().document(duplexTest).pages("ABc").frames(), (Lines{"P:A", "P:B"}));
}

TEST(JobModel, ReverseOrder) {
    auto reverse = [](Fields &f) { f.reverse = true; };
    EXPECT_EQ(Builder().document(reverse).pages("ABC").frames(), (Lines{"P:C", "P:B", "P:A"}));
    // Sheets are reversed, not pages. The fillers are placed first, so A, B and C, blank become C,
    // blank and A, B.
    EXPECT_EQ(Builder()
                  .document([&](Fields &f) {
                      reverse(f);
                      f.layout = proptest::kTwoUp;
                  })
                  .pages("ABC")
                  .frames(),
              (Lines{"P:C", "B", "P:A", "P:B"}));
}

TEST(JobModel, Booklets) {
    auto booklet = [](Fields &f) { f.layout = proptest::kBooklet; };
    // A booklet sheet takes four pages, sent as third, second, first, fourth when there is only
    // one sheet.
    EXPECT_EQ(Builder().document(booklet).pages("ABCD").frames(),
              (Lines{"P:C", "P:B", "P:A", "P:D"}));
    // Six pages are filled up to eight places on two sheets, sent as 5, 4, 3, 6 and then 7, 2, 1,
    // 8. Places 7 and 8 are the blanks.
    EXPECT_EQ(Builder().document(booklet).pages("ABCDEF").frames(),
              (Lines{"P:E", "P:D", "P:C", "P:F", "B", "P:B", "P:A", "B"}));
    EXPECT_EQ(Builder().document(booklet).pages("A").frames(), (Lines{"B", "B", "P:A", "B"}));
    auto signature = [&](Fields &f) {
        booklet(f);
        f.explicitSignature = true;
        f.signatureSheets = 2;
    };
    EXPECT_EQ(Builder().document(signature).pages("ABCDEFGHIJKL").frames(),
              (Lines{"P:E", "P:D", "P:C", "P:F", "P:G", "P:B", "P:A", "P:H", "P:K", "P:J", "P:I",
                     "P:L"}));
    EXPECT_EQ(Builder()
                  .document([&](Fields &f) {
                      signature(f);
                      f.reverse = true;
                  })
                  .pages("ABCDEFGHIJKL")
                  .frames(),
              (Lines{"P:K", "P:J", "P:I", "P:L", "P:G", "P:B", "P:A", "P:H", "P:E", "P:D", "P:C",
                     "P:F"}));
}

// The four page orders of a sheet, on the eight-page booklet of two sheets.
TEST(JobModel, BookletVariantsAndExchange) {
    auto booklet = [](bool variant, bool exchange) {
        // The inner lambda is called after the outer one has returned, so it must capture both
        // flags by value.
        return [=](Fields &f) {
            f.layout = proptest::kBooklet;
            f.variant = variant ? 1 : 0;
            if (exchange)
                Exchanging(f);
        };
    };
    EXPECT_EQ(Builder().document(booklet(false, false)).pages("12345678").frames(),
              (Lines{"P:5", "P:4", "P:3", "P:6", "P:7", "P:2", "P:1", "P:8"}));
    // Exchange swaps the halves of each sheet and marks the one now first: 5, 4, 3, 6 becomes 3^,
    // 6^, 5, 4.
    EXPECT_EQ(Builder().document(booklet(false, true)).pages("12345678").frames(),
              (Lines{"P:3^", "P:6^", "P:5", "P:4", "P:1^", "P:8^", "P:7", "P:2"}));
    // The variant swaps the two pages within each half instead: 5, 4, 3, 6 becomes 4, 5, 6, 3.
    // With the exchange added, that becomes 6^, 3^, 4, 5.
    EXPECT_EQ(Builder().document(booklet(true, false)).pages("12345678").frames(),
              (Lines{"P:4", "P:5", "P:6", "P:3", "P:2", "P:7", "P:8", "P:1"}));
    EXPECT_EQ(Builder().document(booklet(true, true)).pages("12345678").frames(),
              (Lines{"P:6^", "P:3^", "P:4", "P:5", "P:8^", "P:1^", "P:2", "P:7"}));
}

// The leading blank half sheet counts in the signature: with two sheets a
// signature, the blank and seven pages make it complete.
TEST(JobModel, LeadingBlankHalfSheetInAnExplicitSignature) {
    // The blank takes place 1 and page n takes place n + 1, so 5, 4, 3, 6 reads 4, 3, 2, 5. Pages
    // 8 and 9 start the next signature at its first place, since the blank is not repeated there.
    EXPECT_EQ(
        Builder()
            .document([](Fields &f) {
                f.layout = proptest::kBooklet;
                f.explicitSignature = true;
                f.signatureSheets = 2;
                f.leadingBlank = true;
            })
            .pages("123456789")
            .frames(),
        (Lines{"P:4", "P:3", "P:2", "P:5", "P:6", "P:1", "B", "P:7", "B", "P:9", "P:8", "B"}));
    EXPECT_EQ(Builder()
                  .document([](Fields &f) {
                      f.layout = proptest::kTwoUp;
                      f.leadingBlank = true;
                  })
                  .pages("ABC")
                  .frames(),
              (Lines{"B", "P:A", "P:B", "P:C"}));
}

TEST(JobModel, ReverseOrderOverSections) {
    auto reverse = [](Fields &f) { f.reverse = true; };
    auto booklet = [](Fields &f) { f.layout = proptest::kBooklet; };
    // Needed because the fields carry over: without setting the layout back, the second section
    // would stay a booklet.
    auto oneUp = [](Fields &f) { f.layout = 0; };
    // The settings record keeps reverse from the document record. The order turns over the whole
    // job, so the booklet section of 4 to 7 comes out before 3, 2, 1.
    EXPECT_EQ(Builder().document(reverse).pages("123").settings(booklet).pages("4567").frames(),
              (Lines{"P:6", "P:5", "P:4", "P:7", "P:3", "P:2", "P:1"}));
    EXPECT_EQ(Builder()
                  .document([&](Fields &f) {
                      reverse(f);
                      booklet(f);
                  })
                  .pages("1234")
                  .settings(oneUp)
                  .pages("56")
                  .frames(),
              (Lines{"P:6", "P:5", "P:3", "P:2", "P:1", "P:4"}));
}

TEST(JobModel, SectionChanges) {
    auto twoUp = [](Fields &f) { f.layout = proptest::kTwoUp; };
    // a changed page-settings record ends the sheet
    Builder changed;
    // The blank test differs from the record before, so A's sheet is filled up and B starts a new
    // one under S2.
    changed.document(twoUp).pages("A").settings([](Fields &f) { f.blankTest = true; }).pages("BC");
    EXPECT_EQ(changed.frames(), (Lines{"P:A", "B", "P:B", "P:C"}));
    EXPECT_EQ(changed.tagOf("B"), "S2");
    // the same settings change nothing
    Builder same;
    // The repeated record gets the tag S2 but never comes into force: B completes A's sheet and
    // still reads S1.
    same.document(twoUp).pages("A").settings().pages("BC");
    EXPECT_EQ(same.frames(), (Lines{"P:A", "P:B", "P:C", "B"}));
    EXPECT_EQ(same.tagOf("B"), "S1");
    // the model alone is no compared field
    Builder model;
    // Only the model differs between the two records, so B joins A's sheet, carries no mark and
    // keeps the tag S1.
    model.document(Duplex).pages("A").settings(Exchanging).pages("B");
    EXPECT_EQ(model.frames(), (Lines{"P:A", "P:B"}));
    EXPECT_EQ(model.tagOf("B"), "S1");
    // an orientation-only change goes on with the section
    Builder turned;
    // The section and the tag part ways here: B still becomes the back of A's sheet, yet the
    // turned settings are in force for it, hence S2.
    turned.document(Duplex).pages("A").settings([](Fields &f) { f.turned = true; }).pages("BC");
    EXPECT_EQ(turned.frames(), (Lines{"P:A", "P:B", "P:C", "B"}));
    EXPECT_EQ(turned.tagOf("B"), "S2");
    // a document record between pages ends the sheet
    EXPECT_EQ(Builder().document(twoUp).pages("A").document().pages("B").frames(),
              (Lines{"P:A", "B", "P:B", "B"}));
    // even after an orientation-only change
    EXPECT_EQ(Builder()
                  .document(Duplex)
                  .pages("A")
                  .settings([](Fields &f) { f.turned = true; })
                  .document()
                  .pages("B")
                  .frames(),
              (Lines{"P:A", "B", "P:B", "B"}));
    // before the first page every record replaces the settings
    EXPECT_EQ(Builder().document().settings(twoUp).document(Duplex).pages("ABC").frames(),
              (Lines{"P:A", "P:B", "P:C", "B"}));
}

TEST(JobModel, CopiesOfTheFirstPage) {
    auto system = [](int n) {
        return [=](Fields &f) {
            f.copyMode = 1;
            f.copies = static_cast<uint16_t>(n);
        };
    };
    // In copy mode 1 the whole job is repeated, giving A, B, A, B and not A, A, B, B.
    EXPECT_EQ(Builder().document(system(2)).pages("AB").frames(),
              (Lines{"P:A", "P:B", "P:A", "P:B"}));
    // The second document asks for three copies, but the count in force at the first page holds
    // for the whole job, so there are two rounds.
    EXPECT_EQ(Builder().document(system(2)).pages("A").document(system(3)).pages("B").frames(),
              (Lines{"P:A", "P:B", "P:A", "P:B"}));
    Builder printer;
    // In copy mode 2 the frames come only once and the count appears in the tag instead. The first
    // page settles the mode too: the second document's mode 1 with three copies repeats nothing
    // and shows only as /c3.
    printer.document([](Fields &f) {
        f.copyMode = 2;
        f.copies = 2;
    });
    printer.pages("A").document(system(3)).pages("B");
    EXPECT_EQ(printer.frames(), (Lines{"P:A", "P:B"}));
    EXPECT_EQ(printer.tagOf("A"), "S1/c2");
    EXPECT_EQ(printer.tagOf("B"), "S2/c3");
    // reverse order is the first page's too
    EXPECT_EQ(Builder()
                  .document()
                  .pages("AB")
                  .document([](Fields &f) { f.reverse = true; })
                  .pages("C")
                  .frames(),
              (Lines{"P:A", "P:B", "P:C"}));
}

TEST(JobModel, MarksFollowTheSectionOfTheSheet) {
    EXPECT_EQ(Builder()
                  .document(Exchanging)
                  .pages("AB")
                  .settings([](Fields &f) {
                      // A changed model alone would not open a section, as SectionChanges shows.
                      // The layout changes with it, so C to F form a sheet of their own under the
                      // new model, without exchange or marks.
                      f.model = jobtest::kModelPlain;
                      f.layout = proptest::kTwoUp;
                  })
                  .pages("CDEF")
                  .frames(),
              (Lines{"P:B^", "P:A", "P:C", "P:D", "P:E", "P:F"}));
    EXPECT_EQ(Builder()
                  .document(Duplex)
                  .pages("AB")
                  .settings([](Fields &f) {
                      f.model = jobtest::kModelExchange;
                      f.layout = proptest::kTwoUp;
                  })
                  .pages("CDEF")
                  .frames(),
              (Lines{"P:A", "P:B", "P:E^", "P:F^", "P:C", "P:D"}));
}

// The batch jobs take every road, each as the model files it: a road the
// generator no longer takes would leave the concurrent test blind to it.
TEST(JobModel, BatchJobsTakeEveryRoad) {
    using proptest::Coverage;
    using proptest::Ending;
    using proptest::Fault;
    // Counts the jobs by road name. A stopped job is counted twice, once by where it stopped and
    // once by abort or close, so the counts do not add up to the number of seeds.
    std::map<std::string, int> roads;
    for (uint64_t seed = 1; seed <= 2000; ++seed) {
        const Job job = proptest::GenerateBatchJob(seed);
        const Coverage coverage = proptest::CoverageOf(job);
        const bool direct = std::any_of(job.steps.begin(), job.steps.end(),
                                        [](const Step &s) { return s.kind == Step::Kind::Direct; });
        const bool form = std::any_of(job.steps.begin(), job.steps.end(), [](const Step &s) {
            return s.kind == Step::Kind::Record && s.fields.formValue != 0;
        });
        // An assertion that ends the test, because front() on an empty list just below would be
        // undefined.
        ASSERT_FALSE(job.steps.empty());
        ASSERT_EQ(job.steps.front().kind, Step::Kind::Record) << seed;
        // Tested first because a fault or a form outweighs the rest: a direct job with a fault is
        // still filed as Alone.
        if (job.fault != Fault::None || form) {
            EXPECT_EQ(coverage, Coverage::Alone) << seed;
            // A job with both a form and a fault counts as form replay only. The fault names use
            // the enumerator's number, so reordering Fault changes which fault each name in the
            // list at the end means.
            ++roads[form ? "form replay" : "fault " + std::to_string(static_cast<int>(job.fault))];
        } else if (direct) {
            EXPECT_EQ(coverage,
                      job.ending == Ending::Document ? Coverage::Direct : Coverage::Alone);
            ++roads[job.ending == Ending::Document ? "direct" : "direct, stopped"];
        } else if (job.ending != Ending::Document) {
            EXPECT_EQ(coverage, Coverage::Beginning) << seed;
            ++roads[job.openPage ? "stopped inside a page" : "stopped"];
            ++roads[job.ending == Ending::Abort ? "abort" : "close"];
        } else {
            EXPECT_EQ(coverage, Coverage::Pages) << seed;
            // With no fault, form, direct output or early stop, a batch job must have as many
            // steps as GenerateJob makes from the same seed. Only the counts are compared.
            EXPECT_EQ(job.steps.size(), proptest::GenerateJob(seed).steps.size()) << seed;
            ++roads["pages"];
        }
        // a job may report only when a fault made on purpose meets it
        const proptest::Reports reports = proptest::ExpectReports(job);
        // Checked both ways: a job with a fault must have codes it may report, except for
        // ModuleRefusesPage, which has none although it is a fault. Form replay alone allows no
        // report either.
        EXPECT_EQ(reports.codes.empty(),
                  job.fault == Fault::None || job.fault == Fault::ModuleRefusesPage)
            << seed;
    }
    // Indexing the map adds a missing road with a count of 0, so a road never taken fails by name
    // here.
    for (const char *road :
         {"pages", "direct", "direct, stopped", "form replay", "stopped", "stopped inside a page",
          "abort", "close", "fault 1", "fault 2", "fault 3", "fault 4", "fault 5"})
        EXPECT_GT(roads[road], 0) << road;
}

} // namespace
