// Whole jobs in the modes that change their road: the page overlay with a
// remote source, direct mode, form replay.
#include "file_bytes.h"
#include "records/page_header.h"
#include "whole_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using jobtest::Lines;
using jobtest::Marker;
using jobtest::Record;
using jobtest::WholeJob;

using kvtest::ReadFile;

std::vector<uint8_t> Bytes(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// ---------------------------------------------------------------------------
// Overlay

struct OverlayPage {
    std::string label;
    uint32_t overlaySwitch;
    std::string path;
};

class Overlay : public ::testing::Test {
protected:
    Overlay() {
        source_ = remote_.file("form.ovl");
        std::ofstream(source_, std::ios::binary) << "overlay form";
    }

    // A job of three pages whose overlay source lies on a location the
    // platform reports remote; between the first and the second page a new
    // document-level record names another source.
    void Run(WholeJob &job, bool firstPageOnly) {
        job.reportRemote();
        ASSERT_TRUE(job.start());
        Record settings = job.record("S1");
        settings.overlay(source_, firstPageOnly);
        ASSERT_EQ(job.settings(settings), 1);
        ASSERT_EQ(job.page("A"), 1);
        Record other = job.record("S1");
        other.overlay(remote_.file("other.ovl"), firstPageOnly);
        ASSERT_EQ(job.settings(other), 1);
        ASSERT_EQ(job.page("B"), 1);
        ASSERT_EQ(job.page("C"), 1);
        job.endDoc();
        job.close();
        // the new record names a new settings file: a new session
        EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "E", "O:S1", "P:B", "P:C", "E"}));
    }

    // The page files left in keep-files mode, by their page data, and the
    // local copy of the source.
    std::vector<OverlayPage> Pages(WholeJob &job, std::string &copy) {
        std::vector<OverlayPage> pages;
        for (const std::string &name : job.leftFiles()) {
            const std::string bytes = ReadFile(job.fixture().dir().file(name));
            if (bytes == "overlay form") {
                copy = job.fixture().dir().file(name);
                continue;
            }
            if (bytes.size() < kPageHeaderSize + 2 || bytes[kPageHeaderSize + 1] != '#')
                continue;
            PageHeader header;
            std::memcpy(&header, bytes.data(), sizeof header);
            pages.push_back(
                {bytes.substr(kPageHeaderSize, 1), header.overlaySwitch,
                 reinterpret_cast<const char *>(header.overlayBlock + kOverlayPathOffset)});
        }
        std::sort(pages.begin(), pages.end(),
                  [](const auto &a, const auto &b) { return a.label < b.label; });
        return pages;
    }

    kvtest::TempDir remote_;
    std::string source_;
};

TEST_F(Overlay, OnEveryPageFromALocalCopyOfTheRemoteSource) {
    WholeJob job;
    job.keepFiles();
    Run(job, false);
    std::string copy;
    const std::vector<OverlayPage> pages = Pages(job, copy);
    ASSERT_FALSE(copy.empty()) << "no local copy of the source";
    ASSERT_EQ(pages.size(), 3u);
    for (const OverlayPage &page : pages) {
        SCOPED_TRACE(page.label);
        EXPECT_EQ(page.overlaySwitch, 1u);
        EXPECT_EQ(page.path, copy); // the later source never reaches a page
    }
}

TEST_F(Overlay, OnTheFirstPageOnly) {
    WholeJob job;
    job.keepFiles();
    Run(job, true);
    std::string copy;
    const std::vector<OverlayPage> pages = Pages(job, copy);
    ASSERT_FALSE(copy.empty());
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].overlaySwitch, 1u);
    EXPECT_EQ(pages[0].path, copy);
    for (size_t i = 1; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i].label);
        EXPECT_EQ(pages[i].overlaySwitch, 0u);
        EXPECT_EQ(pages[i].path, copy); // the block the validation of the first page left
    }
}

