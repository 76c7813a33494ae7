// The record of a settings file is kept before any page can name the file.
// When it cannot be kept, the job fails at once with one report: no page
// names the file, and none prints with switches that are not its own.
#include "whole_job.h"

#include "records/page_header.h"
#include "spool/output_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using jobtest::Lines;
using jobtest::Record;
using jobtest::WholeJob;
using plat::fault::Kind;
using plat::fault::Side;

// Settings records, each followed by a page of its own ("A" after S1, "B"
// after S2, ...). The system makes two copies, so the output thread keeps
// every record until the job's end: the ninth record is the one that makes
// the job's table of records grow.
constexpr uint32_t kRecords = 9;

Record SettingsRecord(const WholeJob &job, uint32_t n) {
    if (n == 1)
        return job.record("S1").systemCopies(2);
    // a changed paper: each record a section of its own
    return job.record(std::string("S").append(std::to_string(n)), 18)
        .word(DocSettings::kPaperId, static_cast<uint16_t>(n + 2));
}

std::string PageLabel(uint32_t n) {
    return std::string(1, static_cast<char>('A' + n - 1));
}

std::string TemplateSettingsName(JobContext &job) {
    const auto &header = *reinterpret_cast<const PageHeader *>(job.pageHeaderTemplate);
    const char *name = header.settingsFileName;
    return std::string(name, std::find(name, name + sizeof header.settingsFileName, '\0'));
}

// The spooler side's block allocations from the job's start up to the end of
// settings record n, in a run without faults: the last of them is the growth
// of the table of records, which the record of a new settings file is the
// last thing of its write to need.
uint32_t AllocationsThrough(uint32_t n, bool keepFiles) {
    WholeJob job;
    if (keepFiles)
        job.keepFiles();
    if (!job.start())
        return 0;
    uint32_t count = 0;
    for (uint32_t i = 1; i <= kRecords; ++i) {
        EXPECT_EQ(job.settings(SettingsRecord(job, i)), 1);
        if (i == n)
            count = plat::fault::calls(Kind::Alloc, Side::Spooler);
        EXPECT_EQ(job.page(PageLabel(i)), 1);
    }
    job.endDoc();
    job.close();
    EXPECT_EQ(job.reports(), Lines{});
    return count;
}

struct Case {
    const char *name;
    uint32_t failed; // the settings record whose record cannot be kept
    // Deleting a file keeps it: a page that named the failed one would find
    // it and print.
    bool keepFiles;
};

TEST(SettingsRecord, ARecordThatCannotBeKeptFailsTheJobBeforeAPageNamesItsFile) {
    const Case cases[] = {
        {"first settings", 1, false},
        {"first settings, files kept", 1, true},
        {"ninth settings, pages printing", kRecords, false},
        {"ninth settings, pages printing, files kept", kRecords, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t nth = AllocationsThrough(c.failed, c.keepFiles);
        ASSERT_NE(nth, 0u);
        WholeJob job;
        if (c.keepFiles)
            job.keepFiles();
        job.armAtStart({Kind::Alloc, Side::Spooler, nth, plat::kErrorNotEnoughMemory});
        ASSERT_TRUE(job.start());
        for (uint32_t i = 1; i <= kRecords; ++i) {
            const int taken = job.settings(SettingsRecord(job, i));
            if (i == c.failed) {
                EXPECT_EQ(taken, 0);
                EXPECT_EQ(plat::fault::failures(), 1u);
                // failed before the next page: no page names the file
                EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
                EXPECT_EQ(job.context().settingsFilePath[0], '\0');
                // nothing, or an earlier file that pages named already
                const std::string named = TemplateSettingsName(job.context());
                OutputSettings record{};
                EXPECT_TRUE(named.empty() ||
                            (LookUpOutputSettings(job.context(), named.c_str(), record) &&
                             std::filesystem::exists(job.fixture().dir().file(named))))
                    << "the page-header template names " << named;
            }
            // the spooler goes on; the failed job drops what follows
            EXPECT_EQ(job.page(PageLabel(i)), 1);
        }
        job.endDoc();
        job.close();

        EXPECT_EQ(job.reports(), Lines{"503"});
        const Lines frames = job.frames();
        for (uint32_t i = c.failed; i <= kRecords; ++i) {
            const std::string page = std::string("P:").append(PageLabel(i));
            EXPECT_EQ(std::count(frames.begin(), frames.end(), page), 0)
                << page << " printed after its settings failed";
        }
        if (!c.keepFiles) {
            EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
        }
    }
}

} // namespace
