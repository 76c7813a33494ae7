/*
 * Checks how an error value becomes a start of the message program named by DispMsgModule in an
 * ini file, and how a job limits and counts such starts. ReportError takes the ini path directly,
 * while ReportJobError reads it from the job's settings in force and starts the program once per
 * code. Most tests use a recorder that keeps the tokens of each start. The last two, built when
 * their program paths are defined, launch real programs and wait for the log these write.
 */
#include "config/error_report.h"

#include "driver_dir.h"
#include "fault.h"
#include "ops_override.h"
#include "records/doc_settings.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;
using plat::fault::Kind;

// The temporary stream is closed at the end of the statement, so the file is complete before a
// report reads it. An existing file of that name is replaced.
void WriteIni(const std::string &path, const std::string &program) {
    std::ofstream(path) << "[User Mode Printer Driver Information]\nDispMsgModule=" << program
                        << "\n";
}

// The directory stands in as the driver directory, so a bare program name in the ini file resolves
// to a path inside it. Starts add up over a whole test, hence the comparisons with an earlier
// count.
class ErrorReport : public ::testing::Test {
protected:
    std::string ini(const std::string &name, const std::string &program = "msg") {
        std::string path = dir_.file(name);
        WriteIni(path, program);
        return path;
    }
    std::vector<Tokens> starts() const { return kvtest::ProgramRecorder::starts(); }

    kvtest::DriverRootDir dir_;
    kvtest::ProgramRecorder recorder_;
};

// The tokens are the program's full path, two fixed words, the code in decimal, "0" and the ini
// file's name without its directory. The flag or other high bits in the value do not reach the
// code: 0xFFFF0000 | 508 gives "508".
TEST_F(ErrorReport, StartsTheMessageProgramWithItsSixTokens) {
    struct Case {
        const char *iniName;
        uint32_t value;
        const char *code;
    } cases[] = {
        {"k.ini", 505 | kReportFromSpooler, "505"},
        {"k", 503 | kReportFromSpooler, "503"},          // no extension
        {"k.a.ini", 504 | kReportFromSpooler, "504"},    // two dots
        {"k;x $y.ini", 508 | kReportFromSpooler, "508"}, // one token, as it stands
        {"k.ini", 0xFFFF0000u | 508, "508"},             // only the low 16 bits are the code
    };
    for (const Case &c : cases) {
        std::string path = ini(c.iniName);
        size_t before = starts().size();
        EXPECT_EQ(ReportError(path.c_str(), c.value), 1);
        ASSERT_EQ(starts().size(), before + 1) << c.iniName;
        Tokens expected = {dir_.file("msg"), "TOLMERA", "KORVA/PrinterDriver",
                           c.code,           "0",       c.iniName};
        EXPECT_EQ(starts().back(), expected);
    }
}

TEST_F(ErrorReport, JobErrorsTakeTheIniPathOfTheSettingsInForce) {
    auto job = std::make_unique<JobContext>();
    std::string path = ini("drv.ini");
    std::memcpy(job->settingsInForce + DocSettings::kDriverIniPath, path.c_str(), path.size() + 1);
    // Four different codes, because a repeated one would not start the program again within the
    // same job.
    for (uint32_t code : {kErrorNoMemory, kErrorTempFile, kErrorNotAvailable, kErrorFormRefused})
        EXPECT_EQ(ReportJobError(*job, code), 1);
    ASSERT_EQ(starts().size(), 4u);
    const char *codes[] = {"503", "504", "505", "508"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(starts()[i][2], "KORVA/PrinterDriver");
        EXPECT_EQ(starts()[i][3], codes[i]);
        EXPECT_EQ(starts()[i][5], "drv.ini");
    }
}

// A job starts the message program once per code, at the code's first
// report; every report is counted in the job. A report that names no ini
// file starts nothing and leaves its code to the next report.
TEST_F(ErrorReport, AJobStartsTheProgramOncePerCodeAndCountsEveryReport) {
    auto job = std::make_unique<JobContext>();
    uint32_t times[kReportCodeCount] = {};
    EXPECT_FALSE(JobReportCounts(*job, times));         // nothing reported yet
    // Returns 0 and starts nothing, yet it is counted: together with the two later reports of this
    // code it makes the 3 expected for 504 below.
    EXPECT_EQ(ReportJobError(*job, kErrorTempFile), 0); // no ini path yet: nothing started
    std::string path = ini("drv.ini");
    std::memcpy(job->settingsInForce + DocSettings::kDriverIniPath, path.c_str(), path.size() + 1);
    const uint32_t sequence[] = {kErrorNotAvailable, kErrorTempFile,     kErrorNotAvailable,
                                 kErrorNoMemory,     kErrorNotAvailable, kErrorTempFile,
                                 kErrorFormRefused};
    // A repeated code also returns 1, so the result does not tell whether the program was started.
    for (uint32_t code : sequence)
        EXPECT_EQ(ReportJobError(*job, code), 1) << code;
    Tokens codes;
    for (const Tokens &start : starts())
        codes.push_back(start[3]);
    EXPECT_EQ(codes, (Tokens{"505", "504", "503", "508"}));
    ASSERT_TRUE(JobReportCounts(*job, times));
    // in the order of kReportCodes: 503, 504, 505, 508
    EXPECT_EQ(std::vector<uint32_t>(times, times + kReportCodeCount),
              (std::vector<uint32_t>{1, 3, 3, 1}));

    // another job starts its own
    auto other = std::make_unique<JobContext>();
    // Copies the ini path along with the rest of the settings. The record of reported codes
    // belongs to the job and is not part of this block, so the same code starts the program a
    // fifth time.
    std::memcpy(other->settingsInForce, job->settingsInForce, sizeof job->settingsInForce);
    EXPECT_EQ(ReportJobError(*other, kErrorNotAvailable), 1);
    EXPECT_EQ(starts().size(), 5u);
}

