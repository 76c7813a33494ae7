// Job descriptions a person gets wrong: each message names the description,
// the line and what is wrong, the status is 1, no hook is called.
#include "temp_dir.h"
#include "tool_run.h"

#include <filesystem>
#include <gtest/gtest.h>

using tooltest::RunTool;

namespace {

// Feeds written job descriptions and option lists to the command through RunTool and checks the
// exit status, the error text and, where it matters, that no output file was left. Most tests walk
// a table of inputs: a row is written into a TempDir, the command is run on it, and its messages
// are compared with the row. The refusals are paired with a few accepted runs, so that a check
// which turned down good input would show as well. A test makes its own TempDir when it needs
// files, so the tests share no state and can run in any order.
struct BadJob {
    const char *text;
    // Counted from 1, with comments and blank lines included: the row "# comment", an empty line,
    // then "page file=..." expects 3.
    unsigned line;
    // A fragment searched for anywhere in the error output, so a row can leave out the parts of
    // the message it does not care about.
    const char *says;
};

// Rows sit just past a limit where there is one. "too long text" is 13 bytes, 41-4 has three hex
// digits once the separator is dropped, and offset 1311 is the last byte of a 1312-byte block, so
// a word starting there crosses the end. Backslashes are doubled for C++: the tool reads a\qb.
const BadJob kBadJobs[] = {
    {"document copies=2\npage text=x\nfrobnicate\n", 3, "'frobnicate' is not a statement"},
    {"document dupelx\n", 1, "'dupelx' is not a settings field (did you mean duplex?)"},
    {"document copies=lots\n", 1, "copies: 'lots' is not a number"},
    {"document copies=40000\n", 1, "copies: 40000 is larger than 32767"},
    {"document layout=3up\n", 1, "is not a number nor one of 1up, 2up, booklet, 4up"},
    {"# comment\n\npage file=no-such-page.bin\n", 3, "file 'no-such-page.bin' does not exist"},
    {"page text=\"unterminated\n", 1, "a quoted text has no closing quote"},
    {"page text=a hex=41\n", 1, "page takes one of text=, hex=, file= and size="},
    {"page size=12q\n", 1, "size: '12q' is not a number"},
    {"page hex=41:4x\n", 1, "hex: 'x' is not a hexadecimal digit"},
    {"page hex=41-4\n", 1, "hex: an odd number of digits"},
    {"page text=x\nabort\npage text=y\n", 3, "nothing can follow abort"},
    {"page text=x\nprinter name=late\n", 2, "printer must come before the first settings record"},
    {"document header-text1=\"too long text\"\n", 1, "header-text1: the text is 13 bytes long"},
    {"document word@1311=1\n", 1, "reaches past the 1312-byte block"},
    {"page repeat=0\n", 1, "repeat=0 describes no page"},
    {"page raw blank text=x\n", 1, "a raw page carries its own flags"},
    {"job submitted=2024-02-30\n", 1, "is not a date"},
    {"page text=\"a\\qb\"\n", 1, "unknown escape \\q"},
    {"document copies\n", 1, "'copies' needs a value"},
    {"raw\n", 1, "raw needs its bytes"},
    {"page text=x \\\n", 1, "ends with a backslash"},
    // a key given twice is refused, not taken last-wins
    {"document copies=2 copies=3\npage\n", 1,
     "'copies' is given twice (copies=2, then copies=3); document takes each once"},
    {"document\npage-settings duplex Duplex=off\n", 2, "'Duplex' is given twice (duplex, then"},
    {"printer name=a name=\"b c\"\n", 1, "'name' is given twice (name=a, then name=\"...\")"},
    {"document\npage text=x repeat=2 repeat=3\n", 2, "'repeat' is given twice"},
};

TEST(JobDescriptionErrors, EachNamesTheLineAndTheFault) {
    kvtest::TempDir dir;
    for (const BadJob &bad : kBadJobs) {
        std::string path = dir.file("bad.job");
        tooltest::WriteFile(path, bad.text);
        tooltest::ToolRun run = RunTool({"replay", path, "-o", dir.file("out.prn")});
        SCOPED_TRACE(bad.text);
        EXPECT_EQ(run.status, 1);
        // The closing colon and space pin the number down: ":1: " does not match inside ":12: ".
        EXPECT_NE(run.err.find(path + ":" + std::to_string(bad.line) + ": "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(bad.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(JobDescriptionErrors, AMissingDescriptionIsNamed) {
    kvtest::TempDir dir;
    // The file is never written. The text looked for below has no line number after the name,
    // since there is no line to point at.
    tooltest::ToolRun run = RunTool({"replay", dir.file("none.job")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("none.job: the job description does not exist"), std::string::npos)
        << run.err;
}

// Each message says its location once, in the words the person wrote.
TEST(JobDescriptionErrors, OneLocationOnceInTheUsersWords) {
    kvtest::TempDir dir;
    std::string job = dir.file("field.job");
    // The bad field stands on the third line, after a valid document and page, which is where the
    // :3: expected below comes from.
    tooltest::WriteFile(job, "document\npage text=x\ndocument dupelx\n");
    const struct {
        std::vector<std::string> arguments;
        // The complete error output, newline included. It is a std::string because the replay row
        // is built from the temp path at run time; the sheets rows have no file and so expect no
        // location.
        std::string err;
    } kCases[] = {
        {{"replay", job, "-o", dir.file("out.prn")},
         "kvspool: " + job + ":3: 'dupelx' is not a settings field (did you mean duplex?)\n"},
        {{"sheets", "--pages", "3", "--set", "dupelx"},
         "kvspool: 'dupelx' is not a settings field (did you mean duplex?)\n"},
        {{"sheets", "--pages", "3", "--set", "copies=40000"},
         "kvspool: copies: 40000 is larger than 32767\n"},
        {{"sheets", "--pages", "2000000"},
         "kvspool: --pages 2000000: at most 1000000 pages (--pages takes 1 to 1000000)\n"},
    };
    for (const auto &c : kCases) {
        tooltest::ToolRun run = RunTool(c.arguments);
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(run.status, 1);
        // Equality instead of a search: a location printed twice, or a second message after the
        // first, fails here.
        EXPECT_EQ(run.err, c.err);
    }
}

// What a description holds is bounded, and what a message echoes of it is
// quoted and cut: a binary file or a runaway line stays off the terminal.
TEST(JobDescriptionErrors, InputIsBoundedAndEchoedQuoted) {
    kvtest::TempDir dir;
    // Returns the path it wrote, so the table below can create its files while it is being
    // initialised.
    auto write = [&](const std::string &name, const std::string &text) {
        tooltest::WriteFile(dir.file(name), text);
        return dir.file(name);
    };
    const struct {
        std::string job;
        unsigned line;
        std::string says;
    } kCases[] = {
        // a device is refused at once, not read up to the bound
        {"/dev/zero", 0, "is a character device, not a file"},
        {write("big.job", std::string(17u << 20, '#')), 0, "larger than 16 MiB"},
        {write("longline.job", "document\npage text=" + std::string(2u << 20, 'a') + "\n"), 2,
         "the statement is longer than 1 MiB"},
        {write("longword.job", "document\n" + std::string(900000, 'w') + "\n"), 2,
         "'" + std::string(60, 'w') + "'... is not a statement"},
        {write("binary.job", std::string("\x1b\x02@KJL\x07\x7f\xc3 x\n", 11)), 1,
         "'\\x1B\\x02@KJL\\x07\\x7F\\xC3' is not a statement"},
        // what the command knows as another kind of file is named as such
        {write("printed.job", std::string("\x1b\x01@KJL \n@KJL STARTJOB\n")), 0,
         "is printer output (it starts with the job-language header"},
        {write("bomhalf.job", "\xEF\xBB"
                              "document\npage text=x\n"),
         1, "'\\xEF\\xBBdocument' is not a statement"},
    };
    for (const auto &c : kCases) {
        tooltest::ToolRun run = RunTool({"replay", c.job, "-o", dir.file("out.prn")});
        SCOPED_TRACE(c.job);
        EXPECT_EQ(run.status, 1);
        std::string where = c.job + (c.line ? ":" + std::to_string(c.line) : std::string()) + ": ";
        // rfind with position 0 can match only at the start, so this is a prefix test: nothing may
        // be printed before the location.
        EXPECT_EQ(run.err.rfind("kvspool: " + where, 0), 0u) << run.err.substr(0, 200);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err.substr(0, 200);
        // Bounds the whole message, temp path included, so echoing the long word or line in full
        // would fail.
        EXPECT_LT(run.err.size(), 400u);
        // Newline and printable ASCII are all that may appear. Bytes from 0x80 up fail whether
        // char is signed (negative, below 0x20) or unsigned (above 0x7E).
        for (char ch : run.err)
            EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << int(ch);
        // The rows share this output name, so a file left by one row would fail the later rows
        // too.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.prn")));
    }
}

TEST(JobDescription, AByteOrderMarkIsNoPartOfTheFirstWord) {
    kvtest::TempDir dir;
    std::string job = dir.file("bom.job");
    // All three bytes of the UTF-8 mark are here, unlike the two-byte case above, which is
    // refused. The literal is split so that the d of document is not taken into the hex escape.
    tooltest::WriteFile(job, "\xEF\xBB\xBF"
                             "document copies=1\npage text=x\n");
    tooltest::ToolRun run = RunTool({"replay", job, "-o", dir.file("out.prn")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("pages spooled  1 of 1"), std::string::npos) << run.out;
}

// A job the library cannot play for want of its settings is refused before
// a hook is called, and says why.
TEST(JobDescriptionErrors, AJobNeedsADocumentLineBeforeItsPages) {
    kvtest::TempDir dir;
    const struct {
        const char *text;
        unsigned line;
        const char *says;
    } kCases[] = {
        {"", 0, "the job description is empty"},
        {"# only a comment\n\n", 0, "the job description is empty"},
        {"page text=x\npage text=y\n", 1, "the job has no document line"},
        {"job id=3\nprinter name=p\n", 0, "the job has no document line"},
        {"page text=x\ndocument\npage text=y\n", 1, "a page before the document line (line 2)"},
        {"direct text=x\ndocument\n", 1, "a page before the document line (line 2)"},
    };
    for (const auto &c : kCases) {
        std::string job = dir.file("nodoc.job");
        tooltest::WriteFile(job, c.text);
        tooltest::ToolRun run = RunTool({"replay", job, "-o", dir.file("out.prn")});
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run.status, 1);
        std::string where = job + (c.line ? ":" + std::to_string(c.line) : std::string()) + ": ";
        // The text is joined to the location, so it has to follow it directly instead of turning
        // up later in the output.
        EXPECT_EQ(run.err.rfind("kvspool: " + where + c.says, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.prn")));
    }
}

TEST(CommandLine, EverySubcommandHasHelpAndUsageErrorsFail) {
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"replay", "--help"},
                                               {"inspect", "--help"},
                                               {"sheets", "--help"},
                                               {"reg", "--help"},
                                               {"reg", "list", "--help"},
                                               {"reg", "get", "--help"},
                                               {"reg", "set", "--help"},
                                               {"reg", "delete", "--help"},
                                               {"reg", "create-key", "--help"}}) {
        tooltest::ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_NE(run.out.find("Usage:"), std::string::npos) << args[0];
    }
    // The empty list runs the command with no arguments at all. These runs need only a nonzero
    // status and some message, not a particular code or wording.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"print"}, {"replay"}, {"sheets", "--layout", "3up"}, {"reg", "get", "K"}}) {
        tooltest::ToolRun run = RunTool(args);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err, "");
        // The C++ runtime commonly prints "terminate called" when an exception escapes main; that
        // would also give a nonzero status and a message, so it is ruled out by name.
        EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
    }
}

// A booklet signature holds its pages in temp files until it is full: one
// larger than the temp names of a directory is refused before the job
// starts, as reverse jobs are, for replay and sheets alike.
TEST(JobDescriptionErrors, ASignatureBeyondTheTempNamesIsRefusedBeforeItStarts) {
    kvtest::TempDir dir;
    // A sheet holds 4 pages, so 20000 sheets have room for 80000. The job supplies 70000, still
    // more than the 65535 names.
    tooltest::WriteFile(dir.file("big.job"), "document layout=booklet signature=20000\n"
                                             "page repeat=70000\n");
    // 2 sheets hold 8 pages, so 20 pages fill two signatures and leave 4 for a third.
    tooltest::WriteFile(dir.file("small.job"), "document layout=booklet signature=2\n"
                                               "page repeat=20\n");
    // The suggested limit follows from the same count: 16383 sheets need 65532 names, which fit,
    // and 16384 would need 65536.
    const std::string refused = "a booklet signature of 20000 sheets holds 80000 pages, and the "
                                "job gives it 70000: each stays in a temp file of its own until "
                                "the signature is full, and a temp directory holds 65535 temp "
                                "names; give a signature of at most 16383 sheets";
    // The same signature and page count arrive by three routes: replaying a file, sheets reading
    // that file, and sheets given options alone. The refusal has to read the same for all of them.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"replay", dir.file("big.job"), "-o", dir.file("big.prn")},
          std::vector<std::string>{"sheets", "--job", dir.file("big.job")},
          std::vector<std::string>{"sheets", "--pages", "70000", "--layout", "booklet",
                                   "--signature", "20000"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        tooltest::ToolRun run = RunTool(args, {}, {}, 60);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(refused), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("big.prn")));
    // The accepted case: a booklet that stays within the limit must still play to the end.
    tooltest::ToolRun small =
        RunTool({"replay", dir.file("small.job"), "-o", dir.file("small.prn")});
    EXPECT_EQ(small.status, 0) << small.err;
}

// sheets' own options and --set make one settings statement: a field --set
// names is the one asked for, and --set giving a field twice is refused.
TEST(JobDescriptionErrors, ASettingsFieldGivenTwiceToSheetsIsRefused) {
    // A single --set has to take effect, not merely be accepted, hence the look at the printed
    // count.
    tooltest::ToolRun once = RunTool({"sheets", "--pages", "2", "--set", "copies=3"});
    EXPECT_EQ(once.status, 0) << once.err;
    EXPECT_NE(once.out.find("printed 3 times"), std::string::npos) << once.out;
    tooltest::ToolRun twice =
        RunTool({"sheets", "--pages", "2", "--set", "copies=3", "--set", "copies=4"});
    EXPECT_EQ(twice.status, 1);
    // Compared in full: both values appear in the order given, and there is no file or line
    // because the fields came from the command line.
    EXPECT_EQ(twice.err,
              "kvspool: 'copies' is given twice (copies=3, then copies=4); document takes each "
              "once\n");
}

} // namespace
