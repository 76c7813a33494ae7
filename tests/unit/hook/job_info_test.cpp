// Job information from the spooler's printer and job records and from the
// system.
#include "bare_job.h"
#include "fault.h"
#include "hook/job_info.h"
#include "host_printer.h"
#include "ops_override.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using kvtest::HostPrinter;
using kvtest::utf16;
using kvtest::wide;

// The ANSI form of a UTF-8 text, by the platform's own converter.
std::string Ansi(const std::string &utf8) {
    // Kept in a variable so that the text outlives the conversion that reads it.
    std::u16string text = utf16(utf8);
    char out[2048] = {};
    // A length of -1 converts up to and including the terminating zero, so even an empty text
    // gives a positive count and 0 means failure. Expected values pass through the same code page
    // as the tested ones, which keeps the tests independent of the host's setting.
    int n = plat::wideToAnsi(wide(text), -1, out, sizeof out);
    return n > 0 ? std::string(out) : std::string();
}

bool SameTime(const plat::SystemTime &a, const plat::SystemTime &b) {
    // Compares the bytes, so weekday and milliseconds have to match as well.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A job context on a host printer, as the start has it when it gathers.
struct Gathered {
    // The job only borrows the printer's handle. Each test declares the HostPrinter first, so the
    // job goes before it. The number 42 is what the spooler must be asked for.
    explicit Gathered(HostPrinter &printer) {
        job->printerHandle = printer.handle();
        job->jobId = 42;
    }
    JobContext &operator*() { return *job; }
    JobContext *operator->() { return job.get(); }
    kvtest::BareJob job{"", kvtest::BareJob::Lock::Made};
};

TEST(GatherJobInfo, TakesTheTextsAndNumbersOfBothRecords) {
    HostPrinter printer;
    // The texts contain characters outside ASCII to show that they are converted. The printer name
    // differs from the one in the job record below, which reveals the record each field was taken
    // from.
    printer.setPrinter("Drücker 1", "Treiber €", "im Flur");
    HostPrinter::Job record;
    record.printerName = "Drücker 1 (Auftrag)";
    record.userName = "Jörg";
    record.document = "Brief an Ämter.txt";
    // The last second of a year, so a zone ahead of UTC moves the local time into the next day,
    // month and year.
    record.submitted = {2023, 12, 0, 31, 23, 59, 58, 999};
    record.priority = 7;
    record.totalPages = 12;
    printer.setJob(record);

    Gathered job(printer);
    GatherJobInfo(*job);
    const BannerParameters &banner = job->bannerParameters;

    EXPECT_EQ(printer.lastJobId(), 42u);
    EXPECT_EQ(std::string(job->printerName), Ansi("Drücker 1"));
    EXPECT_EQ(std::string(job->driverKey), "SOFTWARE\\KORVA\\PRINTER\\" + Ansi("Treiber €"));
    EXPECT_EQ(std::string(banner.driverName), Ansi("Treiber €"));
    EXPECT_EQ(std::string(banner.printerComment), Ansi("im Flur"));
    EXPECT_EQ(std::string(banner.printerName), Ansi("Drücker 1 (Auftrag)"));
    EXPECT_EQ(std::string(banner.userName), Ansi("Jörg"));
    EXPECT_EQ(std::string(banner.documentName), Ansi("Brief an Ämter.txt"));
    EXPECT_EQ(banner.priority, 7u);
    EXPECT_EQ(banner.totalPages, 12u);
    EXPECT_EQ(banner.copyCounter, 1u);
    // The job keeps the submission time as the spooler gave it, while the banner gets it converted
    // to local time.
    EXPECT_TRUE(SameTime(job->submittedTime, record.submitted));
    plat::SystemTime local{};
    ASSERT_NE(plat::utcToLocalTime(&record.submitted, &local), 0);
    EXPECT_TRUE(SameTime(banner.localSubmitted, local));
    // The computer's name depends on the host, so only the two leading backslashes and the
    // presence of something behind them are checked.
    EXPECT_EQ(std::string(banner.machineName, 2), "\\\\");
    EXPECT_GT(std::strlen(banner.machineName), 2u);
    EXPECT_EQ(std::string(banner.systemVersion).rfind("Windows", 0), 0u) << banner.systemVersion;
}

TEST(GatherJobInfo, MissingTextsLeaveTheirFieldsEmpty) {
    HostPrinter printer;
    printer.setPrinter(nullptr, nullptr, nullptr);
    HostPrinter::Job record;
    // Null pointers stand for texts the spooler did not supply. They must give empty fields, while
    // the driver key keeps its fixed prefix.
    record.printerName = record.userName = record.document = nullptr;
    printer.setJob(record);
    Gathered job(printer);
    GatherJobInfo(*job);
    const BannerParameters &banner = job->bannerParameters;
    EXPECT_STREQ(job->printerName, "");
    EXPECT_STREQ(job->driverKey, "SOFTWARE\\KORVA\\PRINTER\\");
    for (const char *field : {banner.driverName, banner.printerComment, banner.printerName,
                              banner.userName, banner.documentName})
        EXPECT_STREQ(field, "");
}

TEST(GatherJobInfo, LongTextsAreCutToTheirFields) {
    HostPrinter printer;
    const std::string driver(300, 'd');
    printer.setPrinter("p", driver.c_str(), "c");
    HostPrinter::Job record;
    const std::string document(400, 'x');
    record.document = document.c_str();
    printer.setJob(record);
    Gathered job(printer);
    GatherJobInfo(*job);
    // The key holds 259 characters and a terminator. Its prefix takes 23 of them, which leaves
    // room for 236 of the 300 letters. The banner's driver name has no prefix and keeps 259.
    EXPECT_EQ(std::strlen(job->driverKey), 259u);
    EXPECT_EQ(std::string(job->driverKey + 23), std::string(259 - 23, 'd'));
    EXPECT_EQ(std::string(job->bannerParameters.documentName), std::string(259, 'x'));
    EXPECT_EQ(std::string(job->bannerParameters.driverName), std::string(259, 'd'));
}

TEST(GatherJobInfo, AJobTheSpoolerCannotDescribeFallsBack) {
    HostPrinter printer;
    printer.setPrinter("Fallback Printer", "Fallback Driver", "c");
    // Without a job record the printer and driver names come from the printer record and the user
    // name from elsewhere. Document, priority and page count stay empty or zero, yet the copy
    // counter still starts at 1.
    printer.setJobAvailable(false);
    Gathered job(printer);
    GatherJobInfo(*job);
    const BannerParameters &banner = job->bannerParameters;
    EXPECT_STREQ(banner.printerName, "Fallback Printer");
    EXPECT_STREQ(banner.driverName, "Fallback Driver");
    EXPECT_STREQ(job->driverKey, "SOFTWARE\\KORVA\\PRINTER\\Fallback Driver");
    EXPECT_STRNE(banner.userName, "");
    // In this case the version is a fixed text. FormatSystemVersion would write version 5.0 as
    // "Windows NT 5.00".
    EXPECT_STREQ(banner.systemVersion, "Windows 2000");
    // The banner still gets a date, while the job's own submission time stays zero.
    EXPECT_NE(banner.localSubmitted.year, 0u);
    EXPECT_TRUE(SameTime(job->submittedTime, plat::SystemTime{}));
    EXPECT_STREQ(banner.documentName, "");
    EXPECT_EQ(banner.priority, 0u);
    EXPECT_EQ(banner.totalPages, 0u);
    EXPECT_EQ(banner.copyCounter, 1u);
}

TEST(GatherJobInfo, APrinterTheSpoolerCannotDescribeLeavesItsFieldsEmpty) {
    HostPrinter printer;
    printer.setPrinterAvailable(false);
    Gathered job(printer);
    GatherJobInfo(*job);
    EXPECT_STREQ(job->driverKey, "");
    EXPECT_STREQ(job->printerName, "");
    // The two records are read independently: with the printer record missing, the document name
    // still arrives from the job record.
    EXPECT_STREQ(job->bannerParameters.documentName, "test document");
}

// A spooler that reports no submission time (Wine's does) gets the current
// time, so that the job still has a date.
TEST(GatherJobInfo, AZeroSubmissionTimeBecomesTheCurrentTime) {
    HostPrinter printer;
    HostPrinter::Job record;
    record.submitted = {};
    printer.setJob(record);
    Gathered job(printer);
    plat::SystemTime before{}, after{};
    // The clock is read before and after the call, so the time taken must lie between the two
    // readings, whatever the date is.
    plat::getSystemTime(&before);
    GatherJobInfo(*job);
    plat::getSystemTime(&after);
    const plat::SystemTime &taken = job->submittedTime;
    auto key = [](const plat::SystemTime &t) {
        // Turns a time into one number that grows with it. The factors 13 and 32 exceed the
        // highest month and day, so no two dates collide: December 2023 gives 26311 and January
        // 2024 gives 26313 before the day is added. Milliseconds are left out, which is why
        // equality is allowed below.
        return ((((t.year * 13ull + t.month) * 32 + t.day) * 24 + t.hour) * 60 + t.minute) * 60 +
               t.second;
    };
    EXPECT_LE(key(before), key(taken));
    EXPECT_LE(key(taken), key(after));
}

TEST(GatherJobInfo, WithoutTimeZoneTheLocalTimeIsTheSubmissionTime) {
    HostPrinter printer;
    HostPrinter::Job record;
    printer.setJob(record);
    Gathered job(printer);
    // Makes each conversion to local time fail; the banner then shows the unconverted time instead
    // of an empty one.
    plat::fault::Scope seam(plat::fault::Rule{plat::fault::Kind::LocalTime, plat::fault::Side::Any,
                                              plat::fault::kEveryCall,
                                              plat::kErrorInvalidParameter});
    GatherJobInfo(*job);
    EXPECT_TRUE(SameTime(job->bannerParameters.localSubmitted, record.submitted));
}

TEST(GatherJobInfo, FailedSpoolerAndSystemQueriesLeaveFieldsEmpty) {
    HostPrinter printer;
    Gathered job(printer);
    using plat::fault::Kind;
    // The spooler rules strike at the second call: the first one, asking for the size, succeeds
    // and the one fetching the record fails. The computer name fails at its first call.
    const plat::fault::Rule rules[] = {
        {Kind::SpoolerPrinter, plat::fault::Side::Any, 2, plat::kErrorInvalidParameter},
        {Kind::SpoolerJob, plat::fault::Side::Any, 2, plat::kErrorInvalidParameter},
        {Kind::ComputerName, plat::fault::Side::Any, 1, plat::kErrorAccessDenied},
    };
    plat::fault::Scope seam;
    plat::fault::arm(rules, 3);
    GatherJobInfo(*job);
    EXPECT_STREQ(job->driverKey, "");
    EXPECT_STREQ(job->bannerParameters.documentName, "");
    // Differs from a job the spooler cannot describe at all, where a user name is still found.
    EXPECT_STREQ(job->bannerParameters.userName, "") << "a sized record that fails: no fallback";
    EXPECT_STREQ(job->bannerParameters.machineName, "");
}

// At 23 characters this exceeds the 15 of a classic computer name, so a buffer made for those is
// too small.
const char16_t kLongComputerName[] = u"WORKSTATION-NUMBER-0042";
struct ComputerNameCalls {
    uint32_t count = 0;
};

// Answers like the system function. A buffer that is too small gets the size needed with the
// terminator, 24, an error and 0; a successful call returns the length without it, 23. Calls are
// counted in the state of the installed double.
int LongComputerName(uint16_t *buffer, uint32_t *size) {
    ++kvtest::DoubleState<ComputerNameCalls>().count;
    const uint32_t length = sizeof kLongComputerName / 2 - 1;
    if (*size < length + 1) {
        *size = length + 1;
        plat::setLastError(plat::kErrorBufferOverflow);
        return 0;
    }
    std::memcpy(buffer, kLongComputerName, sizeof kLongComputerName);
    *size = length;
    return 1;
}

TEST(GatherJobInfo, ALongComputerNameIsFetchedWithALargerBuffer) {
    HostPrinter printer;
    Gathered job(printer);
    kvtest::Double<ComputerNameCalls> fake;
    fake.table().getComputerNameW = LongComputerName;
    fake.install();
    GatherJobInfo(*job);
    // One call that fails for size and one with the larger buffer, with no further attempt.
    EXPECT_EQ(fake.state().count, 2u);
    EXPECT_STREQ(job->bannerParameters.machineName, "\\\\WORKSTATION-NUMBER-0042");
}

// Serves both as test parameter and as state of the double, so the fake answers from the very row
// whose text is expected.
struct VersionCase {
    bool extended; // the extended record is answered, else only the basic one
    bool basic;
    uint32_t platformId, major, minor;
    const char *text;
};

int FakeVersion(plat::OsVersionInfo *info) {
    const VersionCase &versionAnswer = kvtest::DoubleState<VersionCase>();
    // The size set by the caller tells which record it wants. Refusing the extended one alone
    // forces the second attempt with the basic record.
    bool answered =
        info->size == plat::kOsVersionInfoExSize ? versionAnswer.extended : versionAnswer.basic;
    if (!answered)
        return 0;
    info->platformId = versionAnswer.platformId;
    info->majorVersion = versionAnswer.major;
    info->minorVersion = versionAnswer.minor;
    return 1;
}

class SystemVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(SystemVersion, ReadsAsThePlatformNamesIt) {
    kvtest::Double<VersionCase> fake(GetParam());
    fake.table().getVersionEx = FakeVersion;
    fake.install();
    // Filled beforehand, so that a failed query or an unknown platform can be seen to leave the
    // caller's text alone.
    char text[128] = "untouched";
    FormatSystemVersion(text, sizeof text);
    EXPECT_STREQ(text, GetParam().text);
}

// The minor version is padded to two digits and not cut: 5 and 0 read 5.00, 10 and 123 read
// 10.123. Platform 2 is named NT, 1 gets no addition and 0 is 32s. Platform 3 and a system that
// answers neither record leave the text untouched.
INSTANTIATE_TEST_SUITE_P(GatherJobInfo, SystemVersion,
                         ::testing::Values(VersionCase{true, true, 2, 5, 0, "Windows NT 5.00"},
                                           VersionCase{true, true, 2, 5, 1, "Windows NT 5.01"},
                                           VersionCase{true, true, 2, 10, 123, "Windows NT 10.123"},
                                           VersionCase{false, true, 1, 4, 10, "Windows 4.10"},
                                           VersionCase{true, true, 0, 3, 11, "Windows 32s 3.11"},
                                           VersionCase{true, true, 3, 1, 0, "untouched"},
                                           VersionCase{false, false, 2, 5, 0, "untouched"}));

// Conversion into fixed fields: whole characters only, within limit - 1 bytes.
struct TextCase {
    const char *name;
    std::string before; // destination before
    std::string source; // UTF-8; "<null>" for a missing source
    // The size of the field in bytes, terminator included, so at most limit - 1 bytes of text fit.
    uint32_t limit;
    bool append;
};

class WideText : public ::testing::TestWithParam<TextCase> {};

TEST_P(WideText, StaysWithinItsFieldOnACharacterBoundary) {
    const TextCase &c = GetParam();
    // Larger than the limits in the table and filled with a marker, so that bytes written behind
    // the text show up.
    char field[600];
    std::memset(field, '#', sizeof field);
    std::memcpy(field, c.before.c_str(), c.before.size() + 1);
    const bool missing = c.source == "<null>";
    std::u16string source = utf16(missing ? std::string() : c.source);
    if (c.append)
        AppendWideText(field, missing ? nullptr : wide(source), c.limit);
    else
        CopyWideText(field, missing ? nullptr : wide(source), c.limit);

    std::string result(field);
    if (missing || c.source.empty()) {
        // A missing or empty source leaves the field as it was, and that goes for a copy too: it
        // does not clear the old text.
        EXPECT_EQ(result, c.before);
        return;
    }
    // What the field would hold with unlimited room. A copy replaces the old text, an append keeps
    // it in front.
    const std::string whole = (c.append ? c.before : std::string()) + Ansi(c.source);
    ASSERT_LE(result.size(), c.limit - 1u);
    EXPECT_EQ(whole.compare(0, result.size(), result), 0) << "a start of the whole text";
    if (whole.size() <= c.limit - 1u) {
        EXPECT_EQ(result, whole);
    } else {
        // ends on a character boundary, as close to the limit as one allows
        const char *at = whole.c_str();
        const char *boundary = at;
        // Walks from the start because a single byte of a multi-byte code page does not tell
        // whether it begins a character. The walk stops at the first boundary at or behind the end
        // of the result, so a cut inside a character overshoots and fails.
        while (static_cast<size_t>(boundary - at) < result.size())
            boundary = plat::charNext(boundary);
        EXPECT_EQ(static_cast<size_t>(boundary - at), result.size()) << "cut inside a character";
        // The next character must not have fitted, or the text was cut too early. With 258 letters
        // and a euro sign of three bytes, 261 exceeds 259, so the result ends at 258.
        EXPECT_GT(static_cast<size_t>(plat::charNext(boundary) - at), c.limit - 1u);
    }
    // Starts one byte behind the terminator. A row whose result is shorter than its earlier text
    // would fail here, since rests of that text are still in the field.
    for (size_t i = result.size() + 1; i < sizeof field && i < c.limit; ++i)
        ASSERT_EQ(field[i], '#') << "nothing written past the terminator, byte " << i;
}

// The lengths bring each text to the edge of 259 bytes. A prefix of 9 leaves room for 250 letters;
// 250 and 8 letters reach 258, where a euro sign of two or more bytes no longer fits; a field
// already holding 259 takes nothing more.
INSTANTIATE_TEST_SUITE_P(
    GatherJobInfo, WideText,
    ::testing::Values(
        TextCase{"CopyFits", "old", "Grüße", 260, false},
        TextCase{"CopyCutsAtTheLimit", "", std::string(400, 'a'), 260, false},
        TextCase{"CopyCutsBeforeAWideCharacter", "", std::string(258, 'a') + "€", 260, false},
        TextCase{"CopyCutsBeforeASurrogatePair", "", std::string(257, 'a') + "😀", 260, false},
        TextCase{"CopyOfMissingSourceLeavesIt", "old", "<null>", 260, false},
        TextCase{"CopyOfEmptySourceLeavesIt", "old", "", 260, false},
        TextCase{"AppendFits", "\\\\", "HOST", 260, true},
        TextCase{"AppendCutsAtTheLimit", "SOFTWARE\\", std::string(300, 'd'), 260, true},
        TextCase{"AppendCutsBeforeAWideCharacter", std::string(250, 'k'), "abcdefgh€", 260, true},
        TextCase{"AppendToAFullField", std::string(259, 'k'), "more", 260, true},
        TextCase{"AppendOfMissingSourceLeavesIt", "keep", "<null>", 260, true}),
    [](const ::testing::TestParamInfo<TextCase> &info) { return info.param.name; });

TEST(GatherJobInfo, AFailedConversionEmptiesTheField) {
    std::u16string source = utf16("text");
    for (bool append : {false, true}) {
        // Set anew in each round. After a failed conversion an append loses the text that was
        // already there, just as a copy does.
        char field[32] = "before";
        plat::fault::Scope seam(plat::fault::Rule{plat::fault::Kind::TextConvert,
                                                  plat::fault::Side::Any, plat::fault::kEveryCall,
                                                  plat::kErrorInvalidParameter});
        if (append)
            AppendWideText(field, wide(source), sizeof field);
        else
            CopyWideText(field, wide(source), sizeof field);
        EXPECT_STREQ(field, "") << (append ? "append" : "copy");
    }
}

} // namespace
