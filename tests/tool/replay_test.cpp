// Every example job replays through the library: the printer output holds
// the job-language header, the pages in the order the settings ask for and
// the footer, and the job leaves no temp file behind.
#include "driver_dir.h"
#include "json_reader.h"
#include "temp_dir.h"
#include "tool_run.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using tooltest::ExamplePath;
using tooltest::InOrder;
using tooltest::ReadFile;
using tooltest::RunTool;
using tooltest::StartTool;

namespace {

const std::string kHeader = "\x1b\x01@KJL \n@KJL STARTJOB MACHINE=\"";
const std::string kLanguage = "@KJL EN LA=QSL/PAGE\n\x1d"
                              "68kvs{I@";
const std::string kFooter = std::string("\x1d"
                                        "2kvs{IA",
                                        8) +
                            '\0' + "\x1b\x01@KJL \n@KJL EJ \n\x1b\x01@KJL \n";

std::string Page(int n) {
    return "kvspool page " + std::to_string(n) + "\n";
}

struct Example {
    const char *job;
    std::vector<std::string> pages; // in the order they must reach the printer
    const char *summary;            // a line the summary must hold
    bool header = true;
};

const Example kExamples[] = {
    {"sample.job", {"Dear reader,", Page(2), "Kind regards,"}, "sheets printed 3"},
    // model 1 exchanges the halves of each duplex sheet: back half first
    {"duplex-2up.job",
     {Page(3), Page(4), Page(1), Page(2), "KVJB", Page(5), Page(6)},
     "sheets printed 2"},
    {"booklet.job",
     {Page(5), Page(4), Page(3), Page(6), Page(7), Page(2), Page(1), Page(8)},
     "sheets printed 2"},
    {"reverse.job",
     {"page three of the minutes", "page two of the minutes", "page one of the minutes"},
     "sheets printed 3"},
    {"collated-copies.job",
     {"agenda, page 1", "agenda, page 2", "agenda, page 1", "agenda, page 2", "agenda, page 1",
      "agenda, page 2"},
     "copies         3, made by the system"},
    {"blank-pages.job",
     {"report, page 1", "report, page 2", "report, page 5", "KVJB"},
     "sheets printed 2"},
};

TEST(Replay, EachExampleReachesThePrinterInOrderAndLeavesNothing) {
    for (const Example &e : kExamples) {
        SCOPED_TRACE(e.job);
        kvtest::TempDir dir;
        std::string out = dir.file("out.prn");
        tooltest::ToolRun run =
            RunTool({"replay", ExamplePath(std::string("jobs/") + e.job), "-o", out});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::string printed = ReadFile(out);
        std::string why;
        EXPECT_EQ(printed.rfind(kHeader, 0), 0u);
        EXPECT_TRUE(InOrder(printed, {kHeader, kLanguage}, &why)) << why;
        EXPECT_TRUE(InOrder(printed, e.pages, &why)) << why;
        ASSERT_GE(printed.size(), kFooter.size());
        EXPECT_EQ(printed.substr(printed.size() - kFooter.size()), kFooter);
        EXPECT_NE(run.out.find(e.summary), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("temp files     none left"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("output         " + out + ", " + std::to_string(printed.size())),
                  std::string::npos)
            << run.out;
    }
}

TEST(Replay, BlankPagesAreLeftOutAndAFillerTakesTheirPlace) {
    kvtest::TempDir dir;
    std::string out = dir.file("out.prn");
    ASSERT_EQ(RunTool({"replay", ExamplePath("jobs/blank-pages.job"), "-o", out}).status, 0);
    std::string printed = ReadFile(out);
    // four frames of pages: 1, 2, 5 and one filler; the two blank pages are gone
    size_t pages = 0;
    for (size_t at = printed.find("KVJP"); at != std::string::npos;
         at = printed.find("KVJP", at + 1))
        ++pages;
    EXPECT_EQ(pages, 3u);
}

TEST(Replay, DirectModeSendsTheCountedBytesAsTheyAre) {
    kvtest::TempDir dir;
    std::string out = dir.file("out.prn");
    tooltest::ToolRun run = RunTool({"replay", ExamplePath("jobs/direct.job"), "-o", out});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string printed = ReadFile(out);
    std::string why;
    EXPECT_TRUE(InOrder(
        printed,
        {"@PJL ENTER LANGUAGE = LABEL\r\nLABEL 1\r\n", "LABEL 2\r\n", "LABEL 3\r\n\x1b%-12345X"},
        &why))
        << why;
    EXPECT_EQ(printed.find("KVJ"), std::string::npos); // the job control module prints nothing
    EXPECT_NE(run.out.find("direct mode"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("temp files     none left"), std::string::npos) << run.out;
}

TEST(Replay, AFormReplayJobsOutputGoesIntoTheReplayFile) {
    kvtest::TempDir dir;
    std::string out = dir.file("out.prn");
    tooltest::ToolRun run = RunTool({"replay", ExamplePath("jobs/form-replay.job"), "-o", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(out), ""); // nothing reaches the printer itself
    std::string replay = ReadFile(out + ".kvr");
    ASSERT_GT(replay.size(), 128u);
    EXPECT_EQ(replay.substr(4, 8), "KVFORM01");
    EXPECT_EQ(replay.find("@KJL STARTJOB"), std::string::npos); // no header
    std::string why;
    EXPECT_TRUE(InOrder(replay, {"the form's only page", kFooter, "KVFORMEN"}, &why)) << why;
    EXPECT_EQ(replay.find("a second page"), std::string::npos);
    EXPECT_NE(run.out.find("form replay    " + out + ".kvr"), std::string::npos) << run.out;
}

TEST(Replay, AnAbortEndsTheJobAndLeavesNothing) {
    kvtest::TempDir dir;
    std::string job = dir.file("abort.job");
    tooltest::WriteFile(job, "document\npage size=1k\npage size=1k\nabort\n");
    tooltest::ToolRun run = RunTool({"replay", job, "-o", dir.file("out.prn")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("pages spooled  2 of 2 (aborted)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("temp files     none left"), std::string::npos) << run.out;
}

// A job whose printer names no driver has no "TempFilePath": its files go
// to the system temp path, the process's own directory in the command's
// temp directory, where the command reads its index and keeps its files.
TEST(Replay, AJobWithoutADriverNameKeepsItsFilesInTheOwnTempDirectory) {
    kvtest::TempDir dir;
    std::string job = dir.file("nodriver.job");
    tooltest::WriteFile(job, "printer driver=null\ndocument\npage text=x repeat=3\n");
    tooltest::ToolRun run = RunTool({"replay", job, "-o", dir.file("out.prn")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("sheets printed 3\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("temp files     none left"), std::string::npos) << run.out;
    run = RunTool({"replay", job, "-o", dir.file("out.prn"), "--keep-files", dir.file("kept")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("temp files     5 kept in " + dir.file("kept") + "/kvspool-"),
              std::string::npos)
        << run.out;
}

TEST(Replay, ARefusedJobFailsWithTheLibrarysReport) {
    kvtest::TempDir dir;
    // an ini without a job control module: the first page end cannot load it
    tooltest::WriteFile(dir.file("driver.ini"), "[User Mode Printer Driver Information]\n");
    std::string job = dir.file("nomodule.job");
    tooltest::WriteFile(job, "document\npage text=x\n");
    // the library's report: the command's check of the driver is left out
    tooltest::ToolRun run = RunTool(
        {"replay", job, "-o", dir.file("out.prn"), "--driver", dir.path(), "--no-driver-check"});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("nomodule.job:2: "), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("temp files     none left"), std::string::npos) << run.out;
}

// The example driver copied into dir, with keys of its ini file set anew
// ("spy" names the test suite's spy job control module, copied beside it).
std::string DriverCopy(const kvtest::TempDir &dir, const std::map<std::string, std::string> &keys) {
    namespace fs = std::filesystem;
    const fs::path example =
        fs::path(KV_TOOL_PATH).parent_path().parent_path() / "examples" / "driver";
    const fs::path copy = dir.file("driver");
    fs::create_directories(copy);
    for (const fs::directory_entry &file : fs::directory_iterator(example))
        fs::copy_file(file.path(), copy / file.path().filename());
    std::string ini;
    std::istringstream lines(ReadFile((example / "driver.ini").string()));
    for (std::string line; std::getline(lines, line);) {
        auto changed = keys.find(line.substr(0, line.find('=')));
        if (changed == keys.end()) {
            ini += line + "\n";
            continue;
        }
        std::string value = changed->second;
        if (value == "spy") {
            value = kvtest::moduleFileName("spy_jobcon");
            fs::copy_file(kvtest::testModulePath("spy_jobcon"), copy / value);
        }
        ini += changed->first + "=" + value + "\n";
    }
    tooltest::WriteFile((copy / "driver.ini").string(), ini);
    return copy.string();
}

// A driver whose modules a job needs cannot be used is named before the job
// starts, with the key, the path tried and the loader's reason; replay and
// sheets start nothing. kvspool driver check shows every key.
TEST(Replay, ADriverThatCannotServeTheJobIsNamedBeforeItStarts) {
    struct Case {
        const char *name;
        std::map<std::string, std::string> keys;
        std::vector<std::string> args; // after the driver is put in
        int status;
        std::vector<std::string> says; // in order, stdout then stderr
    } cases[] = {
        {"replay, no job control module",
         {{"JobConModule", "missing.so"}},
         {"replay", ExamplePath("jobs/sample.job")},
         1,
         {"kvspool: ", "driver.ini: JobConModule=missing.so: ", "/missing.so cannot be loaded (",
          "No such file or directory", "); no page can print (the job reports 505)\n",
          "kvspool: the job was not started"}},
        {"sheets, a job control module without its ordinals",
         {{"JobConModule", "libkvform.so"}},
         {"sheets", "--pages", "2"},
         1,
         {"JobConModule=libkvform.so: ", "/libkvform.so lacks ordinals 1, 2, 3, 4, 5"}},
        {"replay, a resource module outside the directory",
         {{"SplResourceModule", "../libkvres.so"}},
         {"replay", ExamplePath("jobs/sample.job")},
         1,
         {"SplResourceModule=../libkvres.so: the value is absolute or has a \"..\" component"}},
        {"driver check, everything there",
         {},
         {"driver", "check"},
         0,
         {"JobConModule      libkvjobcon.so: ", "/libkvjobcon.so: ordinals 1, 2, 3, 4, 5\n",
          "DispMsgModule     kvmsgprog: ", "every module the spool hook takes is there\n"}},
        {"driver check, a missing module and an unused key",
         {{"JobConModule", "missing.so"}, {"Form3Module", "/lib/libc.so.6"}},
         {"driver", "check"},
         1,
         {"Form3Module       /lib/libc.so.6: cannot be used (below)\n",
          "JobConModule      missing.so: cannot be used (below)\n",
          "kvspool: ", "Form3Module=/lib/libc.so.6: the value is absolute",
          "kvspool: ", "JobConModule=missing.so: ", "cannot be loaded ("}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::TempDir dir;
        std::vector<std::string> args = c.args;
        const std::string driver = DriverCopy(dir, c.keys);
        if (args[0] == "driver")
            args.push_back(driver);
        else
            args.insert(args.end(), {"--driver", driver});
        if (args[0] == "replay")
            args.insert(args.end(), {"-o", dir.file("out.prn")});
        tooltest::ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        std::string why;
        EXPECT_TRUE(InOrder(run.out + run.err, c.says, &why)) << why << run.out << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.prn")));
    }
}

// The job's reports (through the driver's message program) and the pages
// that reach the job control module decide the exit status: a report, or
// fewer pages than spooled (less those left out as blank, times the copies
// the system makes), gives 2, and stderr says which.
TEST(Replay, ReportsAndLostPagesFailTheJob) {
    struct Case {
        const char *name;
        const char *job;
        std::map<std::string, std::string> keys;
        const char *failPageAt; // the spy's page call that fails, or null
        int status;
        std::vector<std::string> shown; // on stderr
        const char *summary = nullptr;  // a line the summary must hold
    } cases[] = {
        {"a clean job", "jobs/sample.job", {}, nullptr, 0, {}},
        {"pages left out as blank",
         "jobs/blank-pages.job",
         {{"JobConModule", "spy"}},
         nullptr,
         0,
         {}},
        {"no resource module: no job header, the pages still printed",
         "jobs/sample.job",
         {{"SplResourceModule", "missing.so"}},
         nullptr,
         2,
         {"kvspool: the job reported error 505 2 times (driver.ini): a module, entry point, "
          "resource, index or thread is not available\n"}},
        {"no job control module",
         "jobs/sample.job",
         {{"JobConModule", "missing.so"}},
         nullptr,
         2,
         {"kvspool: the job reported error 505 ", "page 1 could not be ended"}},
        // the host counts pages from the example module's frames in the
        // printer output: the spy writes none, so its pages are not counted
        {"a page the job control module refuses, no frames to count",
         "jobs/sample.job",
         {{"JobConModule", "spy"}},
         "2",
         0,
         {},
         "pages printed  not counted (the output holds no frames of the example job control "
         "module)\n"},
        {"a page refused in the last copy the system makes, no frames to count",
         "jobs/collated-copies.job",
         {{"JobConModule", "spy"}},
         "5",
         0,
         {},
         "pages printed  not counted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::TempDir dir;
        tooltest::Environment env;
        if (c.failPageAt)
            env["KV_SPY_JOBCON_FAIL_PAGE_AT"] = c.failPageAt;
        // the library's own reports: the command's check of the driver is left out
        tooltest::ToolRun run = RunTool({"replay", ExamplePath(c.job), "-o", dir.file("out.prn"),
                                         "--driver", DriverCopy(dir, c.keys), "--no-driver-check"},
                                        env);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        for (const std::string &text : c.shown)
            EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
        if (c.summary) {
            EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
        }
        if (c.status == 0) {
            EXPECT_EQ(run.err.find("reported"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("came out of the job control module"), std::string::npos)
                << run.err;
        }
        EXPECT_NE(run.out.find("temp files     none left"), std::string::npos) << run.out;
    }
}

// A job reports each cause once: every page of a job without its job
// control module fails with 505 twice, the message program shows one of them,
// and the summary and the JSON count them all, as the job did.
TEST(Replay, ACauseIsShownOnceAndCountedAsOftenAsTheJobReportedIt) {
    kvtest::TempDir dir;
    std::string job = dir.file("pages.job");
    tooltest::WriteFile(job, "document\npage text=x repeat=20\n");
    const std::string driver = DriverCopy(dir, {{"JobConModule", "missing.so"}});
    tooltest::ToolRun run = RunTool({"replay", job, "-o", dir.file("out.prn"), "--driver", driver,
                                     "--no-driver-check", "--json"});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    const tooltest::Json summary = tooltest::JsonParser(run.out).whole();
    const tooltest::Json &reports = summary["reports"];
    ASSERT_EQ(reports.items.size(), 1u) << run.out;
    EXPECT_EQ(reports[0]["code"].text, "505");
    size_t notEnded = 0;
    for (size_t at = run.err.find("could not be ended"); at != std::string::npos;
         at = run.err.find("could not be ended", at + 1))
        ++notEnded;
    EXPECT_GT(notEnded, 0u) << run.err;
    EXPECT_EQ(reports[0]["times"].text, std::to_string(2 * notEnded));
    // what the message program showed: one line
    size_t shown = 0;
    for (size_t at = run.err.find("505 (KORVA/PrinterDriver"); at != std::string::npos;
         at = run.err.find("505 (KORVA/PrinterDriver", at + 1))
        ++shown;
    EXPECT_EQ(shown, 1u) << run.err;

    run = RunTool(
        {"replay", job, "-o", dir.file("out.prn"), "--driver", driver, "--no-driver-check"});
    EXPECT_NE(run.out.find("reports        505 " + std::to_string(2 * notEnded) + " times\n"),
              std::string::npos)
        << run.out;
}

// Pages the example job control module could not print are missing from its
// frames in the output: a printer that refuses the bytes loses the pages after.
TEST(Replay, PagesMissingFromTheOutputFailTheJob) {
    tooltest::ToolRun run = RunTool({"replay", ExamplePath("jobs/sample.job"), "-o", "/dev/full"});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(" of 3 pages came out of the job control module (3 spooled"),
              std::string::npos)
        << run.err;
}

// replay and sheets play the library a host links, loaded at run time: the
// build tree's by default, or the file --library names.
TEST(Replay, TheLibraryGivenIsTheOneThatPlaysTheJob) {
    namespace fs = std::filesystem;
    kvtest::TempDir dir;
    const fs::path built = fs::path(KV_TOOL_PATH).parent_path().parent_path() / "src";
    fs::path library;
    for (const fs::directory_entry &file : fs::directory_iterator(built)) {
        if (file.path().filename().string().rfind("libkvspool.so.", 0) == 0 &&
            file.is_regular_file() && !file.is_symlink())
            library = file.path();
    }
    ASSERT_FALSE(library.empty());

    tooltest::ToolRun byDefault =
        RunTool({"replay", ExamplePath("jobs/sample.job"), "-o", dir.file("default.prn")});
    EXPECT_EQ(byDefault.status, 0) << byDefault.out << byDefault.err;
    EXPECT_NE(byDefault.out.find("library        " + built.string() + "/libkvspool.so"),
              std::string::npos)
        << byDefault.out;

    const std::string copy = dir.file("copy-of-libkvspool.so");
    fs::copy_file(library, copy);
    tooltest::ToolRun withCopy = RunTool(
        {"replay", ExamplePath("jobs/sample.job"), "-o", dir.file("copy.prn"), "--library", copy});
    EXPECT_EQ(withCopy.status, 0) << withCopy.out << withCopy.err;
    EXPECT_NE(withCopy.out.find("library        " + copy + "\n"), std::string::npos)
        << withCopy.out;
    EXPECT_EQ(ReadFile(dir.file("copy.prn")), ReadFile(dir.file("default.prn")));

    tooltest::ToolRun sheets =
        RunTool({"sheets", "--pages", "4", "--layout", "2up", "--library", copy});
    EXPECT_EQ(sheets.status, 0) << sheets.out << sheets.err;

    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"replay", ExamplePath("jobs/sample.job"), "-o",
                                   dir.file("missing.prn"), "--library", dir.file("missing.so")},
          std::vector<std::string>{"sheets", "--pages", "2", "--library",
                                   dir.file("missing.so")}}) {
        tooltest::ToolRun missing = RunTool(command);
        EXPECT_EQ(missing.status, 1) << missing.out << missing.err;
        EXPECT_NE(missing.err.find(dir.file("missing.so") + ": no such library file"),
                  std::string::npos)
            << missing.err;
    }

    // a file that is no spool hook library is named as such
    const std::string other = dir.file("not-the-library.so");
    fs::copy_file(kvtest::testModulePath("spy_jobcon"), other);
    tooltest::ToolRun wrong = RunTool({"replay", ExamplePath("jobs/sample.job"), "-o",
                                       dir.file("wrong.prn"), "--library", other});
    EXPECT_EQ(wrong.status, 1) << wrong.out << wrong.err;
    EXPECT_NE(wrong.err.find(other + ": not the spool hook library (it has no DrvSplStartDoc)"),
              std::string::npos)
        << wrong.err;
}

// The command's driver directory is the only place the library takes
// libraries from: a description naming an ini elsewhere is refused, saying so.
TEST(Replay, ADriverIniOutsideTheDriverDirectoryIsRefused) {
    kvtest::TempDir dir, other;
    tooltest::WriteFile(dir.file("driver.ini"), "[User Mode Printer Driver Information]\n");
    tooltest::WriteFile(other.file("driver.ini"), "[User Mode Printer Driver Information]\n");
    for (const std::string &ini :
         {other.file("driver.ini"),
          dir.path() + "/../" + other.path().substr(other.path().rfind('/') + 1) + "/driver.ini"}) {
        std::string job = dir.file("outside.job");
        tooltest::WriteFile(job, "document driver-ini=\"" + ini + "\"\npage text=x\n");
        tooltest::ToolRun run =
            RunTool({"replay", job, "-o", dir.file("out.prn"), "--driver", dir.path()});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("outside.job:1: driver-ini=" + ini +
                               " lies outside the driver directory " + dir.path()),
                  std::string::npos)
            << run.err;
    }
}

TEST(Replay, KeepFilesLeavesTheJobsFilesInTheDirectoryGiven) {
    kvtest::TempDir dir;
    tooltest::ToolRun run = RunTool({"replay", ExamplePath("jobs/sample.job"), "-o",
                                     dir.file("out.prn"), "--keep-files", dir.file("kept")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("kept in " + dir.file("kept")), std::string::npos) << run.out;
}

} // namespace

namespace {

// The README's way: a registry set up with kvspool reg, a replay on it.
TEST(Replay, ARegistrySetUpWithRegDecidesWhereFilesGoAndWhetherTheyStay) {
    kvtest::TempDir dir;
    std::string store = dir.file("registry"), spool = dir.file("spool");
    std::filesystem::create_directories(spool);
    tooltest::Environment env = {{"KVSPOOL_REGISTRY", store}};
    const std::string driverKey = "HKLM\\SOFTWARE\\KORVA\\PRINTER\\KV Driver";
    const std::string clueKey = "HKLM\\SOFTWARE\\KORVA\\PRINTER\\KVCLUE";
    ASSERT_EQ(RunTool({"reg", "create-key", driverKey}, env).status, 0);
    ASSERT_EQ(RunTool({"reg", "set", driverKey, "TempFilePath", spool}, env).status, 0);
    ASSERT_EQ(RunTool({"reg", "set", clueKey, "KVCLUE", "2", "-t", "dword"}, env).status, 0);

    tooltest::ToolRun run =
        RunTool({"replay", ExamplePath("jobs/sample.job"), "-o", dir.file("out.prn")}, env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("temp files     5 kept in " + spool), std::string::npos) << run.out;
    // the first job on the driver key wrote its date for the daily clean-up
    tooltest::ToolRun date = RunTool({"reg", "get", driverKey, "LastEraseTime"}, env);
    EXPECT_EQ(date.status, 0) << date.err;
    EXPECT_EQ(date.out.rfind("E8 07 03 00", 0), 0u) << date.out; // 2024-03, the job's date

    ASSERT_EQ(RunTool({"reg", "set", clueKey, "KVCLUE", "0"}, env).status, 0);
    tooltest::ToolRun clean =
        RunTool({"replay", ExamplePath("jobs/sample.job"), "-o", dir.file("out.prn")}, env);
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_NE(clean.out.find("temp files     none left"), std::string::npos) << clean.out;
}

} // namespace

// With --capture no printer output file is opened; an output or a capture
// that is the job description itself is refused before anything runs.
// The summary says where the job went, and a place the job cannot write is
// refused before it starts: the library would fall back on another temp
// directory, or capture nothing, without a word.
TEST(Replay, TheSummarySaysWhereTheJobWent) {
    namespace fs = std::filesystem;
    kvtest::TempDir dir;
    // an unprivileged user's places: a directory nobody may write, and a
    // scratch place everybody may
    const std::string locked = dir.file("locked"), open = dir.file("open");
    fs::create_directories(locked);
    fs::create_directories(open);
    fs::permissions(locked, fs::perms(0555));
    fs::permissions(open, fs::perms(01777));
    fs::permissions(dir.path(), fs::perms(0755));
    // a registry of the user's own with capture switched on
    const std::string store = dir.file("registry");
    const tooltest::Environment withStore = {{"KVSPOOL_REGISTRY", store}};
    const std::string clue = "HKLM\\SOFTWARE\\KORVA\\PRINTER\\KVCLUE";
    ASSERT_EQ(RunTool({"reg", "create-key", clue}, withStore).status, 0);
    ASSERT_EQ(RunTool({"reg", "set", clue, "KVCLUE", "1", "-t", "dword"}, withStore).status, 0);
    ASSERT_EQ(
        RunTool({"reg", "set", clue, "KVCLUEFILE", dir.file("withreg.cap")}, withStore).status, 0);
    const std::string job = ExamplePath("jobs/sample.job");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool asNobody;
        int status;
        std::vector<std::string> says; // in order, stdout then stderr
    } cases[] = {
        {"capture switched on in the registry",
         {"replay", job, "-o", dir.file("withreg.prn")},
         false,
         0,
         {"output         none (the spool stream was captured)\n",
          "registry       " + store + " ($KVSPOOL_REGISTRY)\n",
          "sheets printed none (the job was captured, not printed)\n",
          "capture        " + dir.file("withreg.cap") +
              ", 5518 bytes (the raw spool stream, \"KVCLUE\" 1 in the registry)\n"}},
        {"a capture into a device",
         {"replay", job, "--capture", "/dev/full"},
         false,
         1,
         {"kvspool: --capture /dev/full: not a regular file"}},
        {"a capture into a missing directory",
         {"replay", job, "--capture", dir.file("missing/x.cap")},
         false,
         1,
         {"kvspool: --capture " + dir.file("missing/x.cap") +
          ": the capture cannot start: the directory " + dir.file("missing") + " does not exist"}},
        {"a capture into a directory the user cannot write",
         {"replay", job, "--capture", locked + "/x.cap"},
         true,
         1,
         {"the capture cannot start: the directory " + locked +
          " cannot be written (Permission denied)"}},
        {"temp files kept where the user cannot write",
         {"replay", job, "--keep-files", locked, "-o", open + "/out.prn"},
         true,
         1,
         {"kvspool: " + locked +
          ": the job cannot write its temp files there (Permission denied); give --keep-files a "
          "directory this user may write"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tooltest::Environment env = {{"TMPDIR", open}};
        if (std::string(c.name).find("registry") != std::string::npos)
            env["KVSPOOL_REGISTRY"] = store;
        tooltest::ToolRun run =
            c.asNobody ? tooltest::RunToolAsNobody(c.args, env) : RunTool(c.args, env, dir.path());
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        std::string why;
        EXPECT_TRUE(InOrder(run.out + run.err, c.says, &why)) << why << run.out << run.err;
    }
    // the captured job replaced no output with an empty one, and started nothing as nobody
    EXPECT_FALSE(fs::exists(dir.file("withreg.prn")));
    EXPECT_TRUE(fs::is_empty(locked));
    EXPECT_FALSE(fs::exists(open + "/out.prn"));
}

TEST(Replay, NoFileIsOverwrittenWithoutAWord) {
    kvtest::TempDir dir;
    std::string job = dir.file("mine.job");
    tooltest::WriteFile(job, ReadFile(ExamplePath("jobs/sample.job")));
    const std::string original = ReadFile(job);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char *message; // on standard error; empty: none asked for
    };
    const Case cases[] = {
        {{"replay", job, "-o", job}, 1, "the output would replace the job description"},
        {{"replay", job, "-o", dir.file("./mine.job")}, 1, "would replace the job description"},
        {{"replay", job, "--capture", job}, 1, "the capture would replace the job description"},
        {{"replay", job, "--capture", dir.file("c.bin")}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.back());
        tooltest::ToolRun run = RunTool(c.arguments, {}, dir.path());
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        if (*c.message) {
            EXPECT_NE(run.err.find(std::string("kvspool: ") + c.arguments.back()),
                      std::string::npos)
                << run.err;
        }
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(job), original);
        EXPECT_FALSE(std::filesystem::exists(dir.file("mine.prn"))) << "a printer output opened";
    }
}

namespace {

// Starts the command, sends it the signals once its job is under way (a
// spool file in its scratch directory) and gives its exit status.
int InterruptedRun(const std::vector<std::string> &arguments, const std::string &tmp,
                   const std::vector<int> &signals) {
    const pid_t pid = StartTool(arguments, tmp);
    EXPECT_TRUE(tooltest::WaitForSpoolFiles(tmp, 1, 60)) << "the job never got under way";
    for (int sig : signals)
        kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// SIGINT or SIGTERM during a replay or a sheet count ends the job, removes
// the scratch directory and leaves no output behind; a second signal too.
TEST(Replay, AnInterruptedRunLeavesNothing) {
    kvtest::TempDir dir;
    std::string job = dir.file("long.job");
    tooltest::WriteFile(job, "printer name=\"KV Office Printer\" driver=\"KV Driver\"\n"
                             "job id=1 user=u document=\"long\"\n"
                             "document\n"
                             "page size=4k repeat=60000\n");
    std::string tmp = dir.file("tmp");
    std::filesystem::create_directories(tmp);
    struct Case {
        std::vector<std::string> arguments;
        std::vector<int> signals;
        int status;
    };
    const Case cases[] = {
        {{"replay", job, "-o", dir.file("long.prn")}, {SIGINT}, 130},
        {{"replay", job, "-o", dir.file("long.prn")}, {SIGTERM}, 143},
        {{"replay", job, "-o", dir.file("long.prn")}, {SIGINT, SIGINT}, 130},
        {{"sheets", "--pages", "60000"}, {SIGTERM}, 143},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + std::to_string(c.signals.size()));
        EXPECT_EQ(InterruptedRun(c.arguments, tmp, c.signals), c.status);
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the scratch directory stays";
        EXPECT_FALSE(std::filesystem::exists(dir.file("long.prn")));
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".long.prn"), std::string::npos)
                << entry.path();
    }
}

namespace {

// Jobs beyond the 65,535 temp names of a directory. A forward job keeps a
// page file or two alive at a time, so it runs in time linear in its pages,
// and so does the reading of its sheets; pages that all stay until the
// document ends (reverse order, a booklet without a signature) cannot be
// spooled at all, and the command says so at once instead of searching the
// temp names for every page. The bound fails a run that keeps every page
// file (a quadratic search that ends in a hang).
TEST(Replay, JobsBeyondTheTempNameSpaceEndInTime) {
    // a file system in memory where there is one, else the usual temp path
    const char *kFast =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm/kvspool-tests" : nullptr;
    kvtest::TempDir dir;
    tooltest::WriteFile(dir.file("forward.job"), "document\npage size=16 repeat=70000\n");
    tooltest::WriteFile(dir.file("fast.job"), "document\npage repeat=150000\n");
    tooltest::WriteFile(dir.file("reverse.job"), "document reverse\npage repeat=70000\n");
    tooltest::WriteFile(dir.file("booklet.job"), "document layout=booklet\npage repeat=66000\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> says; // in order, on the stream the status names
        const char *scratchBase = nullptr;
    } cases[] = {
        {{"replay", dir.file("forward.job"), "-o", dir.file("forward.prn")},
         0,
         {"pages spooled  70000 of 70000", "sheets printed 70000", "temp files     none left"}},
        // on a fast temp directory the spooling outruns the printing: the
        // library's page start waits while too many pages wait to print
        {{"replay", dir.file("fast.job"), "-o", dir.file("fast.prn"), "-q"}, 0, {}, kFast},
        {{"sheets", "--pages", "70000"},
         0,
         {"70000 pages, 1-up, model 1: 70000 sheets", "sheet 70000"}},
        {{"replay", dir.file("reverse.job"), "-o", dir.file("reverse.prn")},
         1,
         {"reverse.job: 70000 pages in reverse order: each stays in a temp file of its "
          "own "
          "until the document ends, and a temp directory holds 65535 temp names"}},
        {{"replay", dir.file("booklet.job"), "-o", dir.file("booklet.prn")},
         1,
         {"booklet.job: 66000 pages in one booklet without a signature"}},
        {{"sheets", "--pages", "70000", "--reverse"}, 1, {"kvspool: 70000 pages in reverse order"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        kvtest::TempDir scratch(
            c.scratchBase ? std::string(c.scratchBase)
                          : (std::filesystem::temp_directory_path() / "kvspool-tests").string());
        tooltest::ToolRun run = RunTool(c.args, {{"TMPDIR", scratch.path()}}, {}, 180);
        ASSERT_FALSE(run.timedOut) << "still running after 180 s";
        EXPECT_EQ(run.status, c.status) << run.err;
        std::string why;
        EXPECT_TRUE(InOrder(c.status == 0 ? run.out : run.err, c.says, &why))
            << why << run.out << run.err;
        // the scratch directory went with the command
        EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("reverse.prn")));
}

} // namespace
