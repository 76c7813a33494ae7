// Page output details: the settings block as the module gets it, the overlay
// values written into the page file, and the sheet halves.
#include "output_job.h"
#include "settings_block.h"

#include "output/page_output.h"
#include "records/doc_settings.h"
#include "records/page_header.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

using kvtest::Index;
using kvtest::Lines;
using kvtest::OutputJob;
using kvtest::PageContent;

TEST(PageOutput, PrepareModuleSettings) {
    struct Case {
        uint32_t flags;
        uint16_t copies;
        uint8_t x701;
    } cases[] = {
        {0, 3, 0x05},        {kSystemCopies, 1, 0x05}, {kFormReplay, 1, 0x05},
        {kDuplex, 3, 0x05},  {kReverseOrder, 3, 0x05}, {kDuplex | kReverseOrder, 3, 0x04},
        {kBooklet, 3, 0x04},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.flags);
        JobContext job{};
        job.jobFlags.set(k.flags & kFormReplay);
        job.outputSwitches.systemCopies = (k.flags & kSystemCopies) != 0;
        job.outputSwitches.reverse = (k.flags & kReverseOrder) != 0;
        OutputSettings taken{};
        taken.duplex = (k.flags & kDuplex) != 0;
        taken.booklet = (k.flags & kBooklet) != 0;
        kvtest::SettingsBlock block;
        block.copies(3).byte(DocSettings::kExtraFlags, 0x05);
        PrepareModuleSettings(job, taken, block.data());
        EXPECT_EQ(DocSettings(block.data()).copyCount(), k.copies);
        EXPECT_EQ(block.data()[DocSettings::kExtraFlags], k.x701);
    }
}

// The job's overlay values go into the page file itself, unless the overlay
// belongs to the first page only and the page has it switched off.
TEST(PageOutput, OverlayValuesArePatchedIntoThePageFile) {
    struct Case {
        bool firstPageOnly;
        uint32_t pageSwitch;
        bool patched;
    } cases[] = {{false, 0, true}, {true, 0, false}, {true, 1, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.firstPageOnly) + " " + std::to_string(k.pageSwitch));
        OutputJob job;
        JobContext &c = job.context();
        c.jobFlags.set(kKeepFilesMode);
        if (k.firstPageOnly)
            c.jobFlags.set(kFirstPageOnly);
        c.firstOverlaySwitch = 9;
        std::memset(c.firstOverlayBlock, 0xAB, sizeof c.firstOverlayBlock);
        auto a = job.page(job.settings("S1"), {0, k.pageSwitch, "the page"});
        const std::string before = job.read(a);
        job.append(Index().page(a).endGroup().endJob());
        job.run();

        const std::string after = job.read(a);
        ASSERT_EQ(after.size(), before.size());
        PageHeader header;
        std::memcpy(&header, after.data(), sizeof header);
        EXPECT_EQ(header.overlaySwitch, k.patched ? 9u : k.pageSwitch);
        EXPECT_EQ(header.overlayBlock[0], k.patched ? 0xAB : 0);
        EXPECT_EQ(header.overlayBlock[kOverlayBlockSize - 1], k.patched ? 0xAB : 0);
        // nothing else in the file changes
        EXPECT_EQ(after.substr(offsetof(PageHeader, settingsFileName)),
                  before.substr(offsetof(PageHeader, settingsFileName)));
    }
}

// The header's overlay fields are written back only where the patch changed
// them; a header that cannot be read or written back stops the job with a
// 503, as a mapping of it that failed would.
TEST(PageOutput, AHeaderThatCannotBeReadOrWrittenBackStopsTheJob) {
    struct Case {
        const char *name;
        plat::fault::Kind kind;
        uint32_t overlaySwitch; // the job's; the page holds 0
        bool stops;
    } cases[] = {{"read fails", plat::fault::Kind::FileRead, 0, true},
                 {"write-back fails", plat::fault::Kind::FileWrite, 9, true},
                 {"nothing to write back", plat::fault::Kind::FileWrite, 0, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        OutputJob job;
        JobContext &c = job.context();
        c.firstOverlaySwitch = k.overlaySwitch;
        auto a = job.page(job.settings("S1"));
        job.append(Index().page(a).endGroup().endJob());
        plat::fault::arm({k.kind, plat::fault::Side::Output, 1, plat::kErrorWriteFault});
        job.run();

        EXPECT_EQ(c.jobFlags.has(kJobFailed), k.stops);
        EXPECT_EQ(job.reports(),
                  k.stops ? std::vector<std::string>{"503"} : std::vector<std::string>{});
        EXPECT_EQ(job.calls(4), k.stops ? 0u : 1u);
        EXPECT_EQ(plat::fault::failures(), k.stops ? 1u : 0u);
    }
}

// Sheet halves: the first half of the group's page entries (blanks counted,
// skipped pages not) reaches the module with bit 0x2 of the third flag word,
// the others without; the word's other bits stay.
TEST(PageOutput, SheetHalvesMarkTheFirstHalf) {
    OutputJob job;
    JobContext &c = job.context();
    c.jobFlags2.set(kSheetHalvesExchanged);
    c.bannerParameters.thirdFlags = kBannerHeaderBit;
    auto s1 = job.settings("S1");
    auto p1 = job.page(s1), p2 = job.page(s1), p3 = job.page(s1), off = job.page(s1);
    job.append(Index().page(p1).skipped(off).page(p2).blank().page(p3).endGroup().endJob());
    job.run();

    auto print = [](const std::string &page, int flags) {
        std::string line = "4 session=1 page=" + (page.empty() ? "null" : page) +
                           " last=1 zero=0 job=7 flags=" + std::to_string(flags) + " copy=1";
        return page.empty() ? line : line + " exists=1";
    };
    Lines log = job.log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[1], print(p1, 3));
    EXPECT_EQ(log[2], print(p2, 3));
    EXPECT_EQ(log[3], print("", 1));
    EXPECT_EQ(log[4], print(p3, 1));
    EXPECT_FALSE(c.jobFlags.has(kJobFailed));
}

// In form replay the stream writes into the replay file, and the replay is
// finished (its file closed and handed on) after a normal end only.
TEST(PageOutput, FormReplayFinishesOnTheNormalPathOnly) {
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort);
        OutputJob job;
        JobContext &c = job.context();
        c.jobFlags.set(kFormReplay);
        // a form kind that the finish does not hand to the form module
        c.settingsInForce[DocSettings::kFormKind] = 1;
        const std::string replay = job.path("replay.prn");
        plat::Handle file =
            plat::createFile(replay.c_str(), plat::kGenericWrite, plat::kShareNone, nullptr,
                             plat::kCreateAlways, plat::kFileAttributeNormal);
        ASSERT_NE(file, plat::kInvalidHandle);
        c.printerHandle = file;
        auto a = job.page(job.settings("S1"));
        job.append(Index().page(a).endGroup().endJob());
        if (abort)
            job.onPage(
                [](uint32_t, void *context) {
                    static_cast<JobContext *>(context)->jobFlags.set(kJobFailed);
                },
                &c);
        job.run();

        EXPECT_EQ(c.printerHandle, abort ? file : nullptr);
        if (abort)
            plat::closeHandle(file);
        EXPECT_EQ(job.printer().output(), "");
        EXPECT_TRUE(kvtest::EndsWith(job.read("replay.prn"), kvtest::JobFooter()));
    }
}

} // namespace
