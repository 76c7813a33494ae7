// kvspool reg over a store of the test's own: values of each type go in and
// come back, keys are made and removed, refusals are explained.
#include "temp_dir.h"
#include "tool_run.h"
#include "unprivileged.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using tooltest::RunTool;

namespace {

// Runs kvspool's reg subcommand as a user would and checks its exit status, its two output streams
// and the files it leaves in the store. Both reg helpers put "reg" before the arguments and name
// the store through KVSPOOL_REGISTRY, so a run works on the test's directory. GoogleTest builds a
// new fixture for each test, so tests share no keys or values. Within a test the runs share state
// only through the store on disk, which makes their order matter: a later get, list or delete sees
// what earlier runs wrote.
class Reg : public ::testing::Test {
protected:
    // Static, so the lambda in the last test can call it with a copied path and without the
    // fixture object. The arguments come by value, so the insert leaves the caller's case table
    // unchanged.
    static tooltest::ToolRun reg(std::vector<std::string> args, const std::string &store) {
        args.insert(args.begin(), "reg");
        return RunTool(args, {{"KVSPOOL_REGISTRY", store}});
    }
    tooltest::ToolRun reg(std::vector<std::string> args) {
        args.insert(args.begin(), "reg");
        return RunTool(args, {{"KVSPOOL_REGISTRY", store_.path()}});
    }
    kvtest::TempDir store_;
};

constexpr const char *kClue = "HKLM\\SOFTWARE\\KORVA\\PRINTER\\KVCLUE";
// Written with slashes where kClue has backslashes, so both separators are tried; list is expected
// to print either key with backslashes and the full hive name.
constexpr const char *kDriver = "HKLM/SOFTWARE/KORVA/PRINTER/KV Driver";

TEST_F(Reg, ValuesOfEachTypeComeBackAsSet) {
    // `got` is the whole output of get, without its newline, while `listed` is only a part of what
    // list prints. The dword 2, for example, comes back from get as "2" but is listed in decimal
    // and as eight hexadecimal digits.
    struct Case {
        const char *name, *value, *type, *got, *listed;
    } cases[] = {
        {"KVCLUE", "2", "dword", "2", "REG_DWORD  2 (0x00000002)"},
        {"KVCLUEFILE", "/tmp/capture.bin", "sz", "/tmp/capture.bin",
         "REG_SZ  \"/tmp/capture.bin\""},
        {"Blob", "E8 07 03 00", "binary", "E8 07 03 00", "REG_BINARY  4 bytes: E8 07 03 00"},
        // a text is listed with its quotes, backslashes, control bytes and DEL escaped
        {"Text", "a\x01\"\\\x7F", "sz", "a\x01\"\\\x7F", "REG_SZ  \"a\\x01\\\"\\\\\\x7F\""},
    };
    // All the values go into the one key and stay there, since the single list after the loop must
    // show them together.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tooltest::ToolRun set = reg({"set", kClue, c.name, c.value, "-t", c.type});
        ASSERT_EQ(set.status, 0) << set.err;
        tooltest::ToolRun get = reg({"get", kClue, c.name});
        EXPECT_EQ(get.status, 0) << get.err;
        EXPECT_EQ(get.out, std::string(c.got) + "\n");
    }
    tooltest::ToolRun list = reg({"list", kClue});
    EXPECT_EQ(list.status, 0) << list.err;
    for (const Case &c : cases)
        EXPECT_NE(list.out.find(c.listed), std::string::npos) << list.out;
    // the store is the layout the library reads: one file per value
    EXPECT_TRUE(std::filesystem::exists(store_.path() +
                                        "/HKEY_LOCAL_MACHINE/SOFTWARE/KORVA/PRINTER/KVCLUE/"
                                        "KVCLUE.REG_DWORD"));
    // a value set again without a type keeps its type; names match in any case
    ASSERT_EQ(reg({"set", kClue, "kvclue", "1"}).status, 0);
    // KVCLUE held 2 from the first case, so reading 1 here shows that the set under "kvclue"
    // reached the existing value.
    EXPECT_EQ(reg({"get", kClue, "KVCLUE"}).out, "1\n");
}