TEST_F(Overlay, TheLocalCopyGoesWithTheJob) {
    for (bool firstPageOnly : {false, true}) {
        SCOPED_TRACE(firstPageOnly);
        WholeJob job;
        Run(job, firstPageOnly);
        EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
        EXPECT_TRUE(fs::exists(source_));
        EXPECT_EQ(job.reports(), Lines{});
    }
}

TEST_F(Overlay, AnUnreachableSourceTurnsTheOverlayOff) {
    WholeJob job;
    job.keepFiles();
    fs::remove(source_);
    Run(job, false);
    std::string copy;
    const std::vector<OverlayPage> pages = Pages(job, copy);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(pages[0].overlaySwitch, 0u); // page output writes the job's switch back
    EXPECT_EQ(pages[1].overlaySwitch, 0u);
    EXPECT_EQ(pages[2].overlaySwitch, 0u);
}

// ---------------------------------------------------------------------------
// Direct mode

TEST(DirectMode, CountedBytesGoStraightToThePrinter) {
    WholeJob job(jobtest::Module::Spy);
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    uint32_t written = 0;

    ASSERT_EQ(job.startPage(), 1);
    ASSERT_EQ(job.write(Marker(10), &written), 1);
    EXPECT_EQ(written, 16u);
    EXPECT_TRUE(job.context().jobFlags.has(kDirectMode));
    EXPECT_EQ(job.context().pageFileName[0], '\0');
    ASSERT_EQ(job.write(Bytes("0123456789"), &written), 1);
    EXPECT_EQ(written, 10u);
    ASSERT_EQ(job.write(Bytes("dropped"), &written), 1); // nothing more announced
    EXPECT_EQ(written, 7u);
    ASSERT_EQ(job.endPage(), 1);

    ASSERT_EQ(job.startPage(), 1);
    // a marker is not checked once in direct mode; a write larger than the
    // count goes whole and leaves the count below zero
    ASSERT_EQ(job.write(Marker(5, "OTHER"), &written), 1);
    ASSERT_EQ(job.write(Bytes("abcdefgh"), &written), 1);
    EXPECT_EQ(job.context().directBytesLeft, -3);
    ASSERT_EQ(job.write(Bytes("zz"), &written), 1);
    EXPECT_EQ(written, 2u);
    ASSERT_EQ(job.endPage(), 1);
    EXPECT_EQ(job.context().outputThread, nullptr);
    // the spooler side holds the job lock between pages in direct mode too
    EXPECT_EQ(job.context().lockHeld, 1u);
    // outside pages settings records are still taken in
    ASSERT_EQ(job.settings(job.record("S2", 18).word(DocSettings::kPaperId, 4)), 1);
    job.endDoc();
    EXPECT_EQ(job.context().outputStream, nullptr);
    job.close();

    EXPECT_EQ(job.output(), "0123456789abcdefgh");
    EXPECT_EQ(job.spyLog(), Lines{}); // loaded, never called
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
    EXPECT_EQ(job.reports(), Lines{});
}

// The direct bytes wait in the stream's buffer until the document end: a
// printer that refuses them then is reported as a refused direct write is.
TEST(DirectMode, APrinterThatRefusesTheLastBytesIsReported) {
    for (bool aborted : {false, true}) {
        SCOPED_TRACE(aborted ? "aborted" : "ended");
        WholeJob job;
        job.armAtStart({plat::fault::Kind::SpoolerWrite, plat::fault::Side::Spooler, 1,
                        plat::kErrorAccessDenied});
        ASSERT_TRUE(job.start());
        ASSERT_EQ(job.settings(job.record("S1")), 1);
        ASSERT_EQ(job.startPage(), 1);
        ASSERT_EQ(job.write(Marker(10)), 1);
        ASSERT_EQ(job.write(Bytes("0123456789")), 1);
        ASSERT_EQ(job.endPage(), 1);
        aborted ? job.abort() : job.endDoc();
        job.close();
        EXPECT_EQ(job.output(), "");
        // an aborted job's data is dropped anyway
        EXPECT_EQ(job.reports(), aborted ? Lines{} : Lines{"505"});
        EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
    }
}

