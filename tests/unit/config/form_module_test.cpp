/*
 * Checks how the driver loads the module named by Form3Module, has it open a replay file, and
 * finishes or cancels that file. Most tests load a spy module that logs the calls it receives and
 * takes its answers from environment variables; the last one loads a module that really creates
 * and deletes the file. A module loaded by a test must be freed by it, while a cancel by ini path
 * loads and unloads on its own. The count of open modules checks this balance.
 */
#include "config/form_module.h"

#include "config/driver_ini.h"

#include "driver_dir.h"
#include "fault.h"
#include "module_count.h"
#include "ops_override.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using kvtest::ModuleCount;

class FormModule : public testing::Test {
protected:
    void SetUp() override { dir.addModule("Form3Module", "spy_form"); }
    std::vector<std::string> calls() const { return kvtest::readLines(log); }

    // The order of these members matters: the log path is built from the directory, and the
    // environment variables from both, so the directory has to be constructed first.
    kvtest::DriverDir dir;
    std::string log = dir.file("form.log");
    kvtest::ScopedEnv logEnv{"KV_SPY_FORM_LOG", log};
    kvtest::ScopedEnv fileEnv{"KV_SPY_FORM_FILE", dir.file("replay.kvr")};
    ModuleCount modules;
    FormParameters form = [] {
        FormParameters f{};
        f.orientation = 2;
        f.modelId = 0x0102;
        f.formMode = 16;
        return f;
    }();
    // The structure as the spy prints it, byte by byte with the low byte first: orientation 2 is
    // 0200, then come 50 zero bytes, model 0x0102 is 0201 and form mode 16 is 1000.
    std::string formHex = "0200" + std::string(100, '0') + "02011000";
};

TEST_F(FormModule, OpenPassesItsArgumentsAndTakesThePath) {
    char path[plat::kMaxPath] = {};
    plat::Module module = LoadFormModule(dir.iniPath().c_str(), path);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(std::string(path), dir.file(kvtest::moduleFileName("spy_form")));
    char replay[plat::kMaxPath] = {};
    EXPECT_EQ(OpenFormReplayFile(module, &form, "Report.doc", 0xABCD, replay), kFormOpened);
    // The replay path is the module's answer, here the one set through KV_SPY_FORM_FILE.
    EXPECT_EQ(std::string(replay), dir.file("replay.kvr"));
    FreeModule(module);
    EXPECT_EQ(ModuleCount::open(), 0);
    // The line starts with 10 for the open call. The value 0xABCD is logged in decimal as 43981.
    EXPECT_EQ(calls(),
              std::vector<std::string>{"10 value=43981 doc=\"Report.doc\" form=" + formHex});
}

TEST_F(FormModule, OpenRefusals) {
    char path[plat::kMaxPath] = {};
    plat::Module module = LoadFormModule(dir.iniPath().c_str(), path);
    ASSERT_NE(module, nullptr);
    char replay[plat::kMaxPath] = {};
    {
        kvtest::ScopedEnv refuse("KV_SPY_FORM_RESULT", "0");
        EXPECT_EQ(OpenFormReplayFile(module, &form, "d", 1, replay), kFormRefused);
    }
    {
        // a path that fills the whole buffer without its terminator names no file
        kvtest::ScopedEnv unterminated("KV_SPY_FORM_UNTERMINATED", "1");
        EXPECT_EQ(OpenFormReplayFile(module, &form, "d", 1, replay), kFormRefused);
        // The buffer is cleared after the refusal, so a caller that reads it anyway finds an
        // empty, terminated string.
        EXPECT_EQ(replay[0], '\0');
        EXPECT_EQ(replay[plat::kMaxPath - 1], '\0');
    }
    {
        // The module stays loaded and only the lookup of its entry fails, which has to give
        // another result than a refusal by the module itself.
        plat::fault::Scope seam({plat::fault::Kind::ModuleProc, plat::fault::Side::Any, 1, 0});
        EXPECT_EQ(OpenFormReplayFile(module, &form, "d", 1, replay), kFormNoEntry);
    }
    EXPECT_EQ(OpenFormReplayFile(nullptr, &form, "d", 1, replay), kFormNoEntry);
    FreeModule(module);
    // Only the refusal and the unterminated path reached the module; a missing entry and a null
    // module end before the call.
    EXPECT_EQ(calls().size(), 2u);
}

