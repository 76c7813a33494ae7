// The command line a person gets wrong: every usage mistake exits 1 with one
// "kvspool:" line that says what is wrong and where the help is; 2 stays the
// status of a job that failed. --version names the library the command uses.
#include "json_reader.h"
#include "temp_dir.h"
#include "tool_run.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>

using tooltest::RunTool;

namespace {

// One mistaken command line and the outcome expected of it. The text in says is looked for
// anywhere in the message, so a row may quote just the part that matters.
struct Usage {
    std::vector<std::string> arguments;
    int status;
    const char *says; // on standard error, after "kvspool: "
};

// The first row's empty list runs the command with no arguments at all. Several texts stop early,
// such as "kvspool driver check needs DIR: ", which leaves the rest of the message free to change.
const Usage kUsageMistakes[] = {
    {{}, 1, "give a subcommand: replay, inspect, sheets, reg, driver, help (kvspool --help)"},
    {{"bogus"},
     1,
     "'bogus' is not a subcommand; one of replay, inspect, sheets, reg, driver, help"},
    // the parser's mistakes in the command's words: the option or argument,
    // what was given, what it takes
    {{"--bogus"}, 1, "--bogus is not an option of kvspool (kvspool --help)"},
    {{"sheets", "--bogus"},
     1,
     "--bogus is not an option of kvspool sheets (kvspool sheets --help)"},
    {{"replay"},
     1,
     "kvspool replay needs JOB: the job description (docs/job-format.md), or a "
     "capture file"},
    {{"replay", "a.job", "b.job"},
     1,
     "'b.job' is one argument too many: kvspool replay takes JOB (kvspool replay --help)"},
    {{"sheets", "--pages", "many"},
     1,
     "--pages: 'many' is not a whole number (0 or more); --pages is the number of pages: 1 to "
     "1000000 (kvspool sheets --help)"},
    {{"sheets", "--pages"}, 1, "--pages needs a value: the number of pages: 1 to 1000000"},
    {{"sheets", "--pages", "1", "--pages", "2"}, 1, "--pages is given more than once"},
    {{"sheets", "--pages", "0"},
     1,
     "--pages 0: a job needs at least one page (--pages takes 1 to "
     "1000000)"},
    {{"sheets", "--copies", "x", "--pages", "1"},
     1,
     "--copies: 'x' is not a whole number; --copies is the copy count: -32768 to 32767"},
    {{"sheets", "--layout", "3up"}, 1, "--layout: '3up' is not one of 1up, 2up, 4up, booklet"},
    {{"replay", "job", "--json=maybe"}, 1, "--json is a switch: it takes no value"},
    {{"reg"},
     1,
     "kvspool reg needs a subcommand: one of list, get, set, delete, create-key (kvspool reg "
     "--help)"},
    {{"reg", "get"}, 1, "kvspool reg get needs KEY: the key (kvspool reg get --help)"},
    {{"reg", "get", "k", "n", "x"},
     1,
     "'x' is one argument too many: kvspool reg get takes KEY NAME"},
    {{"inspect"}, 1, "kvspool inspect needs FILE: the files to explain"},
    {{"inspect", "--as", "bogus", "f"},
     1,
     "--as: 'bogus' is not one of index, page, settings, output, form, capture"},
    {{"help", "bogus"}, 1, "help: 'bogus' is not a subcommand"},
    {{"driver"}, 1, "kvspool driver needs a subcommand: one of check (kvspool driver --help)"},
    {{"driver", "check"}, 1, "kvspool driver check needs DIR: "},
    {{"driver", "check", "/nonexistent"}, 1, "/nonexistent: no driver ini file there"},
};

TEST(Usage, EveryMistakeExitsOneWithAKvspoolMessage) {
    for (const Usage &u : kUsageMistakes) {
        tooltest::ToolRun run = RunTool(u.arguments);
        std::string line;
        // The joined words go into the trace, so that a failure shows the command line that caused
        // it.
        for (const std::string &a : u.arguments)
            line += " " + a;
        SCOPED_TRACE("kvspool" + line);
        EXPECT_EQ(run.status, u.status) << run.err;
        // rfind with position 0 can match at the start alone, which makes it a test for a prefix.
        EXPECT_EQ(run.err.rfind("kvspool: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(u.says), std::string::npos) << run.err;
        // The first line break has to be the last character, so a second line fails. With empty
        // output both sides are npos and compare equal; that case is caught by the prefix check
        // above.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(Usage, HelpIsASubcommandAsWellAsAnOption) {
    // Each row pairs a command line with one text its help must contain. The help is expected on
    // standard output with status 0, unlike the usage mistakes, which leave standard output empty.
    // Arguments may not be empty here, since the trace takes the last one.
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
        SCOPED_TRACE(h.arguments.back());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(h.shows), std::string::npos) << run.out;
    }
}

TEST(Usage, TheHelpListsTheExitStatuses) {
    tooltest::ToolRun run = RunTool({"--help"});
    ASSERT_EQ(run.status, 0);
    // The two blanks between a status and its meaning belong to the text searched for. InOrder
    // also fixes the sequence, so a list with the statuses swapped fails although each entry is
    // present.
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
    // The leading line break makes sure the library stands on a line of its own and is not just
    // mentioned within another one.
    size_t library = run.out.find("\nlibrary libkvspool.so");
    ASSERT_NE(library, std::string::npos) << run.out;
    size_t open = run.out.find(" (", library), close = run.out.find(")\n", library);
    ASSERT_NE(open, std::string::npos) << run.out;
    ASSERT_NE(close, std::string::npos) << run.out;
    // The path lies between " (" and ")". For " (/a/b)" with open at 30, close is 36 and the
    // length 36 - 30 - 2 = 4, giving "/a/b". The assertions above keep npos out of this
    // arithmetic.
    std::string path = run.out.substr(open + 2, close - open - 2);
    EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    // is_regular_file follows links, so a link to the library would pass the check before this
    // one; the path reported has to be that of the file itself.
    EXPECT_FALSE(std::filesystem::is_symlink(path)) << path;
}

} // namespace

namespace {

// --json on replay, sheets and inspect: one JSON document on standard
// output with the fields the schema (docs/json.md) names.
TEST(Usage, JsonFormsAreOneDocumentWithTheSchemasFields) {
    // The rows share this directory and depend on their order: the inspect row reads the c.prn
    // that the replay row writes. Its other file does not exist, which gives status 1 but still a
    // complete document with an entry for each file.
    kvtest::TempDir dir;
    // In the replay row the numbers belong together: 2 pages described in 3 copies make 6 pages
    // out, and 2 sheets per pass in 3 passes make 6 printed. Changing the example job's pages or
    // copies means changing them all.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> holds; // in order
    } cases[] = {
        {{"replay", tooltest::ExamplePath("jobs/collated-copies.job"), "-o", dir.file("c.prn"),
          "--json"},
         0,
         {"\"kvspool\": \"replay\"", "\"schema\": 2", "\"output\": {",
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
        EXPECT_TRUE(tooltest::IsOneJsonValue(run.out)) << run.out;
        // InOrder fills this with the text it missed and the offset it had reached; without it a
        // failure would show just the whole document.
        std::string why;
        EXPECT_TRUE(tooltest::InOrder(run.out, c.holds, &why)) << why << run.out;
    }
}

} // namespace

namespace {

// The lines a run wrote on stderr, without "kvspool: ".
std::vector<std::string> SaidOnStderr(const std::string &err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        // Warnings are left out because they are not expected among a document's problems. 9 is
        // the length of "kvspool: ", so "kvspool: a.job:1: bad" becomes "a.job:1: bad", and a line
        // without that prefix is dropped.
        if (line.rfind("kvspool: ", 0) == 0 && line.rfind("kvspool: warning: ", 0) != 0)
            lines.push_back(line.substr(9));
    }
    return lines;
}

// Every --json run writes one document, whatever its exit status: a usage
// mistake, a description that cannot be used, a job that failed or
// reported an error. Its problems are what stderr says; its status and the
// status's meaning close it.
TEST(Usage, EveryJsonRunWritesOneDocumentWhateverItsStatus) {
    kvtest::TempDir dir;
    // The three files fail at different stages: bad.job has an unknown field in its first line,
    // nomodule.job is sound and fails through the driver it is replayed with, and driver.ini has
    // its section heading but no entries, for the sheets run that takes this directory as its
    // driver.
    tooltest::WriteFile(dir.file("bad.job"), "document frob=1\npage\n");
    tooltest::WriteFile(dir.file("nomodule.job"), "document\npage text=x\n");
    tooltest::WriteFile(dir.file("driver.ini"), "[User Mode Printer Driver Information]\n");
    // the example driver with a job control module that is not there: its
    // message program reports 505
    namespace fs = std::filesystem;
    // The example driver is found relative to the command: for a command at /b/tool/kvspool, two
    // steps up give /b, and the driver is in /b/examples/driver.
    const fs::path example =
        fs::path(KV_TOOL_PATH).parent_path().parent_path() / "examples" / "driver";
    const std::string broken = dir.file("broken");
    // With its default options fs::copy creates the target directory and copies the files in it,
    // but does not descend into subdirectories. The copy lets the ini file be changed without
    // touching the example.
    fs::copy(example, broken);
    std::string ini = tooltest::ReadFile(broken + "/driver.ini");
    const size_t key = ini.find("JobConModule=");
    ASSERT_NE(key, std::string::npos);
    // Replaces the entry up to its line break, which stays. With "JobConModule=jc.so" at 40 the
    // break is at 58, so 18 characters go. If the entry ended the file without a break, the length
    // would be cut off at the end of the text.
    ini.replace(key, ini.find('\n', key) - key, "JobConModule=missing.so");
    tooltest::WriteFile(broken + "/driver.ini", ini);
    const std::string sample = tooltest::ExamplePath("jobs/sample.job");
    // Looked up with at(), which throws for a status not listed, so a row with another exit status
    // needs its meaning added here.
    const std::map<int, std::string> meanings = {
        {0, "done"},
        {1, "a mistake in the command line or in an input (the message says which)"},
        {2, "the job failed, reported an error, printed fewer pages than it should, or left "
            "files"}};
    // The rows run in order in one directory: the later inspect of s.prn needs the file that the
    // first replay wrote.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> problems; // each begins so, in order
        bool onStderr = false;             // replay -o -: the document goes to stderr
    } cases[] = {
        {{"replay", sample, "-o", dir.file("s.prn"), "--json"}, 0, {}},
        {{"replay", sample, "-o", "-", "--json"}, 0, {}, true},
        {{"replay", dir.file("bad.job"), "-o", dir.file("b.prn"), "--json"},
         1,
         {dir.file("bad.job") + ":1: 'frob' is not a settings field"}},
        {{"replay", "--json"}, 1, {"kvspool replay needs JOB: "}},
        {{"replay", dir.file("bad.job"), "-o", "-", "--json"},
         1,
         {dir.file("bad.job") + ":1: "},
         true},
        {{"replay", dir.file("nomodule.job"), "-o", dir.file("n.prn"), "--driver", broken,
          "--no-driver-check", "--json"},
         2,
         {"the job reported error 505 ",
          dir.file("nomodule.job") + ":2: page 1 could not be ended"}},
        {{"sheets", "--pages", "4", "--json"}, 0, {}},
        {{"sheets", "--pages", "4", "--driver", dir.path(), "--json"},
         1,
         {dir.file("driver.ini") + ": SplResourceModule: not in the section"}},
        {{"sheets", "--json", "--pages", "many"}, 1, {"--pages: 'many' is not a whole number"}},
        {{"inspect", sample, "--json"}, 1, {sample + ": is none of the files kvspool knows"}},
        {{"inspect", dir.file("s.prn"), "--json"}, 0, {}},
        {{"inspect", "--json", "--as", "nothing", sample}, 1, {"--as: 'nothing' is not one of"}},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += " " + a;
        SCOPED_TRACE("kvspool" + line);
        tooltest::ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // With the document on standard error, the messages come before it, so it is taken from
        // the first brace on; no message of such a row may contain one. The conditional yields a
        // temporary string, which the const reference keeps alive to the end of the loop body.
        const std::string &text = c.onStderr ? run.err.substr(run.err.find('{')) : run.out;
        // An assertion, since parsing and looking up fields below make sense only for a single
        // well-formed value.
        ASSERT_TRUE(tooltest::IsOneJsonValue(text)) << run.out << run.err;
        tooltest::Json document = tooltest::JsonParser(text).whole();
        EXPECT_EQ(document["kvspool"].text, c.args[0]);
        EXPECT_EQ(document["schema"].text, "2");
        EXPECT_EQ(document["status"].text, std::to_string(c.status));
        EXPECT_EQ(document["status_meaning"].text, meanings.at(c.status));
        std::vector<std::string> problems;
        for (const tooltest::Json &problem : document["problems"].items)
            problems.push_back(problem.text);
        // The document has to repeat the messages on standard error exactly, in number and order.
        // The table then checks just how the first few begin, so a row need not list each problem
        // a failed job reports.
        EXPECT_EQ(problems,
                  SaidOnStderr(c.onStderr ? run.err.substr(0, run.err.find('{')) : run.err));
        // Ends the test before the loop could index past the problems that were reported.
        ASSERT_GE(problems.size(), c.problems.size());
        for (size_t i = 0; i < c.problems.size(); ++i)
            EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u) << problems[i];
    }
}

} // namespace

