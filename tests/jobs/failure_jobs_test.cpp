// Whole jobs that are aborted, fail or end in unusual ways: the job never
// hangs, reports what failed, and leaves nothing behind; and a job prints
// while it is still spooling.
#include "whole_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using jobtest::kPageBlank;
using jobtest::Lines;
using jobtest::Record;
using jobtest::WholeJob;

using Files = std::vector<std::string>;

bool IsPrefix(const Lines &prefix, const Lines &of) {
    return prefix.size() <= of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

bool HasFooter(const std::string &output) {
    const std::string end = "@KJL EJ \n\x1b\x01@KJL \n";
    return output.size() >= end.size() &&
           output.compare(output.size() - end.size(), end.size(), end) == 0;
}

// Waits (in real time) until the printer has received the frame.
bool WaitForFrame(const WholeJob &job, const std::string &frame) {
    for (int i = 0; i < 2000; ++i) {
        const Lines frames = job.frames();
        if (std::find(frames.begin(), frames.end(), frame) != frames.end())
            return true;
        plat::backendOps().sleep(2);
    }
    return false;
}

// A page that is started, waited in until the thread has printed the frame
// (the job lock is free inside a page), then written and ended.
int PageAfterFrame(WholeJob &job, const std::string &label, const std::string &frame) {
    if (!job.startPage())
        return 0;
    const bool printed = WaitForFrame(job, frame);
    const std::string data = label + "#" + std::string(4, '\0');
    uint32_t written = 0;
    const int ok = job.write(data.data(), static_cast<uint32_t>(data.size()), &written);
    return job.endPage() && ok && printed ? 1 : 0;
}

// Overwrites bytes of an index through the job's own handle (nobody else can
// open it), behind the signature at offset.
void Damage(plat::Handle index, uint32_t offset, const std::string &bytes) {
    plat::setFilePointer(index, static_cast<int32_t>(16 + offset), plat::kFileBegin);
    uint32_t written = 0;
    plat::writeFile(index, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
    plat::setFilePointer(index, 0, plat::kFileEnd);
}

TEST(PrintingWhileSpooling, TheFirstPageReachesThePrinterBeforeTheLastIsWritten) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.page("A", 0, 6000), 1); // more than a stream buffer
    ASSERT_EQ(job.page("B"), 1);
    ASSERT_EQ(job.startPage(), 1); // the last page: the lock is free while it is written
    EXPECT_TRUE(WaitForFrame(job, "P:A")) << "the first page was not printed while spooling";
    uint32_t written = 0;
    const std::string last = std::string("C#") + std::string(4, '\0');
    ASSERT_EQ(job.write(last.data(), static_cast<uint32_t>(last.size()), &written), 1);
    ASSERT_EQ(job.endPage(), 1);
    job.endDoc();
    job.close();
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "P:B", "P:C", "E"}));
    EXPECT_EQ(job.leftFiles(), Files{});
}

TEST(Abort, InTheMiddleOfAJob) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.page("A"), 1);
    ASSERT_EQ(PageAfterFrame(job, "B", "P:A"), 1);
    job.abort();
    EXPECT_EQ(job.context().outputThread, nullptr);
    EXPECT_EQ(job.context().lockHeld, 0u);
    EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
    // what the spooler sends after the abort is taken and dropped
    EXPECT_EQ(job.page("C"), 1);
    EXPECT_EQ(job.settings(job.record("S2", 18).word(DocSettings::kPaperId, 3)), 1);
    job.endDoc();
    job.close();
    EXPECT_TRUE(IsPrefix(job.frames(), {"O:S1", "P:A", "P:B"}))
        << ::testing::PrintToString(job.frames());
    EXPECT_TRUE(HasFooter(job.output()));
    EXPECT_EQ(job.leftFiles(), Files{});
    EXPECT_EQ(job.reports(), Lines{});
}

// Reverse-order and booklet pages wait in the second index until the end of
// the document: an abort before it removes them with that index.
TEST(Abort, RemovesThePagesOnlyTheSecondIndexLists) {
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "reverse order" : "booklet");
        WholeJob job;
        ASSERT_TRUE(job.start());
        Record settings = job.record("S1");
        kind == 0 ? settings.reverse() : settings.booklet();
        ASSERT_EQ(job.settings(settings), 1);
        for (const char *label : {"A", "B", "C"})
            ASSERT_EQ(job.page(label), 1);
        job.abort();
        EXPECT_EQ(job.context().index2File, nullptr);
        EXPECT_EQ(job.context().index2FileName[0], '\0');
        // only the first index and the last settings file are left for the close
        EXPECT_LE(job.leftFiles().size(), 3u);
        job.close();
        EXPECT_EQ(job.frames(), Lines{});
        EXPECT_EQ(job.leftFiles(), Files{});
        EXPECT_EQ(job.reports(), Lines{});
    }
}

