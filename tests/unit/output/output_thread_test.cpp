// The output thread over hand-built indexes and page files, with the spy job
// control module: call order and arguments, copies, settings switches, blank
// pages, damaged indexes, aborts and an index still being written.
#include "output_job.h"

#include "output/output_thread.h"
#include "records/doc_settings.h"
#include "records/page_header.h"
#include "stream/output_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using kvtest::Index;
using kvtest::Lines;
using kvtest::OutputJob;
using kvtest::PageContent;

std::string Open(const std::string &tag, int copies = 1) {
    return "1 tag=" + tag + " copies=" + std::to_string(copies) +
           " x701=04 zeros=0,0,0 stream=open";
}

std::string Change(uint32_t session, const std::string &tag) {
    return std::string("5 session=").append(std::to_string(session)) + " tag=" + tag +
           " copies=1 x701=04 zeros=0,0,0 stream=open";
}

std::string Print(uint32_t session, const std::string &page, int last = 1, int flags = 0,
                  int copy = 1) {
    std::string line = std::string("4 session=").append(std::to_string(session)) +
                       " page=" + (page.empty() ? "null" : page) + " last=" + std::to_string(last) +
                       " zero=0 job=7 flags=" + std::to_string(flags) +
                       " copy=" + std::to_string(copy);
    return page.empty() ? line : line + " exists=1";
}

std::string Close(uint32_t session) {
    return std::string("2 session=").append(std::to_string(session));
}

