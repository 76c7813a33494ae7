// kvspool inspect on the files a real replay leaves: its page index, page
// files and settings file (kept with --keep-files), its printer output and
// its capture file; and on an index that is damaged.
#include "temp_dir.h"
#include "tool_run.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>

using tooltest::ExamplePath;
using tooltest::InOrder;
using tooltest::ReadFile;
using tooltest::RunTool;

namespace {

class Inspect : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new kvtest::TempDir;
        kept_ = dir_->file("kept");
        tooltest::ToolRun run = RunTool({"replay", ExamplePath("jobs/reverse.job"), "-o",
                                         dir_->file("out.prn"), "--keep-files", kept_});
        ASSERT_EQ(run.status, 0) << run.err;
        for (const auto &entry : std::filesystem::directory_iterator(kept_)) {
            tooltest::ToolRun inspected = RunTool({"inspect", entry.path().string()});
            std::string first = inspected.out.substr(0, inspected.out.find('\n'));
            std::string kind = first.substr(first.find(": ") + 2);
            kind = kind.substr(0, kind.find(','));
            files_->emplace(kind, entry.path().string());
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        files_->clear();
    }
    // A kept file of one kind; empty when there is none.
    static std::string kept(const std::string &kind) {
        auto found = files_->find(kind);
        return found == files_->end() ? std::string() : found->second;
    }
    static tooltest::ToolRun inspect(const std::string &file) { return RunTool({"inspect", file}); }

    static kvtest::TempDir *dir_;
    static std::string kept_;
    static std::multimap<std::string, std::string> *files_;
};

kvtest::TempDir *Inspect::dir_ = nullptr;
std::string Inspect::kept_;
std::multimap<std::string, std::string> *Inspect::files_ =
    new std::multimap<std::string, std::string>;

TEST_F(Inspect, AReplayLeavesEachKindAndEachIsRecognised) {
    EXPECT_EQ(files_->count("page file"), 3u);
    EXPECT_GE(files_->count("settings file"), 1u);
    // the first index of a reverse-order job, and its second index
    EXPECT_EQ(files_->count("page index"), 2u);
    EXPECT_EQ(files_->count("unknown file"), 0u);
}

TEST_F(Inspect, TheFirstIndexShowsItsEntriesAndGroups) {
    std::string first;
    for (auto [at, end] = files_->equal_range("page index"); at != end; ++at) {
        if (inspect(at->second).out.find("end of job") != std::string::npos)
            first = at->second;
    }
    ASSERT_NE(first, "");
    tooltest::ToolRun run = inspect(first);
    EXPECT_EQ(run.status, 0) << run.out;
    std::string why;
    // a settings entry, then the sheets last page first, then the end of the job
    EXPECT_TRUE(
        InOrder(run.out,
                {"settings", "settings file", "page", "data 26 bytes, then the 4 page flag bytes",
                 "end of group", "sheet 1: 1 page", "sheet 3: 1 page", "end of job",
                 "3 sheets, 0 control groups, 1 settings entry"},
                &why))
        << why << run.out;
}

TEST_F(Inspect, APageFileShowsItsHeaderDataAndFlags) {
    tooltest::ToolRun run = inspect(kept("page file"));
    EXPECT_EQ(run.status, 0) << run.out;
    std::string why;
    EXPECT_TRUE(InOrder(run.out,
                        {"signature", "\"KORVAPrintDriver\"", "overlay switch", "overlay block",
                         "settings file", "(present beside it)", "header flags", "376  page data",
                         "bytes, begins \"page", "page flags", "0x00000000, a page with content"},
                        &why))
        << why << run.out;
}

TEST_F(Inspect, ASettingsFileShowsEveryFieldByName) {
    tooltest::ToolRun run = inspect(kept("settings file"));
    EXPECT_EQ(run.status, 0) << run.out;
    std::string why;
    EXPECT_TRUE(InOrder(run.out,
                        {"settings block  1312 bytes", "0  model                1",
                         "40  copies               1", "46  copy-mode            1 (system)",
                         "56  driver-ini           \"/", "659  reverse              on",
                         "682  layout-code", "1230  signature-size", "1240  booklet-bits"},
                        &why))
        << why << run.out;
}

TEST_F(Inspect, ThePrinterOutputShowsHeaderPagesAndFooter) {
    tooltest::ToolRun run = inspect(dir_->file("out.prn"));
    EXPECT_EQ(run.status, 0) << run.out;
    std::string why;
    EXPECT_TRUE(
        InOrder(run.out,
                {"printer output", "job-language header", "@KJL STARTJOB MACHINE=", "USER=\"dave\"",
                 "@KJL EN LA=QSL/PAGE", "job packet, 68 bytes", "device value 0x", "session opened",
                 "page 1: job 104, flag word 0x0, 26 bytes \"page three", "page 3: job 104",
                 "\"page one", "session closed", "footer", "3 pages, 0 blank pages"},
                &why))
        << why << run.out;
}

