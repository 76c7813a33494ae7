// The job start's preparation: the temp directory and the once-a-day clean-up.
#include "fault.h"
#include "job_fixture.h"
#include "ops_override.h"
#include "records/page_header.h"

#include "unprivileged.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kvtest::JobFixture;
using kvtest::RegistryRoot;

// Starts jobs on prepared directories and registry values and checks two decisions of the start:
// which directory becomes tempDir, and whether stale spool files are erased. Plant puts down a
// file with a chosen signature and age, StartWithSubmission runs one start and close with a chosen
// submission time, and the clean-up tests then look at the files left and the date stored under
// this value name. Registry values, the printer's job record and planted files have to be in place
// before the start, so each fixture is made with Start::Later.
constexpr char kLastEraseTime[] = "LastEraseTime";

// A file in the job's temp directory, signed or not, last written some hours ago.
void Plant(const JobFixture &fixture, const std::string &name, bool signedFile, int hoursAgo) {
    const std::string path = fixture.dir().file(name);
    {
        std::ofstream out(path, std::ios::binary);
        if (signedFile)
            out.write(reinterpret_cast<const char *>(kSpoolFileSignature), kSpoolSignatureSize);
        out << "page data";
    }
    // The block above closes the stream first, since a flush after this point would set the write
    // time back to now. The age counts from the real clock, not from the submission times used
    // below.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
}

bool Exists(const JobFixture &fixture, const std::string &name) {
    return fs::exists(fixture.dir().file(name));
}

std::string Bytes(const plat::SystemTime &time) {
    return std::string(reinterpret_cast<const char *>(&time), sizeof time);
}

// An ASSERT in a void helper leaves only the helper, so after a failed start the calling test
// still runs its own checks.
void StartWithSubmission(JobFixture &fixture, const plat::SystemTime &submitted) {
    kvtest::HostPrinter::Job record;
    record.submitted = submitted;
    fixture.printer().setJob(record);
    ASSERT_NE(fixture.start(), nullptr);
    fixture.close();
}

enum class Stored { Absent, Short, Time };

struct DateCase {
    const char *name;
    Stored stored;
    plat::SystemTime storedTime;
    plat::SystemTime submitted;
    bool cleans;
    // Can be true without cleaning: a missing, short or future value is replaced by the submission
    // time while the files stay.
    bool rewrites; // "LastEraseTime" then holds the submission time
};

class CleanupDateRule : public ::testing::TestWithParam<DateCase> {};

TEST_P(CleanupDateRule, CleansOnlyForTheFirstJobOfALaterDate) {
    const DateCase &c = GetParam();
    JobFixture fixture(JobFixture::Start::Later);
    RegistryRoot &registry = fixture.registry();
    const std::string key = registry.driverKey();
    if (c.stored == Stored::Time)
        registry.setBinary(key, kLastEraseTime, &c.storedTime, sizeof c.storedTime);
    // Stores only the first 8 bytes of a time. In the one case that uses this the date equals the
    // submission's, so the expected rewrite shows that the value is turned down for its length and
    // not for its date.
    if (c.stored == Stored::Short)
        registry.setBinary(key, kLastEraseTime, &c.storedTime, 8);
    Plant(fixture, "DSPA1.tmp", true, 25);  // stale
    Plant(fixture, "DSPA2.tmp", true, 23);  // not a day old
    Plant(fixture, "DSPA3.tmp", false, 25); // not ours
    Plant(fixture, "XYZA4.tmp", true, 25);  // another prefix

    StartWithSubmission(fixture, c.submitted);

    // DSPA1.tmp is the only planted file that is signed, named with DSP and over a day old, so it
    // alone depends on the date rule. The other three each miss one of those conditions.
    EXPECT_EQ(Exists(fixture, "DSPA1.tmp"), !c.cleans);
    EXPECT_TRUE(Exists(fixture, "DSPA2.tmp"));
    EXPECT_TRUE(Exists(fixture, "DSPA3.tmp"));
    EXPECT_TRUE(Exists(fixture, "XYZA4.tmp"));
    uint32_t type = 0;
    std::string bytes;
    ASSERT_EQ(registry.query(key, kLastEraseTime, &type, &bytes), 0);
    EXPECT_EQ(type, plat::kRegBinary);
    EXPECT_EQ(bytes, Bytes(c.rewrites ? c.submitted : c.storedTime));
}