namespace {

// No input holds the command: a FIFO (which an open would wait on for a
// writer), a device or a directory is refused at once, naming what it is.
TEST(Usage, AFifoADeviceOrADirectoryIsRefusedAtOnce) {
    kvtest::TempDir dir;
    const std::string fifo = dir.file("fifo"), drivers = dir.file("drivers");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(drivers);
    // Here the FIFO is the ini file inside an ordinary directory, so --driver gets past the
    // directory and meets it one level down.
    ASSERT_EQ(mkfifo((drivers + "/driver.ini").c_str(), 0600), 0);
    tooltest::WriteFile(dir.file("content.job"), "document\npage file=fifo\n");
    const std::string sample = tooltest::ExamplePath("jobs/sample.job");
    // Stops after "not a" because the words that follow depend on the use: the --library row adds
    // " library file", the --driver row " driver ini file".
    const std::string isFifo = ": is a FIFO (named pipe), not a";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"replay", fifo, "-o", dir.file("x.prn")}, fifo + isFifo},
        {{"replay", "/dev/zero", "-o", dir.file("x.prn")}, "/dev/zero: is a character device"},
        {{"replay", dir.path(), "-o", dir.file("x.prn")}, dir.path() + ": is a directory"},
        {{"replay", "--as", "capture", fifo, "-o", dir.file("x.prn")}, fifo + isFifo},
        {{"sheets", "--job", fifo}, fifo + isFifo},
        {{"inspect", fifo}, fifo + isFifo},
        {{"inspect", "/dev/zero"}, "/dev/zero: is a character device, not a file"},
        {{"inspect", dir.path()}, dir.path() + ": is a directory, not a file"},
        {{"inspect", "--as-job", fifo}, fifo + isFifo},
        {{"replay", dir.file("content.job"), "-o", dir.file("x.prn")},
         "content.job:2: file 'fifo' is a FIFO (named pipe), not a regular file"},
        {{"replay", sample, "-o", fifo}, fifo + ": nothing reads this FIFO (named pipe)"},
        {{"replay", sample, "-o", dir.file("x.prn"), "--library", fifo},
         fifo + isFifo + " library file"},
        {{"replay", sample, "-o", dir.file("x.prn"), "--driver", drivers},
         drivers + "/driver.ini" + isFifo + " driver ini file"},
        {{"driver", "check", drivers + "/driver.ini"}, drivers + "/driver.ini" + isFifo},
        {{"sheets", "--pages", "2", "--svg", fifo}, fifo + isFifo + " file; --svg writes a file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto start = std::chrono::steady_clock::now();
        // The bound turns a command that waits on the FIFO into a failure with timedOut set, where
        // an unbounded run would hang the whole test. The 5 seconds below are the stricter limit
        // for a refusal that should not wait at all.
        tooltest::ToolRun run = RunTool(c.args, {}, dir.path(), 20);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(run.timedOut);
        EXPECT_LT(seconds, 5.0);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    // Most rows name x.prn as their output, so this shows that their inputs were refused without
    // leaving an output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.prn")));
}

} // namespace