TEST_F(Inspect, ACaptureFileShowsItsSettingsRecords) {
    std::string capture = dir_->file("capture.bin");
    tooltest::ToolRun replay = RunTool({"replay", ExamplePath("jobs/duplex-2up.job"), "-o",
                                        dir_->file("cap.prn"), "--capture", capture});
    ASSERT_EQ(replay.status, 0) << replay.err;
    tooltest::ToolRun run = inspect(capture);
    EXPECT_EQ(run.status, 0) << run.out;
    std::string why;
    EXPECT_TRUE(InOrder(run.out,
                        {"capture file", "0  document settings record (type 17), tail 0",
                         "duplex               on", "layout-on            on",
                         "682  layout-code          1", "1316  page data, 12312 bytes",
                         "1 settings record"},
                        &why))
        << why << run.out;
}

TEST_F(Inspect, ADamagedIndexIsPointedAtByOffset) {
    std::string first;
    for (auto [at, end] = files_->equal_range("page index"); at != end; ++at) {
        if (inspect(at->second).out.find("end of job") != std::string::npos)
            first = at->second;
    }
    ASSERT_NE(first, "");
    std::string bytes = ReadFile(first);
    // the first page entry, behind the settings entry
    size_t page = bytes.find('\x01', 16);
    ASSERT_NE(page, std::string::npos);
    std::string at = "problem at offset " + std::to_string(page - 16) + ": ";
    struct Damage {
        const char *what;
        std::string bytes;
        std::string says;
    } damages[] = {
        {"type byte", bytes.substr(0, page) + '\x02' + bytes.substr(page + 1),
         at + "the byte 0x02 starts no entry"},
        {"cut name", bytes.substr(0, page + 4), at + "the entry of type 0x01 is cut off"},
        {"name with a path", bytes.substr(0, page + 1) + "../x.tmp" + '\0' + '\xFF' + '\xFE',
         at + "the name \"../x.tmp\" is no bare spool file name"},
        {"settings inside a group",
         bytes.substr(0, page) + std::string("\x01\x00", 2) + bytes.substr(16, page - 16) +
             bytes.substr(page),
         "a settings entry inside a group"},
        {"after the end", bytes + '\xFF', "an entry after the end-of-job entry"},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        std::string path = dir_->file("damaged.tmp");
        tooltest::WriteFile(path, d.bytes);
        tooltest::ToolRun run = RunTool({"inspect", "--as", "index", path});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find(d.says), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
    }
}