TEST(Close, AJobStillPrintingIsStoppedAndJoined) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.page("A"), 1);
    ASSERT_EQ(PageAfterFrame(job, "B", "P:A"), 1);
    job.close(); // no document end, no abort
    EXPECT_TRUE(IsPrefix(job.frames(), {"O:S1", "P:A", "P:B"}));
    EXPECT_TRUE(HasFooter(job.output()));
    EXPECT_EQ(job.leftFiles(), Files{});
}

TEST(ModuleMissing, Reports505AndClosesClean) {
    WholeJob job;
    job.driver().setValue("JobConModule", "missing.so");
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    EXPECT_EQ(job.page("A"), 0);
    EXPECT_EQ(job.context().outputThread, nullptr);
    EXPECT_EQ(job.context().lockHeld, 0u); // a failed page end takes no lock
    EXPECT_EQ(job.page("B"), 0);           // each page end tries again
    job.endDoc();
    job.close();
    EXPECT_EQ(job.output(), "");
    // each page end reports after the loading's own report; the program
    // starts for the first
    EXPECT_EQ(job.reports(), Lines{"505"});
    EXPECT_EQ(job.countedReports(), (Lines{"505", "505", "505", "505"}));
    EXPECT_EQ(job.leftFiles(), Files{});
}

TEST(ModuleMissing, AnEntryPointMissing) {
    WholeJob job;
    job.driver().addModule("JobConModule", "testmod"); // a module without ordinals 1 to 5
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    EXPECT_EQ(job.page("A"), 0);
    job.endDoc();
    job.close();
    EXPECT_EQ(job.reports(), Lines{"505"});
    EXPECT_EQ(job.countedReports(), (Lines{"505", "505"}));
    EXPECT_EQ(job.leftFiles(), Files{});
}

TEST(EndDoc, AllPagesLeftOutStillEndTheThread) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    Record settings = job.record("S1");
    settings.blankPageTest();
    ASSERT_EQ(job.settings(settings), 1);
    ASSERT_EQ(job.page("a", kPageBlank), 1);
    ASSERT_NE(job.context().outputThread, nullptr);
    // a new section without pages: the job has no page and no sheet left to count
    Record change = job.record("S2", 18);
    change.blankPageTest().word(DocSettings::kPaperId, 5);
    ASSERT_EQ(job.settings(change), 1);
    EXPECT_EQ(job.context().sectionPages + job.context().completedSheets +
                  job.context().sectionSkipped,
              0u);
    job.endDoc(); // returns: the thread got its end-of-job entry
    EXPECT_EQ(job.context().outputThread, nullptr);
    job.close();
    EXPECT_EQ(job.frames(), Lines{});
    EXPECT_TRUE(HasFooter(job.output()));
    EXPECT_EQ(job.leftFiles(), Files{});
}

TEST(EndDoc, AJobWithoutPagesWritesNoEndAndWaitsForNothing) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    job.endDoc();
    job.close();
    EXPECT_EQ(job.output(), "");
    EXPECT_EQ(job.leftFiles(), Files{});
}

// A booklet signature that cannot be imposed at the page end that completes
// it fails the job: its pages are not printed later out of their place,
// the failure is reported once, the rest of the job is dropped, and nothing
// is left.
TEST(EndDoc, ABookletSignatureThatCannotBeImposedFailsTheJob) {
    struct Case {
        const char *name;
        uint16_t sheets; // of the signature
        std::vector<std::string> pages;
    };
    const Case cases[] = {
        {"the first of two signatures", 2, {"A", "B", "C", "D", "E", "F", "G", "H"}},
        {"the only signature", 1, {"A", "B", "C", "D"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WholeJob job;
        ASSERT_TRUE(job.start());
        ASSERT_EQ(job.settings(job.record("S1").booklet(c.sheets)), 1);
        for (size_t i = 0; i + 1 < c.pages.size(); ++i)
            ASSERT_EQ(job.page(c.pages[i]), 1);
        ASSERT_EQ(job.startPage(), 1);
        const std::string data = c.pages.back() + "#" + std::string(4, '\0');
        ASSERT_EQ(job.write(data.data(), static_cast<uint32_t>(data.size())), 1);
        job.failWritesTo(job.context().indexFile);
        EXPECT_EQ(job.endPage(), 0); // the signature's sheets cannot be appended
        job.failWritesTo(nullptr);
        EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
        EXPECT_EQ(job.page("I"), 1); // dropped
        job.endDoc();
        EXPECT_EQ(job.context().outputThread, nullptr);
        job.close();
        EXPECT_EQ(job.frames(), Lines{});
        // the thread may not have begun before the job failed
        EXPECT_TRUE(job.output().empty() || HasFooter(job.output()));
        EXPECT_EQ(job.reports(), Lines{"504"});
        EXPECT_EQ(job.leftFiles(), Files{});
    }
}

// A document end that cannot finish the index marks the job failed, so that
// the output thread stops instead of waiting for an entry that never comes.
TEST(EndDoc, AnIndexThatCannotBeWrittenFailsTheJob) {
    struct Case {
        const char *name;
        bool reverse;
    };
    for (const Case &c : {Case{"LastSheet", false}, Case{"ReverseTurn", true}}) {
        SCOPED_TRACE(c.name);
        WholeJob job;
        ASSERT_TRUE(job.start());
        Record settings = job.record("S1");
        settings.layout(1);
        if (c.reverse)
            settings.reverse();
        ASSERT_EQ(job.settings(settings), 1);
        ASSERT_EQ(job.page("A"), 1);
        ASSERT_EQ(job.page("B"), 1);
        ASSERT_EQ(job.page("C"), 1);
        job.failWritesTo(job.context().indexFile);
        job.endDoc();
        job.failWritesTo(nullptr);
        EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
        EXPECT_EQ(job.context().outputThread, nullptr);
        job.close();
        // the thread may not have begun before the job failed: it then
        // writes nothing at all
        EXPECT_TRUE(job.output().empty() || HasFooter(job.output()));
        EXPECT_EQ(job.reports(), Lines{"504"});
        EXPECT_EQ(job.leftFiles(), Files{});
    }
}

TEST(EndDoc, AFailedWaitKeepsTheThreadForTheClose) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.page("A"), 1);
    job.failNextWait();
    job.endDoc();
    EXPECT_NE(job.context().outputThread, nullptr);
    EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
    EXPECT_EQ(job.reports(), Lines{"505"});
    job.close(); // joins it
    EXPECT_TRUE(job.output().empty() || HasFooter(job.output()));
    EXPECT_EQ(job.leftFiles(), Files{});
}