namespace {

// A file the command cannot read or write is named with the system's reason.
TEST(Usage, AFileThatCannotBeUsedIsNamedWithTheReason) {
    namespace fs = std::filesystem;
    kvtest::TempDir dir;
    // The command may run as another user, who has to be able to enter this directory; otherwise
    // the refusal would come from the directory and not from the file under test.
    fs::permissions(dir.path(), fs::perms(0755));
    const std::string locked = dir.file("locked.job"), closed = dir.file("closed");
    tooltest::WriteFile(locked, "document\npage text=x\n");
    fs::permissions(locked, fs::perms::none);
    tooltest::WriteFile(dir.file("content.job"), "document\npage file=locked.job\n");
    // Made readable whatever the umask, so that the error arises from the locked file this job
    // names and not from the job itself.
    fs::permissions(dir.file("content.job"), fs::perms(0644));
    fs::create_directories(closed);
    // 0555 allows entering and listing but not creating, which is what the SVG and output rows
    // need to fail on.
    fs::permissions(closed, fs::perms(0555));
    const std::string denied = "cannot be read (Permission denied)";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"replay", locked, "-o", "/dev/null"}, locked + ": " + denied},
        {{"inspect", locked}, locked + ": " + denied},
        {{"sheets", "--job", locked}, locked + ": " + denied},
        {{"replay", dir.file("content.job"), "-o", "/dev/null"},
         "content.job:2: file 'locked.job': " + denied},
        {{"sheets", "--pages", "2", "--svg", closed + "/s.svg"},
         closed + "/s.svg: the SVG file cannot be created (Permission denied)"},
        {{"sheets", "--pages", "2", "--svg", closed},
         closed + ": is a directory, not a file; --svg writes a file"},
        {{"replay", tooltest::ExamplePath("jobs/sample.job"), "-o", closed + "/out.prn"},
         closed + "/out.prn: the output file cannot be created (Permission denied)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // Root is not held back by permission bits, so run as root nothing here would be denied.
        // TMPDIR is set because an inherited one may point to a place this user cannot write.
        tooltest::ToolRun run = tooltest::RunToolAsNobody(c.args, {{"TMPDIR", "/tmp"}});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

} // namespace