// The load is made to fail in four ways: by the platform, by a null ini path, by the marker as
// value and by a file that does not exist. The value is changed only after the cases that need the
// valid one.
TEST_F(FormModule, LoadFailures) {
    char path[plat::kMaxPath] = {};
    {
        plat::fault::Scope seam({plat::fault::Kind::ModuleLoad, plat::fault::Side::Any, 1, 0});
        EXPECT_EQ(LoadFormModule(dir.iniPath().c_str(), path), nullptr);
    }
    EXPECT_EQ(LoadFormModule(nullptr, path), nullptr);
    dir.setValue("Form3Module", "Error");
    EXPECT_EQ(LoadFormModule(dir.iniPath().c_str(), path), nullptr);
    dir.setValue("Form3Module", "no-such-module");
    EXPECT_EQ(LoadFormModule(dir.iniPath().c_str(), path), nullptr);
    EXPECT_EQ(ModuleCount::open(), 0);
}

TEST_F(FormModule, CancelLoadsCallsAndUnloads) {
    CancelFormModule(dir.iniPath().c_str(), 0, "/some/replay.kvr");
    EXPECT_EQ(ModuleCount::open(), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"9 value=0 path=\"/some/replay.kvr\""});

    // no module, no entry: nothing is called, nothing stays loaded
    {
        // The module can be loaded but its entry is not found, so it has to be unloaded again
        // without having been called.
        plat::fault::Scope seam({plat::fault::Kind::ModuleProc, plat::fault::Side::Any, 1, 0});
        CancelFormModule(dir.iniPath().c_str(), 0, "x");
    }
    dir.setValue("Form3Module", "no-such-module");
    CancelFormModule(dir.iniPath().c_str(), 0, "x");
    EXPECT_EQ(ModuleCount::open(), 0);
    // Still the one line of the successful cancel.
    EXPECT_EQ(calls().size(), 1u);
}

// The stand-in form module: a replay file with a valid leading offset,
// finished by ordinal 20 and removed by ordinal 9.
TEST(FormStandIn, CreatesFinishesAndCancelsTheReplayFile) {
    kvtest::DriverDir dir;
    dir.addStandIn("Form3Module", "kvform");
    kvtest::ScopedEnv place("KVFORM_DIR", dir.path());
    char path[plat::kMaxPath] = {};
    plat::Module module = LoadFormModule(dir.iniPath().c_str(), path);
    ASSERT_NE(module, nullptr);
    FormParameters form{};
    form.modelId = 5;
    char replay[plat::kMaxPath] = {};
    ASSERT_EQ(OpenFormReplayFile(module, &form, "Doc", 0x42, replay), kFormOpened);
    std::string file = replay;
    ASSERT_TRUE(std::filesystem::exists(file));
    // The file begins with a 4-byte offset that equals its present size, so it points to the end,
    // where the finishing call appends its data.
    uint32_t offset = 0;
    {
        std::ifstream in(file, std::ios::binary);
        in.read(reinterpret_cast<char *>(&offset), 4);
    }
    EXPECT_EQ(offset, std::filesystem::file_size(file));

    const uint16_t table[3] = {7, 8, 9};
    ASSERT_NE(FormFinishEntry(module), nullptr);
    EXPECT_EQ(FormFinishEntry(module)(0x42, &form, 3, table, 0x8000), 1u);
    // Three table entries of two bytes make 6 bytes, which follow 16 others, so the file grows by
    // 22.
    EXPECT_EQ(std::filesystem::file_size(file), offset + 16 + 6);

    ASSERT_NE(FormCancelEntry(module), nullptr);
    // Cancelling deletes the file, so it must come after the size check above.
    EXPECT_EQ(FormCancelEntry(module)(0, replay), 1u);
    EXPECT_FALSE(std::filesystem::exists(file));
    FreeModule(module);
}

} // namespace