TEST(DamagedIndex, SecondIndexDamagedBeforeTheDocumentEnd) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    Record settings = job.record("S1");
    settings.reverse();
    ASSERT_EQ(job.settings(settings), 1);
    for (const char *label : {"A", "B", "C"})
        ASSERT_EQ(job.page(label), 1);
    // the first page's type byte becomes one of no defined type
    Damage(job.context().index2File, 0, "\x03");
    job.endDoc();
    EXPECT_EQ(job.context().outputThread, nullptr);
    job.close();
    // the pages before the damaged entry in print order are printed, then
    // the thread fails and closes its session
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "E", "O:S1", "P:C", "P:B", "E"}));
    EXPECT_TRUE(HasFooter(job.output()));
    const Lines reports = job.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0], "505");
    // the damaged entry's page file cannot be named any more: at most it stays
    EXPECT_LE(job.leftFiles().size(), 1u);
}

TEST(DamagedIndex, FirstIndexDamagedBeforeTheClose) {
    for (const std::string &damage : {std::string("\x01"
                                                  "DSP"),
                                      std::string("\x02\x02")}) {
        WholeJob job;
        ASSERT_TRUE(job.start());
        ASSERT_EQ(job.settings(job.record("S1")), 1);
        ASSERT_EQ(job.page("A"), 1);
        ASSERT_EQ(job.page("B"), 1);
        job.abort();
        // the last entry loses its end: a name that runs to the end of the file
        const uint32_t length = job.context().indexLength;
        Damage(job.context().indexFile, length - 1, damage);
        job.close();
        EXPECT_EQ(job.reports(), Lines{"505"});
    }
}

// A page start without a page end before it: the open page is listed
// nowhere, so it is dropped with its file, and the page that follows prints.
// A page started and never ended is lost with a report; once a page of the
// job is listed, the job fails.
TEST(PageStart, APageStillOpenIsDroppedWithAReport) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    const std::string lost = "L#" + std::string(4, '\0');
    ASSERT_EQ(job.startPage(), 1);
    ASSERT_EQ(job.write(lost.data(), static_cast<uint32_t>(lost.size())), 1);
    ASSERT_EQ(job.page("A"), 1);
    EXPECT_EQ(job.reports(), Lines{"505"});
    EXPECT_FALSE(job.context().jobFlags.has(kJobFailed));
    ASSERT_EQ(job.startPage(), 1);
    // page A printed before the job fails
    ASSERT_TRUE(jobtest::Eventually([&] { return job.frames().size() >= 2; }));
    ASSERT_EQ(job.write(lost.data(), static_cast<uint32_t>(lost.size())), 1);
    EXPECT_EQ(job.startPage(), 0);
    EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
    job.endDoc();
    job.close();
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A"}));
    EXPECT_EQ(job.reports(), Lines{"505"});
    EXPECT_EQ(job.countedReports(), (Lines{"505", "505"}));
    EXPECT_EQ(job.leftFiles(), Files{});
}

TEST(PageData, ShorterThanItsFlagsIsContent) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    Record settings = job.record("S1");
    settings.blankPageTest();
    ASSERT_EQ(job.settings(settings), 1);
    ASSERT_EQ(job.startPage(), 1);
    uint32_t written = 0;
    ASSERT_EQ(job.write("ab", 2, &written), 1);
    ASSERT_EQ(job.endPage(), 1);
    ASSERT_EQ(job.page("B"), 1);
    job.endDoc();
    job.close();
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:", "P:B", "E"}));
    EXPECT_EQ(job.leftFiles(), Files{});
}

} // namespace