// Members follow the Windows SYSTEMTIME order of year, month, day of week, day, hour, minute,
// second, millisecond: this is Tuesday 5 March 2024, 23:00.
constexpr plat::SystemTime kMarch5Late{2024, 3, 2, 5, 23, 0, 0, 0};

// The dates are picked to catch a wrong comparison. From 4 March 23:59:59.999 to 5 March 23:00 is
// less than 24 hours, so the date decides and not elapsed time. 29 February against 1 March fails
// if the day is compared before the month, and 31 December 2023 against 1 January 2024 if the
// month is compared before the year. SameDateLaterTimeDoesNothing stores day of week 6 against 2,
// which must not count. A stored 2025 is pulled back, as otherwise no job would clean until that
// date had passed.
INSTANTIATE_TEST_SUITE_P(
    JobStart, CleanupDateRule,
    ::testing::Values(
        DateCase{"MissingValueIsCreated", Stored::Absent, {}, kMarch5Late, false, true},
        DateCase{"ShortValueCountsAsMissing", Stored::Short, kMarch5Late, kMarch5Late, false, true},
        DateCase{"EarlierDayCleans",
                 Stored::Time,
                 {2024, 3, 1, 4, 23, 59, 59, 999},
                 kMarch5Late,
                 true,
                 true},
        DateCase{"EarlierMonthWithLaterDayCleans",
                 Stored::Time,
                 {2024, 2, 4, 29, 0, 0, 0, 0},
                 {2024, 3, 5, 1, 0, 0, 0, 0},
                 true,
                 true},
        DateCase{"EarlierYearWithLaterMonthCleans",
                 Stored::Time,
                 {2023, 12, 0, 31, 0, 0, 0, 0},
                 {2024, 1, 1, 1, 0, 0, 0, 0},
                 true,
                 true},
        DateCase{"SameDateLaterTimeDoesNothing",
                 Stored::Time,
                 {2024, 3, 6, 5, 1, 0, 0, 0},
                 kMarch5Late,
                 false,
                 false},
        DateCase{"FutureDateIsPulledBackWithoutCleaning",
                 Stored::Time,
                 {2025, 1, 3, 1, 0, 0, 0, 0},
                 kMarch5Late,
                 false,
                 true}),
    [](const ::testing::TestParamInfo<DateCase> &info) { return info.param.name; });

TEST(JobStart, TheFirstJobOfEachDateCleansOnce) {
    JobFixture fixture(JobFixture::Start::Later);
    const plat::SystemTime march5{2024, 3, 2, 5, 8, 0, 0, 0};
    const plat::SystemTime march6{2024, 3, 3, 6, 8, 0, 0, 0};

    Plant(fixture, "DSP1.tmp", true, 48);
    StartWithSubmission(fixture, march5); // the value is created: no clean-up yet
    EXPECT_TRUE(Exists(fixture, "DSP1.tmp"));
    StartWithSubmission(fixture, march5);
    EXPECT_TRUE(Exists(fixture, "DSP1.tmp"));
    StartWithSubmission(fixture, march6);
    EXPECT_FALSE(Exists(fixture, "DSP1.tmp"));
    // Stale at 48 hours but planted after this date's clean-up; it stays because the second job of
    // 6 March does not clean again.
    Plant(fixture, "DSP2.tmp", true, 48);
    StartWithSubmission(fixture, march6);
    EXPECT_TRUE(Exists(fixture, "DSP2.tmp"));
}

// The clean-up runs before the diagnostic modes are read.
TEST(JobStart, KeepFilesModeDoesNotProtectStaleFiles) {
    JobFixture fixture(JobFixture::Start::Later);
    fixture.registry().setDword(RegistryRoot::captureKey(), "KVCLUE", 2);
    const plat::SystemTime earlier{2024, 3, 1, 4, 8, 0, 0, 0};
    fixture.registry().setBinary(fixture.registry().driverKey(), kLastEraseTime, &earlier,
                                 sizeof earlier);
    Plant(fixture, "DSP1.tmp", true, 48);
    StartWithSubmission(fixture, kMarch5Late);
    EXPECT_FALSE(Exists(fixture, "DSP1.tmp"));
}