namespace {

using Options = std::set<std::string>;

// The option names in a text: -x and --name, each after a blank, a quote,
// a bracket or a slash.
Options OptionsIn(const std::string &text) {
    Options names;
    // The characters allowed on either side of a name. The hyphen in "create-key" follows a letter
    // and so starts no option, and "--json=maybe" gives "--json" because "=" may end a name. A
    // full stop may not, so a name that closes a sentence is not counted.
    const std::string before = " \t\n`[(,\"/|", after = " \t\n`],)=|\"";
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '-' || (at > 0 && before.find(text[at - 1]) == std::string::npos))
            continue;
        // In "[-o OUT]" the hyphen is at 1, end starts at 2 and stops at 3, giving "-o". At least
        // one small letter has to follow the hyphens, which rules out "-1" and a lone "--".
        size_t end = at + (text.compare(at, 2, "--") == 0 ? 2 : 1);
        if (end >= text.size() || !std::islower(static_cast<unsigned char>(text[end])))
            continue;
        while (end < text.size() &&
               (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            ++end;
        const std::string name = text.substr(at, end - at);
        const bool dashes = name.rfind("--", 0) == 0;
        // A single hyphen takes exactly one letter, so "-abc" is dropped, as is a name that ends
        // in a hyphen.
        if ((end == text.size() || after.find(text[end]) != std::string::npos) &&
            name.back() != '-' && (dashes || name.size() == 2))
            names.insert(name);
        // The loop's own increment then goes on at the first character after the name.
        at = end - 1;
    }
    // Left out on all sides, so the sources need not agree on where they mention the help options.
    for (const char *common : {"-h", "--help", "--help-all"})
        names.erase(common);
    return names;
}

// text with every from replaced by to.
std::string Replaced(std::string text, const std::string &from, const std::string &to) {
    // The search resumes behind the inserted text, so a replacement that contains from is not
    // replaced again. from must not be empty, or the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The options a --help lists, in its Options: section.
Options HelpOptions(const std::vector<std::string> &command) {
    std::vector<std::string> args = command;
    args.push_back("--help");
    tooltest::ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    // The section runs from its heading to the first blank line, or to the end of the output if
    // none follows. An empty command asks for the help of kvspool itself.
    const size_t from = run.out.find("\nOptions:\n");
    const size_t to = run.out.find("\n\n", from + 1);
    std::string lines;
    std::istringstream section(run.out.substr(from, to - from));
    // Just the first word of a line indented by two blanks is kept, so options mentioned in a
    // description do not count. A line beginning "  -o,--out" gives two names once its comma has
    // become a blank.
    for (std::string line; std::getline(section, line);) {
        // the names stand first, before the type and the description
        if (line.rfind("  -", 0) == 0)
            lines += line.substr(0, line.find(' ', 2)) + "\n";
    }
    return OptionsIn(Replaced(lines, ",", " "));
}

// The options a manual page names in its synopsis and options sections.
Options ManOptions(const std::string &page) {
    std::string text = tooltest::ReadFile(std::string(KV_SOURCE_DIR) + "/docs/man/" + page);
    // The manual source writes a hyphen as "\-" and switches fonts with escapes. Turning the
    // escapes into blanks leaves each name between characters OptionsIn accepts: "\fB\-\-json\fR"
    // becomes " --json ".
    text = Replaced(text, "\\-", "-");
    for (const char *font : {"\\fB", "\\fI", "\\fR", "\\fP"})
        text = Replaced(text, font, " ");
    std::string kept;
    // Switched at each .SH heading, so options mentioned in other sections, such as examples, are
    // not counted, nor is anything before the first heading.
    bool keep = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".SH ", 0) == 0)
            keep = line == ".SH SYNOPSIS" || line == ".SH OPTIONS";
        else if (keep)
            kept += line + "\n";
    }
    return OptionsIn(kept);
}