TEST_F(Reg, KeysAreCreatedListedAndDeleted) {
    // The store is still empty, so this also needs the parent keys to be made on the way.
    ASSERT_EQ(reg({"create-key", kDriver}).status, 0);
    ASSERT_EQ(reg({"set", kDriver, "TempFilePath", "/var/tmp/kv"}).status, 0);
    ASSERT_EQ(reg({"set", kDriver, "LastEraseTime",
                   "e8 07 03 00 06 00 02 00 09 00 1e 00 00 00 00 00", "-t", "binary"})
                  .status,
              0);
    tooltest::ToolRun list = reg({"list", "-r"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\KORVA\\PRINTER\\KV Driver"),
              std::string::npos)
        << list.out;
    // The bytes set above are read as little-endian 16-bit numbers: e8 07 is 0x07e8 = 2024, 03 00
    // the month, 02 00 the day, 09 00 the hour and 1e 00 = 30 the minutes. The 06 00 between month
    // and day is not part of the listed text.
    EXPECT_NE(list.out.find("(2024-03-02 09:30:00.000 UTC)"), std::string::npos) << list.out;

    // KORVA still holds PRINTER, so the delete must refuse and remove nothing; the steps below use
    // the key underneath it.
    tooltest::ToolRun refused = reg({"delete", "HKLM\\SOFTWARE\\KORVA"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("a key with subkeys cannot be deleted"), std::string::npos)
        << refused.err;

    EXPECT_EQ(reg({"delete", kDriver, "TempFilePath"}).status, 0);
    tooltest::ToolRun gone = reg({"get", kDriver, "TempFilePath"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("has no value \"TempFilePath\""), std::string::npos) << gone.err;
    EXPECT_EQ(reg({"delete", kDriver, "LastEraseTime"}).status, 0);
    EXPECT_EQ(reg({"delete", kDriver}).status, 0);
    tooltest::ToolRun missing = reg({"list", kDriver});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("it does not exist"), std::string::npos) << missing.err;
}

// A key without subkeys is deleted with the values it holds, as the README
// and the help say; each subcommand's help shows its own use.
TEST_F(Reg, AKeyWithValuesGoesWithThemAndEachSubcommandShowsItsOwnExamples) {
    // No create-key comes first: set makes the missing key itself.
    ASSERT_EQ(reg({"set", kDriver, "TempFilePath", "/var/tmp/kv"}).status, 0);
    tooltest::ToolRun deleted = reg({"delete", kDriver});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_FALSE(std::filesystem::exists(store_.path() +
                                         "/HKEY_LOCAL_MACHINE/SOFTWARE/KORVA/PRINTER/KV Driver"));
    EXPECT_NE(reg({"delete", "--help"}).out.find("key without subkeys (its values go with it)"),
              std::string::npos);
    for (const char *sub : {"list", "get", "set", "delete", "create-key"}) {
        SCOPED_TRACE(sub);
        tooltest::ToolRun help = reg({sub, "--help"});
        EXPECT_EQ(help.status, 0);
        // The searches below start here, so a usage line above the examples may name other
        // subcommands without failing the test.
        const size_t examples = help.out.find("Example");
        ASSERT_NE(examples, std::string::npos) << help.out;
        const std::string own = std::string("  kvspool reg ") + sub + " ";
        EXPECT_NE(help.out.find(own, examples), std::string::npos) << help.out;
        // no other subcommand's examples
        for (const char *other : {"list", "get", "set", "delete", "create-key"}) {
            // One side is made a std::string so that the text is compared, not two pointers.
            if (std::string(other) == sub)
                continue;
            EXPECT_EQ(help.out.find(std::string("  kvspool reg ") + other + " ", examples),
                      std::string::npos)
                << help.out;
        }
    }
}

TEST_F(Reg, BadInputIsRefusedWithItsReason) {
    // The bad bytes differ in kind: "0g" has an even count but a wrong digit, while "0A:1" has
    // valid digits, three of them, so its refusal is about the count.
    struct Case {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"set", kClue, "KVCLUE", "two", "-t", "dword"}, "'two' is not a number"},
        {{"set", kClue, "B", "0g", "-t", "binary"}, "is not hexadecimal bytes"},
        {{"set", kClue, "B", "0A:1", "-t", "binary"}, "has an odd number of hexadecimal digits"},
        {{"set", kClue, "B", "1", "-t", "qword"}, "is not a value type"},
        {{"set", "HKLM\\..\\escape", "V", "x"}, "the name is not valid in the store"},
        {{"get", "HKEY_CLASSES_ROOT\\x", "V"}, "is not a hive of the store"},
    };
    for (const Case &c : cases) {
        tooltest::ToolRun run = reg(c.args);
        EXPECT_EQ(run.status, 1) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

// Each command line, its exit code and what it says, where the command
// once misled.
TEST_F(Reg, TheTrapsOfTheStoreAreNamed) {
    // The semicolon separates the strings and the space does not: "/a;/b c" is stored as "/a" and
    // "/b c".
    ASSERT_EQ(reg({"set", kClue, "Paths", "/a;/b c", "-t", "multi_sz"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err; // out exactly; err a part of it
    } cases[] = {
        // a multi-string comes back as its strings, one a line, as list shows them
        {{"get", kClue, "Paths"}, 0, "/a\n/b c\n", ""},
        // the data alone on standard output; which store on standard error
        {{"list", kClue},
         0,
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\KORVA\\PRINTER\\KVCLUE\n  Paths  REG_MULTI_SZ  \"/a\" "
         "\"/b c\"\n",
         "store " + store_.path() + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front());
        tooltest::ToolRun run = reg(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Compared whole, so a store line that strayed onto standard output would fail the list
        // case.
        EXPECT_EQ(run.out, c.out);
        // An empty `err` is found in any text, so the get case leaves standard error unchecked.
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

TEST_F(Reg, AStoreThisUserCannotWriteIsSaidSo) {
    // The value and the key must exist before the store is closed to writing, or the refusals
    // below could come from missing names instead.
    ASSERT_EQ(reg({"set", kClue, "KVCLUE", "1", "-t", "dword"}).status, 0);
    ASSERT_EQ(reg({"create-key", kDriver}).status, 0);
    std::string store = store_.path();
    kvtest::OpenToEveryone(store);
    kvtest::MakeReadOnly(store);
    // The iterator does not yield the store directory itself, hence the separate call above.
    // Directories are what matter here, because adding or removing a file needs write permission
    // on the directory that holds it.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(store)) {
        if (entry.is_directory())
            kvtest::MakeReadOnly(entry.path().string());
    }
    // the streams of the runs go where the child may write
    kvtest::TempDir streams;
    kvtest::OpenToEveryone(streams.path());
    std::string streamDir = streams.path();
    // Failures are gathered as text and returned, because a failed GoogleTest check inside a child
    // process would not be counted in this one.
    std::string failed = kvtest::RunUnprivileged([store, streamDir]() -> std::string {
        setenv("TMPDIR", streamDir.c_str(), 1);
        struct Case {
            std::vector<std::string> args;
            int status;
            const char *says;
        } cases[] = {
            {{"set", kClue, "KVCLUE", "2"}, 1, "this user cannot write the store"},
            {{"delete", kDriver}, 1, "this user cannot write the store"},
            {{"delete", kClue, "KVCLUE"}, 1, "this user cannot write the store"},
            {{"get", kClue, "KVCLUE"}, 0, ""},
        };
        std::string failures;
        for (const Case &c : cases) {
            tooltest::ToolRun run = reg(c.args, store);
            // The driver key has no subkeys, so a failed delete must not be blamed on them.
            if (run.status != c.status || run.err.find(c.says) == std::string::npos ||
                run.err.find("subkeys") != std::string::npos)
                failures +=
                    c.args.front() + ": exit " + std::to_string(run.status) + ", " + run.err + "\n";
            // A refusal must also name the store's path; the get that succeeds is exempt.
            if (c.status == 1 && run.err.find(store) == std::string::npos)
                failures += c.args.front() + ": the store is not named: " + run.err + "\n";
        }
        return failures;
    });
    EXPECT_EQ(failed, "");
    // The check above is an EXPECT, which does not leave the test, so the store is opened again
    // even after a failure and before the fixture is destroyed.
    kvtest::OpenToEveryone(store);
}

} // namespace
