// The output thread over hand-built indexes and page files, with the spy job
// control module: call order and arguments, copies, settings switches, blank
// pages, damaged indexes, aborts and an index still being written.
#include "output_job.h"

#include "output/output_thread.h"
#include "records/doc_settings.h"
#include "records/page_header.h"
#include "stream/output_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kvtest::Index;
using kvtest::Lines;
using kvtest::OutputJob;
using kvtest::PageSpec;

std::string Open(const std::string &tag, int copies = 1) {
    return "1 tag=" + tag + " copies=" + std::to_string(copies) +
           " x701=04 zeros=0,0,0 stream=open";
}

std::string Change(uint32_t session, const std::string &tag) {
    return "5 session=" + std::to_string(session) + " tag=" + tag +
           " copies=1 x701=04 zeros=0,0,0 stream=open";
}

std::string Print(uint32_t session, const std::string &page, int last = 1, int flags = 0,
                  int copy = 1) {
    std::string line = "4 session=" + std::to_string(session) +
                       " page=" + (page.empty() ? "null" : page) + " last=" + std::to_string(last) +
                       " zero=0 job=7 flags=" + std::to_string(flags) +
                       " copy=" + std::to_string(copy);
    return page.empty() ? line : line + " exists=1";
}

std::string Close(uint32_t session) {
    return "2 session=" + std::to_string(session);
}

bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool StartsWith(const std::string &text, const std::string &start) {
    return text.compare(0, start.size(), start) == 0;
}

// A job that ended normally: framed output, no stream, not failed.
void ExpectNormalEnd(OutputJob &job) {
    JobContext &c = job.context();
    EXPECT_FALSE(c.jobFlags.has(kJobFailed));
    EXPECT_EQ(c.outputStream, nullptr);
    EXPECT_EQ(c.jobControlSession, 0u);
    EXPECT_TRUE(StartsWith(job.printer().output(), kvtest::JobHeaderStart()));
    EXPECT_TRUE(EndsWith(job.printer().output(), kvtest::JobFooter()));
    EXPECT_TRUE(job.reports().empty());
}

TEST(OutputThread, OnePageOneCopy) {
    OutputJob job;
    auto s1 = job.settings("S1");
    auto a = job.page(s1);
    job.append(Index().page(a).endGroup().endJob());
    job.run();

    EXPECT_EQ(job.log(), (Lines{Open("S1"), Print(1, a), Close(1)}));
    EXPECT_EQ(job.context().bannerParameters.totalPages, 1u);
    EXPECT_EQ(job.context().printedPages.load(), 1u);
    ExpectNormalEnd(job);
    // the module wrote between header and footer
    EXPECT_NE(job.printer().output().find("{open}"), std::string::npos);
    EXPECT_FALSE(job.exists(a));
    EXPECT_FALSE(job.exists(s1));
}

TEST(OutputThread, KeepFilesModeKeepsFilesAndSaysSo) {
    OutputJob job;
    job.context().jobFlags.set(kKeepFilesMode);
    auto s1 = job.settings("S1");
    auto a = job.page(s1);
    job.append(Index().page(a).endGroup().endJob());
    job.run();

    EXPECT_EQ(job.log(), (Lines{Open("S1"), Print(1, a, 0), Close(1)}));
    EXPECT_TRUE(job.exists(a));
    EXPECT_TRUE(job.exists(s1));
}