TEST_F(Inspect, AFileOfNoKnownKindIsNamedAsSuch) {
    std::string path = dir_->file("notes.txt");
    tooltest::WriteFile(path, "just some notes\n");
    tooltest::ToolRun run = inspect(path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("notes.txt: is none of the files kvspool knows"), std::string::npos)
        << run.err;
    tooltest::ToolRun missing = inspect(dir_->file("none"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none: does not exist"), std::string::npos) << missing.err;
}

// Damaged files, each as a command line, its exit code and what it says:
// what the file most likely was and what is wrong with it.
TEST_F(Inspect, ADamagedFileIsNamedForWhatItMostLikelyWas) {
    const std::string signature = "KORVAPrintDriver";
    std::string random;
    for (int i = 0; i < 600; ++i)
        random += static_cast<char>((i * 167 + 13) % 251 + 1);
    struct Case {
        const char *file;
        std::string bytes;
        std::vector<std::string> as;
        std::string says;
    } cases[] = {
        {"ten",
         signature.substr(0, 10),
         {"--as", "index"},
         "ten: read as a page index, damaged: the file (10 bytes) is shorter than the 16-byte "
         "spool file signature"},
        {"random",
         random,
         {"--as", "page"},
         "random: read as a page file, damaged: the file does not start with the spool file "
         "signature (and "},
        {"bare", signature, {}, "bare: most likely a page index, damaged: nothing follows"},
        {"cutpage",
         signature + std::string(104, '\0'),
         {},
         "cutpage: most likely a page file, damaged: a page file holds at least its 376-byte "
         "header"},
        {"cutsettings",
         signature + std::string("\x01\x00\x00\x00", 4) + std::string(700, '\0'),
         {},
         "cutsettings: most likely a settings file, damaged: the block is 608 bytes short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir_->file(c.file);
        tooltest::WriteFile(path, c.bytes);
        std::vector<std::string> args = {"inspect"};
        args.insert(args.end(), c.as.begin(), c.as.end());
        args.push_back(path);
        tooltest::ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("starts no entry"), std::string::npos) << run.out;
    }
}

TEST_F(Inspect, AMissingFileDoesNotStopTheOthersAndAFullOutputFails) {
    std::string page = kept("page file");
    ASSERT_NE(page, "");
    tooltest::ToolRun run = RunTool({"inspect", dir_->file("none"), page});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("none: does not exist"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("== " + page + "\n" + page + ": page file"), std::string::npos)
        << run.out;
    // standard output that cannot be written is a failure too
    int full = std::system(
        ("'" + std::string(KV_TOOL_PATH) + "' inspect '" + page + "' >/dev/full 2>/dev/null")
            .c_str());
    ASSERT_TRUE(WIFEXITED(full));
    EXPECT_EQ(WEXITSTATUS(full), 1);
}

} // namespace

namespace {

// Small inconsistencies, each with the command line that showed it: the
// data a page file holds without its 4 flag bytes, the machine name written
// alike in the header and the packet, a settings change that changes no
// field, a copy count below 1, and "-" for standard input.
TEST(InspectAndReplay, SayTheSameThingTheSameWay) {
    kvtest::TempDir dir;
    const std::string kept = dir.file("kept");
    tooltest::WriteFile(dir.file("letter.job"),
                        "printer name=P\njob user=u\ndocument copies=-5 copy-mode=printer\n"
                        "page text=\"0123456789\"\n");
    ASSERT_EQ(RunTool({"replay", dir.file("letter.job"), "-o", dir.file("letter.prn"),
                       "--keep-files", kept})
                  .status,
              0);
    ASSERT_EQ(
        RunTool({"replay", dir.file("letter.job"), "--capture", dir.file("letter.cap")}).status, 0);
    std::string pageFile;
    for (const auto &entry : std::filesystem::directory_iterator(kept)) {
        if (RunTool({"inspect", entry.path().string()}).out.find(": page file,") !=
            std::string::npos)
            pageFile = entry.path().string();
    }
    ASSERT_NE(pageFile, "");
    // two session frames of the example job control module with one block
    std::string block(1312, '\0');
    block[0] = 1;
    std::string frames;
    for (char kind : {'O', 'S'})
        frames += std::string("KVJ") + kind + std::string("\x20\x05\0\0", 4) + block;
    tooltest::WriteFile(dir.file("frames.prn"), frames);

    struct Case {
        std::vector<std::string> args;
        std::string input; // standard input
        int status;
        std::vector<std::string> says; // in order on stdout
    } cases[] = {
        {{"inspect", pageFile},
         "",
         0,
         {"376  page data          10 bytes, begins \"0123456789\"\n",
          "386  page flags         0x00000000"}},
        {{"inspect", dir.file("letter.prn")},
         "",
         0,
         {"@KJL STARTJOB MACHINE=\"\\\\", "machine \"\\\\"}},
        {{"inspect", dir.file("frames.prn")},
         "",
         0,
         {"settings changed within the session:\n", "none: every field as before\n"}},
        {{"inspect", dir.file("letter.cap")}, "", 0, {"copies ", "-5 (below 1: one copy)"}},
        {{"inspect", "-"},
         dir.file("letter.prn"),
         0,
         {"standard input: printer output, ", "job-language header"}},
        {{"replay", "-", "-o", dir.file("piped.prn")},
         dir.file("letter.job"),
         0,
         {"job            standard input\n", "pages spooled  1 of 1\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        tooltest::ToolRun run = RunTool(c.args, {}, dir.path(), 0, c.input);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        std::string why;
        EXPECT_TRUE(InOrder(run.out, c.says, &why)) << why << run.out << run.err;
    }
    // the index names the same data size as the page file
    std::string index;
    for (const auto &entry : std::filesystem::directory_iterator(kept)) {
        tooltest::ToolRun run = RunTool({"inspect", entry.path().string()});
        if (run.out.find(": page index,") != std::string::npos)
            index = run.out;
    }
    EXPECT_NE(index.find("data 10 bytes, then the 4 page flag bytes 0x00000000"), std::string::npos)
        << index;
    // binary printer output is not written to a terminal
    tooltest::ToolRun onTerminal =
        tooltest::RunToolOnTerminal({"replay", dir.file("letter.job"), "-o", "-"});
    EXPECT_EQ(onTerminal.status, 1) << onTerminal.err;
    EXPECT_NE(onTerminal.err.find("kvspool: -o -: standard output is a terminal, and the printer "
                                  "output is binary"),
              std::string::npos)
        << onTerminal.err;
    EXPECT_EQ(onTerminal.out.find("@KJL"), std::string::npos);
    // standard input without -o has no name to give the output
    tooltest::ToolRun run = RunTool({"replay", "-"}, {}, dir.path(), 0, dir.file("letter.job"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kvspool: the job description comes from standard input: name the "
                           "output with -o"),
              std::string::npos)
        << run.err;
}

} // namespace
