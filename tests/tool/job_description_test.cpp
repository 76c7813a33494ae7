// Job descriptions a person gets wrong: each message names the description,
// the line and what is wrong, the status is 1, no hook is called.
#include "temp_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

using tooltest::RunTool;

namespace {

struct BadJob {
    const char *text;
    unsigned line;
    const char *says;
};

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
};

TEST(JobDescriptionErrors, EachNamesTheLineAndTheFault) {
    kvtest::TempDir dir;
    for (const BadJob &bad : kBadJobs) {
        std::string path = dir.file("bad.job");
        tooltest::WriteFile(path, bad.text);
        tooltest::ToolRun run = RunTool({"replay", path, "-o", dir.file("out.prn")});
        SCOPED_TRACE(bad.text);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(path + ":" + std::to_string(bad.line) + ": "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(bad.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(JobDescriptionErrors, AMissingDescriptionIsNamed) {
    kvtest::TempDir dir;
    tooltest::ToolRun run = RunTool({"replay", dir.file("none.job")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("none.job: the job description does not exist"), std::string::npos)
        << run.err;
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
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"print"}, {"replay"}, {"sheets", "--layout", "3up"}, {"reg", "get", "K"}}) {
        tooltest::ToolRun run = RunTool(args);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err, "");
        EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
    }
}

} // namespace
