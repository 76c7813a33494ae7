// The close removes the page and settings files that an index still lists.
#include "driver_dir.h"
#include "file_bytes.h"
#include "job_fixture.h"
#include "ops_override.h"
#include "records/page_header.h"
#include "spool/spool_file.h"
#include "spool_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kvtest::JobFixture;

using kvtest::IndexEntry;
using kvtest::Signature;
using kvtest::WriteFile;

// A page file whose header names a settings file.
void WritePage(const JobFixture &fixture, const std::string &name, const std::string &settings) {
    // The text behind the header makes the file longer than its header, so the close can read a
    // whole one and find the settings name in it. An empty name means the page has no settings
    // file.
    WriteFile(fixture.dir().file(name),
              kvtest::Bytes(kvtest::SignedPageHeader(settings)) + "page data");
}

// The length is given because the bytes contain zeros; without it the string would end after the
// second byte.
const std::string kRepeatTwice("\x05\x02\x00\x00\x00", 5);
const std::string kEndGroup("\xFF", 1);
const std::string kEndJob("\xFE", 1);

// Files in neither list are not checked, so a row names just those that matter to it.
struct ListedCase {
    const char *name;
    std::string entries;              // behind the signature
    std::vector<std::string> removed; // files of the temp directory that go
    std::vector<std::string> kept;    // files of the temp directory that stay
    bool reported;                    // error 505, once
};

class ListedFiles : public ::testing::TestWithParam<ListedCase> {};

TEST_P(ListedFiles, AreRemovedAtClose) {
    const ListedCase &c = GetParam();
    JobFixture fixture;
    ASSERT_TRUE(fixture.started());
    JobContext &job = fixture.context();
    kvtest::DriverDir driver;
    driver.setValue("DispMsgModule", "msg");
    driver.applyTo(job.settingsInForce);

    // The first and third page share DSPB1.tmp. Removing either page takes the settings file
    // along, even while the other page still names it.
    WritePage(fixture, "DSPA1.tmp", "DSPB1.tmp");
    WritePage(fixture, "DSPA2.tmp", "");
    WritePage(fixture, "DSPA3.tmp", "DSPB1.tmp");
    for (const char *name : {"DSPB1.tmp", "DSPB2.tmp", "DSPC.tmp"})
        WriteFile(fixture.dir().file(name), Signature() + "settings");
    // the job made all of these; DSPF.tmp took a name the job released, and
    // names a settings file of its own
    for (const char *name :
         {"DSPA1.tmp", "DSPA2.tmp", "DSPA3.tmp", "DSPB1.tmp", "DSPB2.tmp", "DSPE0.tmp", "DSPD.tmp"})
        OwnSpoolFile(job, fixture.dir().file(name).c_str());
    WritePage(fixture, "DSPF.tmp", "DSPC.tmp");
    fs::create_directory(fixture.dir().file("sub"));
    // Stands outside the job's own directory level. One row lists it by path, and it has to
    // survive every row.
    WriteFile(fixture.dir().file("sub") + plat::kPathSeparator + "DSPA4.tmp", "elsewhere");

    const std::string index = fixture.dir().file("DSPD.tmp");
    WriteFile(index, Signature() + c.entries);
    // The close receives the index as an open handle together with its name, and afterwards the
    // index file must be gone.
    job.indexFile = plat::createFile(index.c_str(), plat::kGenericRead | plat::kGenericWrite,
                                     plat::kShareNone, nullptr, plat::kOpenExisting, 0);
    ASSERT_NE(job.indexFile, plat::kInvalidHandle);
    std::strcpy(job.indexFileName, index.c_str());

    // Created just before the close, so that the starts counted below belong to it.
    kvtest::ProgramRecorder recorder;
    fixture.close();

    for (const std::string &name : c.removed)
        EXPECT_FALSE(fs::exists(fixture.dir().file(name))) << name;
    for (const std::string &name : c.kept)
        EXPECT_TRUE(fs::exists(fixture.dir().file(name))) << name;
    EXPECT_FALSE(fs::exists(index));
    EXPECT_TRUE(fs::exists(fixture.dir().file("sub") + plat::kPathSeparator + "DSPA4.tmp"));
    const auto &starts = kvtest::ProgramRecorder::starts();
    // An assertion and not an expectation, because starts[0] below must exist. The length check
    // guards the fourth argument, which carries the error code, in the same way.
    ASSERT_EQ(starts.size(), c.reported ? 1u : 0u);
    if (c.reported) {
        ASSERT_GE(starts[0].size(), 4u);
        EXPECT_EQ(starts[0][3], "505");
    }
}