// A job that ended normally: framed output, no stream, not failed.
void ExpectNormalEnd(OutputJob &job) {
    JobContext &c = job.context();
    EXPECT_FALSE(c.jobFlags.has(kJobFailed));
    EXPECT_EQ(c.outputStream, nullptr);
    EXPECT_EQ(c.jobControlSession, 0u);
    EXPECT_TRUE(kvtest::StartsWith(job.printer().output(), kvtest::JobHeaderStart()));
    EXPECT_TRUE(kvtest::EndsWith(job.printer().output(), kvtest::JobFooter()));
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

// Bytes of the index, page files and settings files that the thread must
// refuse: each is a damaged entry, reported as 505; the job fails, the
// session is closed and the footer is still written.
TEST(OutputThread, DamagedEntriesFailTheJobWithAFooter) {
    struct Case {
        const char *what;
        void (*build)(OutputJob &job);
    } cases[] = {
        {"type byte 2", [](OutputJob &job) { job.append(Index().byte(2).endGroup().endJob()); }},
        {"type byte 3 after a group",
         [](OutputJob &job) {
             auto a = job.page(job.settings("S1"));
             job.append(Index().page(a).endGroup().byte(3).endGroup().endJob());
         }},
        {"page name of 32 characters",
         [](OutputJob &job) {
             job.append(Index().page(std::string(32, 'D')).endGroup().endJob());
         }},
        {"page name with a directory",
         [](OutputJob &job) {
             auto a = job.page(job.settings("S1"));
             job.append(
                 Index().page(std::string("..") + plat::kPathSeparator + a).endGroup().endJob());
         }},
        {"page name with ..",
         [](OutputJob &job) { job.append(Index().page("..").endGroup().endJob()); }},
        {"settings entry naming a path",
         [](OutputJob &job) {
             auto a = job.page(job.settings("S1"));
             job.append(Index().settings("/etc/passwd").page(a).endGroup().endJob());
         }},
        {"page file shorter than its header",
         [](OutputJob &job) {
             auto a = job.rawFile(std::string(100, 'p'));
             job.append(Index().page(a).endGroup().endJob());
         }},
        {"settings file shorter than a block",
         [](OutputJob &job) {
             auto a = job.page(job.settings("S1", 1, 1000));
             job.append(Index().page(a).endGroup().endJob());
         }},
        {"header naming settings in another directory",
         [](OutputJob &job) {
             auto a = job.page("../" + job.settings("S1"));
             job.append(Index().page(a).endGroup().endJob());
         }},
        {"header settings name without a terminator in 32 bytes",
         [](OutputJob &job) {
             auto a = job.page(std::string(40, 'S'));
             job.append(Index().page(a).endGroup().endJob());
         }},
        // a record is all the thread knows of a group's switches: without
        // one the group fails rather than take the spooler side's
        {"header naming settings the job never noted",
         [](OutputJob &job) {
             auto a = job.page(job.unnotedSettings("S1"));
             job.append(Index().page(a).endGroup().endJob());
         }},
        {"later page of a group naming settings the job never noted",
         [](OutputJob &job) {
             auto a = job.page(job.settings("S1"));
             auto b = job.page(job.unnotedSettings("S2"), {kHeaderOrientationOnly});
             job.append(Index().page(a).page(b).endGroup().endJob());
         }},
        {"settings entry naming settings the job never noted",
         [](OutputJob &job) {
             auto a = job.page(job.settings("S1"));
             job.append(Index().settings(job.unnotedSettings("X1")).page(a).endGroup().endJob());
         }},
        {"missing page file",
         [](OutputJob &job) { job.append(Index().page("DSP0.tmp").endGroup().endJob()); }},
        {"repeat entry not closed by 255",
         [](OutputJob &job) {
             auto a = job.page(job.settings("S1"));
             job.context().jobFlags.set(kSystemCopies);
             job.context().copies = 2;
             job.append(Index().page(a).endGroup().repeat(1).endJob());
         }},
        // the thread must not wait for the rest of these: the writer never
        // publishes part of a repeat entry
        {"repeat entry cut short, its count running into the end of job",
         [](OutputJob &job) {
             auto a = job.page(job.settings("S1"));
             job.context().jobFlags.set(kSystemCopies);
             job.context().copies = 2;
             job.append(Index().page(a).endGroup().byte(0x05).byte(0xFF).endJob());
         }},
        {"repeat entry cut short right behind its type byte",
         [](OutputJob &job) {
             auto a = job.page(job.settings("S1"));
             job.context().jobFlags.set(kSystemCopies);
             job.context().copies = 2;
             job.append(Index().page(a).endGroup().byte(0x05).endJob());
         }},
        {"repeat count no copy count can mean",
         [](OutputJob &job) {
             auto a = job.page(job.settings("S1"));
             job.context().jobFlags.set(kSystemCopies);
             job.context().copies = 2;
             job.append(Index().page(a).endGroup().repeat(0x7FFFFFFF).endGroup().endJob());
         }},
        {"end of job inside a group",
         [](OutputJob &job) {
             auto a = job.page(job.settings("S1"));
             job.append(Index().page(a).endJob());
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        OutputJob job;
        k.build(job);
        job.run();

        JobContext &c = job.context();
        EXPECT_TRUE(c.jobFlags.has(kJobFailed));
        EXPECT_EQ(job.reports(), (std::vector<std::string>{"505"}));
        EXPECT_EQ(c.outputStream, nullptr);
        EXPECT_EQ(c.jobControlSession, 0u);
        EXPECT_EQ(job.calls(1), job.calls(2)) << "a session left open";
        EXPECT_TRUE(kvtest::EndsWith(job.printer().output(), kvtest::JobFooter()));
    }
}

TEST(OutputThread, PageFileShorterThanItsHeaderIsNotGrown) {
    OutputJob job;
    job.context().jobFlags.set(kKeepFilesMode);
    auto a = job.rawFile(std::string(100, 'p'));
    job.append(Index().page(a).endGroup().endJob());
    job.run();
    EXPECT_EQ(job.read(a).size(), 100u);
}

// The module refuses the second page of a group: nothing more goes to it,
// the group does not count, and nothing is reported on top of the refusal.
TEST(OutputThread, RefusedPageStopsTheJobWithoutAReport) {
    OutputJob job;
    auto s1 = job.settings("S1");
    auto a = job.page(s1), b = job.page(s1), d = job.page(s1);
    job.append(Index().page(a).page(b).page(d).endGroup().endJob());
    job.failPageAt(2);
    job.run();

    EXPECT_EQ(job.log(), (Lines{Open("S1"), Print(1, a), Print(1, b), Close(1)}));
    EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
    EXPECT_EQ(job.context().printedPages.load(), 0u);
    EXPECT_TRUE(job.reports().empty());
    EXPECT_TRUE(kvtest::EndsWith(job.printer().output(), kvtest::JobFooter()));
}

TEST(OutputThread, SessionThatCannotOpenFailsTheJob) {
    OutputJob job;
    auto a = job.page(job.settings("S1"));
    job.append(Index().page(a).endGroup().endJob());
    job.failOpenAt(1);
    job.run();

    EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
    EXPECT_EQ(job.reports(), (std::vector<std::string>{"505"}));
    EXPECT_EQ(job.calls(4), 0u);
}

// An abort while a group prints: the thread finishes that group, prints
// nothing after it, writes the footer and ends; the session stays open.
TEST(OutputThread, AbortWhileAGroupPrints) {
    OutputJob job;
    auto s1 = job.settings("S1");
    auto a = job.page(s1), b = job.page(s1), d = job.page(s1);
    job.append(Index().page(a).page(b).endGroup().page(d).endGroup().endJob());
    job.onPage([](uint32_t,
                  void *context) { static_cast<JobContext *>(context)->jobFlags.set(kJobFailed); },
               &job.context());
    job.run();

    JobContext &c = job.context();
    EXPECT_EQ(job.log(), (Lines{Open("S1"), Print(1, a), Print(1, b)}));
    EXPECT_EQ(c.jobControlSession, 1u);
    EXPECT_EQ(c.outputStream, nullptr);
    EXPECT_TRUE(kvtest::EndsWith(job.printer().output(), kvtest::JobFooter()));
    EXPECT_TRUE(job.reports().empty());
    EXPECT_EQ(c.bannerParameters.totalPages, 1u);
}

// An abort during collated copies stops the repetitions too.
TEST(OutputThread, AbortStopsTheRepetitions) {
    OutputJob job;
    JobContext &c = job.context();
    c.jobFlags.set(kSystemCopies);
    c.copies = 100;
    auto a = job.page(job.settings("S1"));
    job.append(Index().page(a).endGroup().repeat(99).endGroup().endJob());
    job.onPage(
        [](uint32_t call, void *context) {
            if (call == 3)
                static_cast<JobContext *>(context)->jobFlags.set(kJobFailed);
        },
        &c);
    job.run();

    EXPECT_EQ(job.calls(4), 3u);
    EXPECT_EQ(c.bannerParameters.copyCounter, 3u);
    EXPECT_TRUE(kvtest::EndsWith(job.printer().output(), kvtest::JobFooter()));
}

// Until a 255 closes the group nothing is read; the poll after it prints the
// group once, from the same offset.
TEST(OutputThread, IndexWhoseUnreadPartHasNoGroupEndYet) {
    OutputJob job;
    auto s1 = job.settings("S1");
    auto a = job.page(s1), b = job.page(s1);
    job.append(Index().page(a).endGroup().page(b));
    job.start();
    ASSERT_TRUE(
        kvtest::WaitFor([](void *j) { return static_cast<OutputJob *>(j)->calls(4) == 1; }, &job));
    // several polls see the open group and leave it alone
    uint32_t maps = plat::fault::calls(plat::fault::Kind::MapCreate, plat::fault::Side::Output);
    ASSERT_TRUE(kvtest::WaitFor(
        [](void *m) {
            return plat::fault::calls(plat::fault::Kind::MapCreate, plat::fault::Side::Output) >
                   *static_cast<uint32_t *>(m) + 3;
        },
        &maps));
    EXPECT_EQ(job.calls(4), 1u);

    job.append(Index().endGroup());
    ASSERT_TRUE(
        kvtest::WaitFor([](void *j) { return static_cast<OutputJob *>(j)->calls(4) == 2; }, &job));
    job.append(Index().endJob());
    job.join();

    EXPECT_EQ(job.log(), (Lines{Open("S1"), Print(1, a), Print(1, b), Close(1)}));
    ExpectNormalEnd(job);
}

// Groups that the spooler side completes while a poll prints are printed by
// that poll, and after the end-of-job entry the thread does not wait again.
TEST(OutputThread, GroupsCompletedWhilePrintingAreTakenByTheSamePoll) {
    OutputJob job;
    struct Polls {
        std::atomic<uint32_t> count{0};
    };
    kvtest::Double<Polls> sleeps;
    sleeps.table().sleep = [](uint32_t milliseconds) {
        if (milliseconds == kOutputPollMilliseconds)
            kvtest::DoubleState<Polls>().count += 1;
        kvtest::DoubleNext<Polls>().sleep(milliseconds);
    };
    sleeps.table().waitForEvent = [](plat::Handle event, uint32_t milliseconds) {
        if (milliseconds == kOutputPollMilliseconds)
            kvtest::DoubleState<Polls>().count += 1;
        return kvtest::DoubleNext<Polls>().waitForEvent(event, milliseconds);
    };
    sleeps.install();

    auto s1 = job.settings("S1");
    auto a = job.page(s1), b = job.page(s1);
    struct Later {
        OutputJob *job;
        std::string page;
    } later{&job, b};
    job.append(Index().page(a).endGroup());
    job.onPage(
        [](uint32_t call, void *context) {
            auto *l = static_cast<Later *>(context);
            if (call == 1)
                l->job->append(Index().page(l->page).endGroup().endJob());
        },
        &later);
    job.run();

    EXPECT_EQ(job.log(), (Lines{Open("S1"), Print(1, a), Print(1, b), Close(1)}));
    // one poll took all: no look followed it, the end of the job needs none
    EXPECT_EQ(sleeps.state().count.load(), 0u);
    ExpectNormalEnd(job);
}

// Bytes in the file that the byte counter does not cover yet are not read,
// though they hold whole groups.
TEST(OutputThread, BytesBehindTheCounterAreNotRead) {
    OutputJob job;
    JobContext &c = job.context();
    auto s1 = job.settings("S1");
    auto a = job.page(s1), b = job.page(s1);
    job.append(Index().page(a).endGroup());
    const uint32_t counted = c.indexLength.load();
    const auto hidden = Index().page(b).endGroup().bytes();
    uint32_t written = 0;
    ASSERT_TRUE(plat::writeFile(c.indexFile, hidden.data(), static_cast<uint32_t>(hidden.size()),
                                &written));
    job.start();
    ASSERT_TRUE(
        kvtest::WaitFor([](void *j) { return static_cast<OutputJob *>(j)->calls(4) == 1; }, &job));
    uint32_t maps = plat::fault::calls(plat::fault::Kind::MapCreate, plat::fault::Side::Output);
    // the end-of-job byte goes where the counter stands, over the hidden group
    plat::setFilePointer(c.indexFile, static_cast<int32_t>(kSpoolSignatureSize + counted),
                         plat::kFileBegin);
    job.append(Index().endJob());
    job.join();

    EXPECT_EQ(c.indexLength.load(), counted + 1);
    EXPECT_EQ(job.log(), (Lines{Open("S1"), Print(1, a), Close(1)}));
    EXPECT_GT(plat::fault::calls(plat::fault::Kind::MapCreate, plat::fault::Side::Output), maps);
    ExpectNormalEnd(job);
}

TEST(OutputThread, RepeatCountOfZeroPrintsNothingMore) {
    OutputJob job;
    JobContext &c = job.context();
    c.jobFlags.set(kSystemCopies);
    auto a = job.page(job.settings("S1"));
    job.append(Index().page(a).endGroup().repeat(0).endGroup().endJob());
    job.run();

    EXPECT_EQ(job.calls(4), 1u);
    EXPECT_EQ(c.bannerParameters.copyCounter, 1u);
    EXPECT_EQ(c.bannerParameters.totalPages, 1u);
    ExpectNormalEnd(job);
}

// Collated copies whose last page was blank: skipped entries stand between
// the last group and the repeat entry, and each repetition steps over them
// as the first pass does.
TEST(OutputThread, SkippedRunBeforeTheRepeatEntry) {
    OutputJob job;
    JobContext &c = job.context();
    c.jobFlags.set(kSystemCopies);
    c.copies = 2;
    auto s1 = job.settings("S1");
    auto a = job.page(s1), b = job.page(s1), blank1 = job.page(s1), blank2 = job.page(s1);
    job.append(Index().page(a).endGroup().page(b).endGroup().skipped(blank1).skipped(blank2));
    job.append(Index().repeat(1).endGroup().endJob());
    job.run();

    EXPECT_EQ(job.log(), (Lines{Open("S1"), Print(1, a, 0), Print(1, b, 0), Close(1), Open("S1"),
                                Print(2, a, 1, 0, 2), Print(2, b, 1, 0, 2), Close(2)}));
    EXPECT_EQ(c.bannerParameters.totalPages, 4u);
    ExpectNormalEnd(job);
}

// Reverse order, two pages per sheet, an orientation-only change inside the
// first sheet: the sheet printed first names the later settings, and the
// sheet printed after it names them again. No settings file may go before
// its last reader; all are gone at the end.
TEST(OutputThread, ReverseOrderKeepsSettingsUntilTheirLastReader) {
    OutputJob job;
    JobContext &c = job.context();
    c.jobFlags.set(kReverseOrder);
    auto x1 = job.settings("X1"), s1 = job.settings("S1"), s2 = job.settings("S2");
    auto a = job.page(s1), b = job.page(s2, {kHeaderOrientationOnly});
    auto d = job.page(s2, {kHeaderOrientationOnly}), e = job.page(s2, {kHeaderOrientationOnly});
    // the spooler side lists the section's settings first, then the sheets last first
    job.append(Index().settings(x1).page(d).page(e).endGroup().page(a).page(b).endGroup().endJob());
    job.run();

    EXPECT_EQ(job.log(), (Lines{Open("X1"), Change(1, "S2"), Print(1, d), Print(1, e), Close(1),
                                Open("S1"), Print(2, a), Change(2, "S2"), Print(2, b), Close(2)}));
    ExpectNormalEnd(job);
    // the section's own settings file is left to the job's close, which
    // removes what the index lists
    for (const auto &name : {s1, s2, a, b, d, e})
        EXPECT_FALSE(job.exists(name)) << name;
}

// The stream is created before the header; when it cannot be, nothing is
// printed and the job fails: 503 when memory is short, else 505.
TEST(OutputThread, StreamThatCannotBeCreatedFailsTheJob) {
    struct Case {
        bool noPrinter;
        bool noMemory;
        const char *code;
    } cases[] = {{true, false, "505"}, {false, true, "503"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.code);
        OutputJob job;
        auto a = job.page(job.settings("S1"));
        job.append(Index().page(a).endGroup().endJob());
        if (k.noPrinter)
            job.context().printerHandle = nullptr;
        if (k.noMemory)
            plat::fault::arm({plat::fault::Kind::Alloc, plat::fault::Side::Output, 1,
                              plat::kErrorNotEnoughMemory});
        job.run();

        EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
        EXPECT_EQ(job.reports(), (std::vector<std::string>{k.code}));
        EXPECT_EQ(job.calls(1), 0u);
        EXPECT_EQ(job.printer().output(), "");
        EXPECT_EQ(job.context().outputStream, nullptr);
    }
}

// A mapping of the index that fails is a 505; a page header that cannot be
// read is a 503 reported by page output, and the job stops.
TEST(OutputThread, MappingFailures) {
    struct Case {
        plat::fault::Kind kind;
        uint32_t nth;
        const char *code;
        uint32_t pages;
    } cases[] = {{plat::fault::Kind::MapCreate, 1, "505", 0},
                 {plat::fault::Kind::MapView, 1, "505", 0},
                 {plat::fault::Kind::FileRead, 1, "503", 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(plat::fault::kindName(k.kind)) + " " + std::to_string(k.nth));
        OutputJob job;
        auto a = job.page(job.settings("S1"));
        job.append(Index().page(a).endGroup().endJob());
        plat::fault::arm({k.kind, plat::fault::Side::Output, k.nth, plat::kErrorNotEnoughMemory});
        job.run();

        EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
        EXPECT_EQ(job.reports(), (std::vector<std::string>{k.code}));
        EXPECT_EQ(job.calls(4), k.pages);
        EXPECT_TRUE(kvtest::EndsWith(job.printer().output(), kvtest::JobFooter()));
    }
}

TEST(OutputThread, JobFailedBeforeTheStartWritesNothing) {
    OutputJob job;
    auto a = job.page(job.settings("S1"));
    job.append(Index().page(a).endGroup().endJob());
    job.context().jobFlags.set(kJobFailed);
    job.run();

    EXPECT_EQ(job.printer().output(), "");
    EXPECT_EQ(job.calls(1), 0u);
    EXPECT_TRUE(job.exists(a));
}

} // namespace