// The length of a long printer output and its last bytes.
std::string Sketch(const std::string &output) {
    const size_t tail = std::min<size_t>(output.size(), 12);
    return std::to_string(output.size()) + " bytes ending \"" +
           output.substr(output.size() - tail) + "\"";
}

// A direct write of a whole buffer or more goes to the printer at once; the
// bytes of smaller writes wait in the stream's buffer, and only the document
// end sends them. An aborted job, or one closed without a document end,
// drops them.
TEST(DirectMode, HeldBytesReachThePrinterOnlyAtTheDocumentEnd) {
    enum class End { Document, Abort, AbortThenDocument, Close };
    const std::string sent(4096, 'x');
    const std::string held = "0123456789";
    struct Case {
        const char *name;
        End end;
        std::string printed;
    } cases[] = {
        {"document end", End::Document, sent + held},
        {"abort", End::Abort, sent},
        {"abort, then document end", End::AbortThenDocument, sent},
        {"close without a document end", End::Close, sent},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WholeJob job;
        ASSERT_TRUE(job.start());
        ASSERT_EQ(job.settings(job.record("S1")), 1);
        ASSERT_EQ(job.startPage(), 1);
        ASSERT_EQ(job.write(Marker(static_cast<uint32_t>(sent.size() + held.size()))), 1);
        ASSERT_EQ(job.write(Bytes(sent)), 1);
        ASSERT_EQ(job.write(Bytes(held)), 1);
        ASSERT_EQ(job.endPage(), 1);
        EXPECT_TRUE(job.output() == sent) << Sketch(job.output());
        if (c.end == End::Abort || c.end == End::AbortThenDocument) {
            job.abort();
            EXPECT_EQ(job.context().outputStream, nullptr);
        }
        if (c.end == End::Document || c.end == End::AbortThenDocument)
            job.endDoc();
        job.close();
        EXPECT_TRUE(job.output() == c.printed)
            << "printed " << Sketch(job.output()) << ", expected " << Sketch(c.printed);
        EXPECT_EQ(job.reports(), Lines{});
        EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
    }
}

TEST(DirectMode, AMarkerOnceTheOutputThreadRunsIsPageData) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.page("A"), 1);
    ASSERT_NE(job.context().outputThread, nullptr);
    ASSERT_EQ(job.startPage(), 1);
    uint32_t written = 0;
    std::vector<uint8_t> data = Bytes("B#");
    const std::vector<uint8_t> marker = Marker(4);
    ASSERT_EQ(job.write(marker, &written), 1);
    EXPECT_EQ(written, 16u);
    EXPECT_FALSE(job.context().jobFlags.has(kDirectMode));
    ASSERT_EQ(job.write(Bytes(std::string("B#\0\0\0\0", 6)), &written), 1);
    ASSERT_EQ(job.endPage(), 1);
    job.endDoc();
    job.close();
    const Lines frames = job.frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1], "P:A");
    // the marker's bytes are the start of the second page's data
    const std::string output = job.output();
    EXPECT_NE(output.find(std::string(marker.begin(), marker.end()) + "B#"), std::string::npos);
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
}

TEST(DirectMode, MarkersThatAreNotOneArePageData) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> longer = Marker(4);
    longer.push_back('x');
    std::vector<uint8_t> shorter = Marker(4);
    shorter.pop_back();
    std::vector<uint8_t> unterminated = Marker(4, "KORVAXYZ");
    for (const Case &c : {Case{"OtherText", Marker(4, "KORVB")}, Case{"Longer", longer},
                          Case{"Shorter", shorter}, Case{"TextRunsOn", unterminated}}) {
        SCOPED_TRACE(c.name);
        WholeJob job;
        ASSERT_TRUE(job.start());
        ASSERT_EQ(job.settings(job.record("S1")), 1);
        ASSERT_EQ(job.startPage(), 1);
        uint32_t written = 0;
        ASSERT_EQ(job.write(c.bytes, &written), 1);
        EXPECT_EQ(written, c.bytes.size());
        EXPECT_FALSE(job.context().jobFlags.has(kDirectMode));
        job.abort();
        job.close();
        EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
    }
}