const std::string kSeparator(1, plat::kPathSeparator);

// Entries 0x01 and 0x06 name pages, whose settings files go with them, and 0xFC names a settings
// file directly; an empty name is passed over without a report. After an unknown entry or a
// refused name the walk goes on to later entries, and two unknown bytes still make one report. The
// last row builds its final entry by hand, without a terminating zero, so DSPA1.tmp stays. Its
// literal is split in two because the D would otherwise be read as another hex digit of the
// escape.
INSTANTIATE_TEST_SUITE_P(
    JobClose, ListedFiles,
    ::testing::Values(
        ListedCase{"EveryKindOfEntry",
                   IndexEntry(0x01, "DSPA1.tmp") + IndexEntry(0x01, "") +
                       IndexEntry(0x06, "DSPA2.tmp") + kRepeatTwice + kEndGroup +
                       IndexEntry(0xFC, "DSPB2.tmp") + IndexEntry(0x01, "DSPE0.tmp") +
                       IndexEntry(0x01, "DSPF.tmp") + IndexEntry(0xFC, "DSPC.tmp") + kEndJob,
                   {"DSPA1.tmp", "DSPB1.tmp", "DSPA2.tmp", "DSPB2.tmp"},
                   {"DSPA3.tmp", "DSPC.tmp", "DSPF.tmp"},
                   false},
        ListedCase{"SignatureOnly", "", {}, {"DSPA1.tmp", "DSPB1.tmp"}, false},
        ListedCase{"UnknownEntryIsReportedOnceAndTheWalkGoesOn",
                   std::string("\x42\x43", 2) + IndexEntry(0x01, "DSPA3.tmp") + kEndGroup,
                   {"DSPA3.tmp", "DSPB1.tmp"},
                   {"DSPA1.tmp", "DSPA2.tmp"},
                   true},
        ListedCase{"NameWithADirectoryIsRefused",
                   IndexEntry(0x01, "sub" + kSeparator + "DSPA4.tmp") + IndexEntry(0xFC, "..") +
                       IndexEntry(0x01, "DSPA2.tmp"),
                   {"DSPA2.tmp"},
                   {"DSPA1.tmp"},
                   true},
        ListedCase{"NameRunningPastTheEnd",
                   IndexEntry(0x01, "DSPA2.tmp") + std::string("\x01"
                                                               "DSPA1.tmp"),
                   {"DSPA2.tmp"},
                   {"DSPA1.tmp", "DSPB1.tmp"},
                   true}),
    [](const ::testing::TestParamInfo<ListedCase> &info) { return info.param.name; });

// A page file shorter than its header still goes; the missing header is a failure.
TEST(JobClose, APageFileWithoutAWholeHeaderIsRemovedAndReported) {
    JobFixture fixture;
    ASSERT_TRUE(fixture.started());
    JobContext &job = fixture.context();
    kvtest::DriverDir driver;
    driver.setValue("DispMsgModule", "msg");
    driver.applyTo(job.settingsInForce);
    // The signature and five letters are less than a header, so no settings name can be read from
    // this page.
    WriteFile(fixture.dir().file("DSPA1.tmp"), Signature() + "short");
    // Page and index are both registered, otherwise the close would leave the page in place and
    // the directory would not end up empty.
    OwnSpoolFile(fixture.context(), fixture.dir().file("DSPA1.tmp").c_str());
    const std::string index = fixture.dir().file("DSPD.tmp");
    WriteFile(index, Signature() + IndexEntry(0x01, "DSPA1.tmp"));
    OwnSpoolFile(job, index.c_str());
    job.indexFile = plat::createFile(index.c_str(), plat::kGenericRead, plat::kShareNone, nullptr,
                                     plat::kOpenExisting, 0);
    std::strcpy(job.indexFileName, index.c_str());
    kvtest::ProgramRecorder recorder;
    fixture.close();
    EXPECT_TRUE(fixture.files().empty());
    // One report for the missing header; removing the page and the index adds none.
    EXPECT_EQ(kvtest::ProgramRecorder::starts().size(), 1u);
}

} // namespace
