// The command line a person gets wrong: every usage mistake exits 1 with one
// "kvspool:" line that says what is wrong and where the help is; 2 stays the
// status of a job that failed. --version names the library the command uses.
#include "json_reader.h"
#include "temp_dir.h"
#include "tool_run.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

using tooltest::RunTool;

namespace {

// One row is a command line after the program name, the status it must end with, and a piece of
// the message. The piece is searched for anywhere in standard error, so a row may quote only the
// end of the message, as "reg get" does with its pointer to the help.
struct Usage {
    std::vector<std::string> arguments;
    int status;
    const char *says; // on standard error, after "kvspool: "
};

// The list of subcommands is spelled out in the first two rows, so a new subcommand changes both.
// The help named in brackets belongs to the deepest subcommand reached: "driver" alone points to
// "driver --help", "driver check" to "driver check --help".
const Usage kUsageMistakes[] = {
    {{}, 1, "give a subcommand: replay, inspect, sheets, reg, driver, help (kvspool --help)"},
    {{"bogus"},
     1,
     "'bogus' is not a subcommand; one of replay, inspect, sheets, reg, driver, help"},
    {{"--bogus"}, 1, "--bogus (kvspool --help)"},
    {{"replay"}, 1, "JOB is required (kvspool replay --help)"},
    {{"replay", "a.job", "b.job"}, 1, "b.job (kvspool replay --help)"},
    {{"sheets", "--pages", "many"}, 1, "--pages = many (kvspool sheets --help)"},
    {{"sheets", "--layout", "3up"}, 1, "--layout: 3up not in {1up,2up,4up,booklet}"},
    {{"reg"}, 1, "A subcommand is required (kvspool reg --help)"},
    {{"reg", "get"}, 1, "(kvspool reg get --help)"},
    {{"inspect"}, 1, "FILE is required (kvspool inspect --help)"},
    {{"help", "bogus"}, 1, "help: 'bogus' is not a subcommand"},
    {{"driver"}, 1, "A subcommand is required (kvspool driver --help)"},
    {{"driver", "check"}, 1, "DIR is required (kvspool driver check --help)"},
    {{"driver", "check", "/nonexistent"}, 1, "/nonexistent: no driver ini file there"},
};

TEST(Usage, EveryMistakeExitsOneWithAKvspoolMessage) {
    for (const Usage &u : kUsageMistakes) {
        tooltest::ToolRun run = RunTool(u.arguments);
        std::string line;
        // Each argument brings its own leading space, so {"reg", "get"} is traced as "kvspool reg
        // get" and the empty row as plain "kvspool".
        for (const std::string &a : u.arguments)
            line += " " + a;
        SCOPED_TRACE("kvspool" + line);
        EXPECT_EQ(run.status, u.status) << run.err;
        // rfind with position 0 can match only at the very start, so anything printed before the
        // prefix fails here.
        EXPECT_EQ(run.err.rfind("kvspool: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(u.says), std::string::npos) << run.err;
        // The first line break must be the last character, which rules out a second line as well
        // as a missing end of line. With empty output both sides equal npos, so silence is caught
        // by the prefix check above, not here.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(Usage, HelpIsASubcommandAsWellAsAnOption) {
    // These texts are looked for on standard output with status 0: help that was asked for is a
    // result, while the mistakes above must leave standard output empty.
    const struct {
        std::vector<std::string> arguments;
        const char *shows;
    } kHelp[] = {
        {{"help"}, "Subcommands:"},
        {{"help", "replay"}, "Usage: kvspool replay"},
        {{"help", "reg"}, "create-key"},
        {{"--help"}, "Exit status:"},
        // each subcommand's help ends in an example of its use
        {{"replay", "--help"}, "Examples:\n  kvspool replay "},
        {{"inspect", "--help"}, "Examples:\n  kvspool inspect "},
        {{"sheets", "--help"}, "Examples:\n  kvspool sheets "},
        {{"reg", "--help"}, "Examples:\n  kvspool reg "},
        {{"driver", "check", "--help"}, "Example:\n  kvspool driver check "},
    };
    for (const auto &h : kHelp) {
        tooltest::ToolRun run = RunTool(h.arguments);
        // back() needs at least one argument, so a row with an empty list cannot be added here.
        SCOPED_TRACE(h.arguments.back());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(h.shows), std::string::npos) << run.out;
    }
}

TEST(Usage, TheHelpListsTheExitStatuses) {
    tooltest::ToolRun run = RunTool({"--help"});
    ASSERT_EQ(run.status, 0);
    // The pieces are matched as text, so rewording or wrapping one of these help lines fails the
    // test even when the statuses themselves stay the same.
    EXPECT_TRUE(tooltest::InOrder(run.out, {"Exit status:", "0  done", "1  a mistake",
                                            "2  the job failed, reported an error, printed fewer "
                                            "pages than it should, or left files",
                                            "130, 143  replay or sheets interrupted"}))
        << run.out;
}

TEST(Usage, VersionNamesTheCommandAndTheLibraryItUses) {
    tooltest::ToolRun run = RunTool({"--version"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("kvspool ", 0), 0u) << run.out;
    // The leading line break makes the library entry start a line of its own below the command's
    // version.
    size_t library = run.out.find("\nlibrary libkvspool.so");
    ASSERT_NE(library, std::string::npos) << run.out;
    // Both searches start at the library line, so brackets in the command's own line are not
    // picked up. The closing one must end its line, which lets a path contain ")" itself.
    size_t open = run.out.find(" (", library), close = run.out.find(")\n", library);
    ASSERT_NE(open, std::string::npos) << run.out;
    ASSERT_NE(close, std::string::npos) << run.out;
    // Skips the two characters " (": with open at 30 and close at 50 this takes 18 characters from
    // 32. The asserts above are needed because npos would wrap in this sum.
    std::string path = run.out.substr(open + 2, close - open - 2);
    EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    // is_regular_file follows links, so only this check shows that the printed path is the
    // resolved file and not a link to it.
    EXPECT_FALSE(std::filesystem::is_symlink(path)) << path;
}

} // namespace

namespace {

// --json on replay, sheets and inspect: one JSON document on standard
// output with the fields the README's schema names.
TEST(Usage, JsonFormsAreOneDocumentWithTheSchemasFields) {
    // The cases share this directory and depend on their order: the first writes c.prn and the
    // last inspects it. "missing" is never created, which is what gives the last case its status
    // 1.
    kvtest::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        // Bare numbers have meaning only through the pieces before them. In the replay case 2
        // spooled pages in 3 copies give 6 out, and 3 passes of 2 sheets give 6 printed.
        std::vector<std::string> holds; // in order
    } cases[] = {
        {{"replay", tooltest::ExamplePath("jobs/collated-copies.job"), "-o", dir.file("c.prn"),
          "--json"},
         0,
         {"\"kvspool\": \"replay\"", "\"schema\": 1", "\"output\": {",
          "\"bytes\": ", "\"pages\": {", "\"described\": 2", "\"spooled\": 2", "\"out\": 6",
          "\"sheets\": {", "\"printed\": 6", "\"per_pass\": 2", "\"passes\": 3", "\"copies\": 3",
          "\"copies_made_by\": \"system\"", "\"temp_files\": {", "\"left\": 0", "\"reports\": []",
          "\"problems\": []", "\"status\": 0"}},
        {{"sheets", "--pages", "8", "--layout", "booklet", "--model", "2", "--json"},
         0,
         {"\"kvspool\": \"sheets\"", "\"pages\": 8", "\"two_sided\": true", "\"sheets\": [",
          "\"sheet\": 1", "\"side\": \"front\"", "\"sent_second\": true", "\"cells\": [", "3", "6",
          "\"sent\": [", "5", "4", "3", "6", "\"left_out\": []", "\"left_out_at_end\": []"}},
        {{"inspect", dir.file("c.prn"), dir.file("missing"), "--json"},
         1,
         {"\"kvspool\": \"inspect\"", "\"files\": [", "\"kind\": \"printer output\"",
          "\"sound\": true", "\"lines\": [", "\"file\": \"" + dir.file("missing") + "\"",
          "\"error\": \""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        tooltest::ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Checked even when the status is 1: a file that cannot be read becomes an "error" entry
        // inside the document and does not replace it.
        EXPECT_TRUE(tooltest::IsOneJsonValue(run.out)) << run.out;
        std::string why;
        EXPECT_TRUE(tooltest::InOrder(run.out, c.holds, &why)) << why << run.out;
    }
}

} // namespace