// Both sides of a job report: of two threads reporting the same code at
// once, one starts the program, and no report goes uncounted.
TEST_F(ErrorReport, TwoThreadsOfAJobStartTheProgramOnce) {
    // Run has the signature of a thread function and is also called directly on the test's own
    // thread, so both sides do the same 500 reports.
    struct Side {
        JobContext *job;
        static uint32_t KV_STDCALL Run(void *argument) {
            for (int i = 0; i < 500; ++i)
                ReportJobError(*static_cast<Side *>(argument)->job, kErrorNotAvailable);
            return 0;
        }
    };
    auto job = std::make_unique<JobContext>();
    std::string path = ini("drv.ini");
    std::memcpy(job->settingsInForce + DocSettings::kDriverIniPath, path.c_str(), path.size() + 1);
    Side side{job.get()};
    uint32_t id = 0;
    plat::Handle thread = plat::createThread(Side::Run, &side, &id);
    ASSERT_NE(thread, nullptr);
    Side::Run(&side);
    // The wait must come before the counts are read and before side and job go out of scope, since
    // the thread uses both.
    EXPECT_EQ(plat::waitForSingleObject(thread, plat::kInfinite), plat::kWaitObject0);
    plat::closeHandle(thread);
    EXPECT_EQ(starts().size(), 1u);
    uint32_t times[kReportCodeCount] = {};
    ASSERT_TRUE(JobReportCounts(*job, times));
    // Index 2 is code 505; 2 x 500 reports must all be there, which a count without
    // synchronisation could miss.
    EXPECT_EQ(times[2], 1000u);
}

// Two outcomes are told apart. Without an ini path the result is 0; with a path but no program to
// start, be it a missing key, the value "Error" or a missing file, it is 1. None of them starts
// anything.
TEST_F(ErrorReport, StartsNothingWithoutAnIniPathOrAMessageProgram) {
    auto job = std::make_unique<JobContext>();
    EXPECT_EQ(ReportJobError(*job, kErrorNotAvailable), 0); // empty path in the settings
    EXPECT_EQ(ReportError("", 505 | kReportFromSpooler), 0);
    EXPECT_EQ(ReportError(nullptr, 505 | kReportFromSpooler), 0);

    std::string noKey = dir_.file("nokey.ini");
    std::ofstream(noKey) << "[User Mode Printer Driver Information]\nJobConModule=jc\n";
    EXPECT_EQ(ReportError(noKey.c_str(), 505 | kReportFromSpooler), 1);
    std::string marker = ini("marker.ini", "Error");
    EXPECT_EQ(ReportError(marker.c_str(), 505 | kReportFromSpooler), 1);
    std::string missing = dir_.file("missing.ini");
    EXPECT_EQ(ReportError(missing.c_str(), 505 | kReportFromSpooler), 1);

    // an ini path field without a terminator names no file
    std::memset(job->settingsInForce + DocSettings::kDriverIniPath, 'x',
                DocSettings::kDriverIniPathSize);
    EXPECT_EQ(ReportJobError(*job, kErrorNotAvailable), 0);
    EXPECT_TRUE(starts().empty());
}

// The limit is on the whole command line, not on the program path. For a total of 259 the path
// takes 259 - 35 - 5 = 219 characters and is started; with 220 the line has 260 and nothing
// starts, though the result is 1 in both cases.
TEST_F(ErrorReport, RefusesACommandLineLongerThan259Characters) {
    // program, the four fixed tokens with their blanks (" TOLMERA
    // KORVA/PrinterDriver 505 0 " is 35 characters) and "k.ini"
    std::string dir = dir_.path() + plat::kPathSeparator;
    for (size_t total : {size_t{259}, size_t{260}}) {
        size_t programLength = total - 35 - 5;
        // The directory is part of the path; were it longer than the wanted length, the
        // subtraction below would wrap.
        ASSERT_GT(programLength, dir.size());
        std::string path = ini("k.ini", std::string(programLength - dir.size(), 'p'));
        size_t before = starts().size();
        EXPECT_EQ(ReportError(path.c_str(), 505 | kReportFromSpooler), 1);
        EXPECT_EQ(starts().size() - before, total == 259 ? 1u : 0u) << total;
        if (total == 259) {
            // The path must arrive uncut at the longest line that is accepted.
            EXPECT_EQ(starts().back()[0].size(), programLength);
        }
    }
}