#ifndef _WIN32
// A driver key the spooler may read but not write opens for no clean-up: the
// date could not be kept, so cleaning would happen for every job.
TEST(JobStart, ADriverKeyTheCallerCannotWriteCleansNothing) {
    JobFixture fixture(JobFixture::Start::Later);
    const plat::SystemTime earlier{2024, 3, 1, 4, 8, 0, 0, 0};
    fixture.registry().setBinary(fixture.registry().driverKey(), kLastEraseTime, &earlier,
                                 sizeof earlier);
    Plant(fixture, "DSP1.tmp", true, 48);
    // Opened up because the job runs unprivileged and still has to reach the registry files and
    // the temp directory. The key's own directory is made read-only afterwards, once the old date
    // is stored in it.
    kvtest::OpenToEveryone(fixture.registry().directory());
    kvtest::OpenToEveryone(fixture.dir().path());
    const std::string keyDirectory = fixture.registry().directory() +
                                     "/HKEY_LOCAL_MACHINE/SOFTWARE/KORVA/PRINTER/" +
                                     fixture.registry().driverName();
    kvtest::MakeReadOnly(keyDirectory);
    std::string failures = kvtest::RunUnprivileged([&]() -> std::string {
        kvtest::HostPrinter::Job record;
        record.submitted = kMarch5Late;
        fixture.printer().setJob(record);
        if (!fixture.start())
            return "the job did not start";
        fixture.close();
        return "";
    });
    kvtest::OpenToEveryone(keyDirectory);
    EXPECT_EQ(failures, "");
    EXPECT_TRUE(Exists(fixture, "DSP1.tmp"));
    uint32_t type = 0;
    std::string bytes;
    ASSERT_EQ(
        fixture.registry().query(fixture.registry().driverKey(), kLastEraseTime, &type, &bytes), 0);
    EXPECT_EQ(bytes, Bytes(earlier));
}
#endif

// "TempFilePath" names the directory; one trailing separator is dropped.
struct TempPathCase {
    const char *name;
    const char *suffix; // after the test's directory
    const char *kept;   // what of it the job keeps
};

class TempFilePath : public ::testing::TestWithParam<TempPathCase> {};

TEST_P(TempFilePath, NamesTheJobsDirectory) {
    const TempPathCase &c = GetParam();
    JobFixture fixture(JobFixture::Start::Later);
    // The table writes separators as '/'; turning them into the platform's own lets the same cases
    // run on Windows.
    auto expand = [](const char *text) {
        std::string s(text);
        for (char &ch : s)
            if (ch == '/')
                ch = plat::kPathSeparator;
        return s;
    };
    fixture.registry().setString(fixture.registry().driverKey(), "TempFilePath",
                                 fixture.dir().path() + expand(c.suffix));
    ASSERT_NE(fixture.start(), nullptr);
    EXPECT_EQ(std::string(fixture.context().tempDir), fixture.dir().path() + expand(c.kept));
}

INSTANTIATE_TEST_SUITE_P(JobStart, TempFilePath,
                         ::testing::Values(TempPathCase{"AsStored", "", ""},
                                           TempPathCase{"TrailingSeparator", "/", ""},
                                           TempPathCase{"TwoTrailingSeparators", "//", "/"}),
                         [](const ::testing::TestParamInfo<TempPathCase> &info) {
                             return info.param.name;
                         });

std::string WithoutTrailingSeparator(std::string path) {
    if (path.size() > 1 && path.back() == plat::kPathSeparator)
        path.pop_back();
    return path;
}

TEST(JobStart, WithoutTempFilePathTheSystemTempPathIsTaken) {
    JobFixture fixture(JobFixture::Start::Later);
    fixture.registry().deleteValue(fixture.registry().driverKey(), "TempFilePath");
    char temp[plat::kMaxPath] = {};
    // The Windows call returns its path with a trailing separator, which the job drops, so the
    // expectation below drops one too.
    ASSERT_GT(plat::getTempPath(sizeof temp, temp), 0u);
    ASSERT_NE(fixture.start(), nullptr);
    EXPECT_EQ(std::string(fixture.context().tempDir), WithoutTrailingSeparator(temp));
}