// System copies 3: the index ends in a repeat entry of 2. Each group prints
// three times; only the last pass may delete the files, and every pass
// re-reads the settings, which must still be there.
TEST(OutputThread, SystemCopiesRepeatTheWholeJob) {
    OutputJob job;
    JobContext &c = job.context();
    c.jobFlags.set(kSystemCopies);
    c.copies = 3;
    auto s1 = job.settings("S1", 3);
    auto a = job.page(s1), b = job.page(s1), d = job.page(s1);
    job.append(Index().page(a).endGroup().page(b).endGroup().page(d).endGroup());
    job.append(Index().repeat(2).endGroup().endJob());
    job.run();

    Lines expected;
    for (int copy = 1; copy <= 3; ++copy) {
        int last = copy == 3 ? 1 : 0;
        // the module is told one copy: the system makes them
        expected.push_back(Open("S1"));
        for (const auto &page : {a, b, d})
            expected.push_back(Print(static_cast<uint32_t>(copy), page, last, 0, copy));
        expected.push_back(Close(static_cast<uint32_t>(copy)));
    }
    EXPECT_EQ(job.log(), expected);
    EXPECT_EQ(c.bannerParameters.copyCounter, 3u);
    EXPECT_EQ(c.bannerParameters.totalPages, 9u);
    ExpectNormalEnd(job);
    for (const auto &name : {a, b, d, s1})
        EXPECT_FALSE(job.exists(name)) << name;
}

TEST(OutputThread, PrinterCopiesMultiplyTheFooterTotal) {
    OutputJob job;
    JobContext &c = job.context();
    c.settingsInForce[DocSettings::kCopyCount] = 2;
    auto s1 = job.settings("S1", 2);
    auto a = job.page(s1), b = job.page(s1), d = job.page(s1);
    job.append(Index().page(a).endGroup().page(b).endGroup().page(d).endGroup().endJob());
    job.run();

    // the copy count travels to the printer inside the settings block
    EXPECT_EQ(job.log(), (Lines{Open("S1", 2), Print(1, a), Print(1, b), Print(1, d), Close(1)}));
    EXPECT_EQ(c.bannerParameters.totalPages, 6u);
    ExpectNormalEnd(job);
}

// A page whose header names other settings: an orientation-only change stays
// in the session (ordinal 5); any other change closes it and opens a new one.
TEST(OutputThread, SettingsChangeInSessionOrNewSession) {
    struct Case {
        uint32_t headerFlags;
        bool inSession;
    } cases[] = {{kHeaderOrientationOnly, true}, {0, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.headerFlags);
        OutputJob job;
        auto s1 = job.settings("S1"), s2 = job.settings("S2");
        auto a = job.page(s1), b = job.page(s2, {k.headerFlags});
        job.append(Index().page(a).endGroup().page(b).endGroup().endJob());
        job.run();

        Lines expected =
            k.inSession
                ? Lines{Open("S1"), Print(1, a), Change(1, "S2"), Print(1, b), Close(1)}
                : Lines{Open("S1"), Print(1, a), Close(1), Open("S2"), Print(2, b), Close(2)};
        EXPECT_EQ(job.log(), expected);
        ExpectNormalEnd(job);
        EXPECT_FALSE(job.exists(s1));
        EXPECT_FALSE(job.exists(s2));
    }
}

// A blank entry has no file: it goes to the module with a null page, but with
// the settings of the page behind it. A group of blanks only opens nothing.
TEST(OutputThread, BlankEntriesTakeTheSettingsOfThePageBehindThem) {
    OutputJob job;
    auto s1 = job.settings("S1"), s2 = job.settings("S2");
    auto a = job.page(s1), b = job.page(s2);
    job.append(Index().page(a).endGroup().blank().page(b).endGroup());
    job.append(Index().blank().blank().endGroup().endJob());
    job.run();

    EXPECT_EQ(job.log(), (Lines{Open("S1"), Print(1, a), Close(1), Open("S2"), Print(2, ""),
                                Print(2, b), Print(2, ""), Print(2, ""), Close(2)}));
    EXPECT_EQ(job.context().printedPages.load(), 3u);
    ExpectNormalEnd(job);
}

TEST(OutputThread, SettingsEntryOpensASessionWithItsBlock) {
    OutputJob job;
    auto x = job.settings("X1"), s1 = job.settings("S1");
    auto a = job.page(s1);
    job.append(Index().settings(x).page(a).endGroup().endJob());
    job.run();

    EXPECT_EQ(job.log(), (Lines{Open("X1"), Close(1), Open("S1"), Print(2, a), Close(2)}));
    ExpectNormalEnd(job);
}

} // namespace