// The options of a README section's "Options:" paragraph.
Options ReadmeOptions(const std::string &heading) {
    const std::string readme = tooltest::ReadFile(std::string(KV_SOURCE_DIR) + "/README.md");
    // The line breaks on both sides make the heading match as a whole line and not as the
    // beginning of a longer one.
    const size_t section = readme.find("\n" + heading + "\n");
    EXPECT_NE(section, std::string::npos) << heading;
    const size_t next = readme.find("\n#", section + 1);
    const size_t options = readme.find("\nOptions", section);
    // The search for the paragraph does not stop at the next heading, so a hit beyond it belongs
    // to another section. npos is the largest value, so finding none at all before a further
    // heading counts the same. An ASSERT cannot be used in a function that returns a value, hence
    // the failure and an empty set.
    if (section == std::string::npos || options > next) {
        ADD_FAILURE() << heading << " lists no options";
        return {};
    }
    return OptionsIn(readme.substr(options, readme.find("\n\n", options) - options));
}

// The README, the manual pages and --help name the same options of each
// subcommand.
TEST(Usage, TheReadmeTheManualPagesAndTheHelpNameTheSameOptions) {
    // One manual page and one README section can cover several commands: the help of reg and of
    // its five subcommands is united before comparing. The first row's single empty command stands
    // for kvspool without a subcommand. Headings must equal the README's to the letter.
    struct Case {
        std::vector<std::vector<std::string>> commands; // whose --help together
        const char *page;
        const char *heading;
    } cases[] = {
        {{{}}, "kvspool.1", "## The kvspool command"},
        {{{"replay"}}, "kvspool-replay.1", "### kvspool replay JOB [-o OUT]"},
        {{{"inspect"}}, "kvspool-inspect.1", "### kvspool inspect FILE..."},
        {{{"sheets"}}, "kvspool-sheets.1", "### kvspool sheets --pages N [settings] [--svg FILE]"},
        {{{"reg"},
          {"reg", "list"},
          {"reg", "get"},
          {"reg", "set"},
          {"reg", "delete"},
          {"reg", "create-key"}},
         "kvspool-reg.1",
         "### kvspool reg list|get|set|delete|create-key"},
        {{{"driver", "check"}}, "kvspool-driver.1", "### kvspool driver check DIR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        Options help;
        for (const std::vector<std::string> &command : c.commands)
            for (const std::string &name : HelpOptions(command))
                help.insert(name);
        // Both sets are compared with the help's, so an option missing or left over in any of the
        // three places fails, and the two comparisons together make all three equal.
        EXPECT_EQ(ManOptions(c.page), help);
        EXPECT_EQ(ReadmeOptions(c.heading), help);
    }
    // replay and sheets say what their interruption exits with
    for (const char *page : {"kvspool.1", "kvspool-replay.1", "kvspool-sheets.1"}) {
        const std::string text =
            tooltest::ReadFile(std::string(KV_SOURCE_DIR) + "/docs/man/" + page);
        EXPECT_NE(text.find("130"), std::string::npos) << page;
        EXPECT_NE(text.find("143"), std::string::npos) << page;
    }
}

// One of a thing is said in the singular.
TEST(Usage, OneOfAThingIsOne) {
    kvtest::TempDir dir;
    // One page in three copies puts both forms into one line: 1 sheet in the singular, 3 times in
    // the plural, and 1 x 3 = 3 sheets printed.
    tooltest::WriteFile(dir.file("one.job"), "document copies=3\npage text=x\n");
    tooltest::ToolRun run = RunTool({"replay", dir.file("one.job"), "-o", dir.file("one.prn")});
    EXPECT_NE(run.out.find("sheets printed 3 (1 sheet, 3 times)\n"), std::string::npos) << run.out;
}

} // namespace