// A system place whose own directory another user holds is refused in the
// job start's provisional choice and again in the selection: the job goes to
// the next place, and the refusal is shown once, naming the directory.
TEST(JobStart, ARefusedOwnDirectoryIsShownOnceAndTheNextPlaceTaken) {
    struct Shown {
        std::string windows;
        std::vector<std::string> boxes;
    };
    kvtest::TempDir windows;
    JobFixture fixture(JobFixture::Start::Later);
    fixture.registry().deleteValue(fixture.registry().driverKey(), "TempFilePath");
    kvtest::Double<Shown> places(Shown{windows.path(), {}});
    places.table().getTempPath = [](uint32_t size, char *out) -> uint32_t {
        const char refused[] = "/shared/kvspool-0";
        if (size > sizeof refused)
            std::memcpy(out, refused, sizeof refused);
        plat::setLastError(plat::kErrorAccessDenied);
        return 0;
    };
    places.table().getWindowsDirectory = [](char *out, uint32_t size) -> uint32_t {
        const std::string &dir = kvtest::DoubleState<Shown>().windows;
        if (size <= dir.size())
            return static_cast<uint32_t>(dir.size() + 1);
        std::memcpy(out, dir.c_str(), dir.size() + 1);
        return static_cast<uint32_t>(dir.size());
    };
    places.table().messageBox = [](const char *text, const char *caption) {
        kvtest::DoubleState<Shown>().boxes.push_back(std::string(caption) + "|" + text);
    };
    places.install();
    ASSERT_NE(fixture.start(), nullptr);
    EXPECT_EQ(std::string(fixture.context().tempDir), windows.path());
    ASSERT_EQ(places.state().boxes.size(), 1u);
    EXPECT_EQ(places.state().boxes[0].rfind("KORVA|", 0), 0u);
    EXPECT_NE(places.state().boxes[0].find("\"/shared/kvspool-0\""), std::string::npos)
        << places.state().boxes[0];
    fixture.close();
    EXPECT_TRUE(fs::is_empty(windows.path()));
}

// No place takes a temp file: the Windows directory stays, untested.
TEST(JobStart, WhenNoPlaceTakesTempFilesTheWindowsDirectoryIsKept) {
    JobFixture fixture(JobFixture::Start::Later);
    char windows[plat::kMaxPath] = {};
    ASSERT_GT(plat::getWindowsDirectory(windows, sizeof windows), 0u);
    // TempName fails on each call, so no candidate directory passes. The start still succeeds and
    // shows no message box, unlike a start for which the Windows directory cannot be found either.
    plat::fault::Scope seam(plat::fault::Rule{plat::fault::Kind::TempName, plat::fault::Side::Any,
                                              plat::fault::kEveryCall, plat::kErrorAccessDenied});
    ASSERT_NE(fixture.start(), nullptr);
    EXPECT_EQ(std::string(fixture.context().tempDir), windows);
    EXPECT_EQ(plat::fault::calls(plat::fault::Kind::MessageBox), 0u);
    fixture.close();
}

// An unreadable driver key skips the clean-up; the job starts all the same.
TEST(JobStart, UnreadableDriverKeySkipsTheCleanup) {
    JobFixture fixture(JobFixture::Start::Later);
    const plat::SystemTime earlier{2024, 3, 1, 4, 8, 0, 0, 0};
    fixture.registry().setBinary(fixture.registry().driverKey(), kLastEraseTime, &earlier,
                                 sizeof earlier);
    Plant(fixture, "DSP1.tmp", true, 48);
    kvtest::HostPrinter::Job record;
    record.submitted = kMarch5Late;
    fixture.printer().setJob(record);
    {
        // the second key opened is the driver key for the date rule (after the
        // temp directory selection read "TempFilePath" from it)
        plat::fault::Scope seam(plat::fault::Rule{
            plat::fault::Kind::RegistryOpen, plat::fault::Side::Any, 2, plat::kErrorAccessDenied});
        ASSERT_NE(fixture.start(), nullptr);
        // That the directory still comes from TempFilePath shows that the first open succeeded and
        // the fault met a later one.
        EXPECT_EQ(std::string(fixture.context().tempDir), fixture.dir().path());
        fixture.close();
    }
    EXPECT_TRUE(Exists(fixture, "DSP1.tmp"));
    std::string bytes;
    uint32_t type = 0;
    ASSERT_EQ(
        fixture.registry().query(fixture.registry().driverKey(), kLastEraseTime, &type, &bytes), 0);
    // The old date has to stay, so that the next job able to open the key still cleans.
    EXPECT_EQ(bytes, Bytes(earlier));
}

} // namespace