TEST(DirectMode, WithoutAJobControlModuleTheSwitchFails) {
    WholeJob job;
    job.driver().setValue("JobConModule", "missing.so");
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.startPage(), 1);
    uint32_t written = 0;
    EXPECT_EQ(job.write(Marker(4), &written), 0);
    // the loading reports, and the switch once more: one start of the program
    EXPECT_EQ(job.reports(), Lines{"505"});
    EXPECT_EQ(job.countedReports(), (Lines{"505", "505"}));
    job.endPage();
    job.endDoc();
    job.close();
    EXPECT_EQ(job.output(), "");
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Form replay

Record FormReplayRecord(const WholeJob &job) {
    Record record = job.record("S1");
    record.formReplay()
        .dword(DocSettings::kReplayFormValue, 42)
        .word(DocSettings::kPaperId, 9)
        .word(DocSettings::kSecondPaperId, 9);
    return record;
}

TEST(FormReplay, TheFirstPageGoesIntoTheReplayFile) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(FormReplayRecord(job)), 1);
    ASSERT_TRUE(job.context().jobFlags.has(kFormReplay));
    ASSERT_EQ(job.page("A"), 1);
    // the rest of the job's data is taken and dropped
    ASSERT_EQ(job.page("B"), 1);
    job.endDoc();
    job.close();

    EXPECT_EQ(job.output(), "");
    const std::string replay = ReadFile(job.replayPath());
    ASSERT_GE(replay.size(), 4u);
    EXPECT_EQ(jobtest::Frames(replay.substr(4)), (Lines{"O:S1", "P:A", "E"}));
    const Lines calls = job.formLog();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("10 value=42", 0), 0u) << calls[0];
    EXPECT_EQ(calls[1].rfind("20 value=42", 0), 0u) << calls[1];
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
    EXPECT_EQ(job.reports(), Lines{});
}

TEST(FormReplay, AnAbortCancelsTheFormOnceAfterTheThread) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(FormReplayRecord(job)), 1);
    ASSERT_EQ(job.page("A"), 1);
    job.abort();
    EXPECT_EQ(job.context().outputThread, nullptr);
    EXPECT_EQ(job.context().printerHandle, nullptr); // the replay file is closed
    job.close();
    const Lines calls = job.formLog();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("10 ", 0), 0u);
    EXPECT_EQ(calls[1], "9 value=0 path=\"" + job.replayPath() + "\"");
    // the replay file can be opened alone again: nobody holds it
    plat::Handle replay =
        plat::createFile(job.replayPath().c_str(), plat::kGenericRead, plat::kShareNone, nullptr,
                         plat::kOpenExisting, plat::kFileAttributeNormal);
    EXPECT_NE(replay, plat::kInvalidHandle);
    if (replay != plat::kInvalidHandle)
        plat::closeHandle(replay);
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
}

TEST(FormReplay, AFailedJobNeverFinishesTheForm) {
    WholeJob job;
    job.driver().setValue("JobConModule", "missing.so");
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(FormReplayRecord(job)), 1);
    EXPECT_EQ(job.page("A"), 0); // no module: no output thread
    job.endDoc();
    job.close();
    const Lines calls = job.formLog();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].rfind("9 ", 0), 0u) << calls[1];
    EXPECT_EQ(job.reports(), Lines{"505"});
    EXPECT_EQ(job.countedReports(), (Lines{"505", "505"}));
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
}

} // namespace