// The caller still gets 1 when the process cannot be created. The failure count shows that a start
// was tried, and tried once.
TEST_F(ErrorReport, AFailedStartIsSilent) {
    std::string path = ini("k.ini");
    plat::fault::Scope fault(
        {Kind::Process, plat::fault::Side::Any, plat::fault::kEveryCall, plat::kErrorFileNotFound});
    EXPECT_EQ(ReportError(path.c_str(), 505 | kReportFromSpooler), 1);
    EXPECT_EQ(plat::fault::failures(), 1u);
}

// Must be called before the report, as the started program inherits the environment. An empty
// value removes the variable on Windows and leaves it set but empty elsewhere.
void SetEnvironment(const char *name, const std::string &value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

#ifdef KV_MSGPROG_PATH

// The real message program, started without a shell: a file name full of
// shell characters arrives as one token.
TEST(MessageProgram, ShowsTheCodeAndItsMeaning) {
    kvtest::DriverRootDir dir;
    namespace fs = std::filesystem;
    fs::path program = fs::path(KV_MSGPROG_PATH);
    // The program has to lie in the driver directory, and the ini file names it without a path.
    fs::copy_file(program, fs::path(dir.path()) / program.filename());
    std::string ini = dir.file("k;echo $HOME.ini");
    WriteIni(ini, program.filename().string());
    std::string log = dir.file("shown.log");
    SetEnvironment("KVMSGPROG_LOG", log);

    EXPECT_EQ(ReportError(ini.c_str(), kErrorNotAvailable | kReportFromSpooler), 1);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // ReportError does not wait for the program, so the log is polled every 20 ms for up to 20
    // seconds. A file that is not there yet simply leaves the line empty.
    while (line.empty() && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(log);
        std::getline(in, line);
        if (line.empty())
            plat::sleep(20);
    }
    SetEnvironment("KVMSGPROG_LOG", "");
    EXPECT_EQ(line, "error 505 (KORVA/PrinterDriver, k;echo $HOME.ini): a module, entry point, "
                    "resource, index or thread is not available");
}
#endif

#ifdef KV_CMDLINE_PATH
// The raw command line the message program is started with: the specified
// tokens, quotes only where a token would be split, and a DispMsgModule
// without an extension starts the ".exe" of that name.
TEST(MessageProgram, ReadsTheSpecifiedCommandLine) {
    namespace fs = std::filesystem;
    // The cases put a blank in neither part, in the ini name, and in the directory, to see which
    // token gets quotes.
    const struct {
        const char *directory; // below the test's own
        const char *iniName;
    } cases[] = {{"", "k.ini"}, {"", "k l.ini"}, {"my drv", "k.a.ini"}};
    for (const auto &c : cases) {
        // the message program is taken from the driver directory only
        kvtest::DriverRootDir dir;
        std::string where = *c.directory ? dir.file(c.directory) : dir.path();
        fs::create_directories(where);
        fs::path program = fs::path(KV_CMDLINE_PATH);
        fs::copy_file(program, fs::path(where) / program.filename());
        const std::string stem = program.stem().string(); // named without ".exe"
        std::string ini = where + plat::kPathSeparator + c.iniName;
        WriteIni(ini, stem);
        std::string log = dir.file("cmdline.log");
        SetEnvironment("KVCMDLINE_LOG", log);

        EXPECT_EQ(ReportError(ini.c_str(), kErrorNotAvailable | kReportFromSpooler), 1);
        // Stays in place if no log appears in time, so the failed comparison says why.
        std::string line = "(the program did not start)";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(log)) {
                // Read in binary mode and as a whole, so that the comparison covers the logged
                // bytes without line end conversion.
                std::ifstream in(log, std::ios::binary);
                line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                break;
            }
            plat::sleep(20);
        }
        SetEnvironment("KVCMDLINE_LOG", "");
        std::string path = where + plat::kPathSeparator + stem;
        std::string name = c.iniName;
#ifdef _WIN32
        // Quotes are expected on Windows alone, where a program receives one command line string.
        // There the second case ends in "k l.ini" with quotes, and the third has them around the
        // program path.
        if (path.find(' ') != std::string::npos)
            path = '"' + path + '"';
        if (name.find(' ') != std::string::npos)
            name = '"' + name + '"';
#endif
        EXPECT_EQ(line, path + " TOLMERA KORVA/PrinterDriver 505 0 " + name) << c.iniName;
    }
}
#endif

} // namespace
