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
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include "temp_dir.h"
#include "unprivileged.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
    uint32_t offset = 0;
    {
        std::ifstream in(file, std::ios::binary);
        in.read(reinterpret_cast<char *>(&offset), 4);
    }
    EXPECT_EQ(offset, std::filesystem::file_size(file));

    const uint16_t table[3] = {7, 8, 9};
    ASSERT_NE(FormFinishEntry(module), nullptr);
    EXPECT_EQ(FormFinishEntry(module)(0x42, &form, 3, table, 0x8000), 1u);
    EXPECT_EQ(std::filesystem::file_size(file), offset + 16 + 6);

    ASSERT_NE(FormCancelEntry(module), nullptr);
    EXPECT_EQ(FormCancelEntry(module)(0, replay), 1u);
    EXPECT_FALSE(std::filesystem::exists(file));
    FreeModule(module);
}

#ifndef _WIN32

// The stand-in form module loaded from a driver directory, for its three
// entry points.
class StandInForm {
public:
    StandInForm() {
        dir_.addStandIn("Form3Module", "kvform");
        char path[plat::kMaxPath] = {};
        module_ = LoadFormModule(dir_.iniPath().c_str(), path);
    }
    ~StandInForm() { FreeModule(module_); }
    bool loaded() const { return module_ != nullptr; }
    // Ordinal 10: the replay path, empty when the module refused.
    std::string open(uint32_t value) {
        FormParameters form{};
        char replay[plat::kMaxPath] = {};
        return OpenFormReplayFile(module_, &form, "Doc", value, replay) == kFormOpened ? replay
                                                                                       : "";
    }
    uint32_t finish(uint32_t value) {
        FormParameters form{};
        const uint16_t table[1] = {7};
        return FormFinishEntry(module_)(value, &form, 1, table, 0);
    }

private:
    kvtest::DriverDir dir_;
    plat::Module module_ = nullptr;
};

std::string FileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// In a directory every user may write (no sticky bit, so that the kernel's
// link protections play no part), another user has planted a link under the
// name of a form value's replay file and an empty file open to all under
// another's: the module keeps its files in a directory of the user's own
// there, and nothing is written through either.
TEST(FormStandIn, NothingPlantedInASharedDirectoryIsWrittenThrough) {
    namespace fs = std::filesystem;
    kvtest::TempDir shared;
    kvtest::TempDir elsewhere;
    fs::permissions(shared.path(), fs::perms::all);
    const std::string victim = elsewhere.file("victim");
    std::ofstream(victim) << "the victim's own";
    const std::string linkName = shared.file("kvform-00000042.kvr");
    const std::string fileName = shared.file("kvform-00000043.kvr");
    ASSERT_EQ(kvtest::RunUnprivileged([&]() -> std::string {
                  if (symlink(victim.c_str(), linkName.c_str()) != 0)
                      return "cannot link";
                  const int fd = ::open(fileName.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
                  if (fd < 0 || fchmod(fd, 0666) != 0)
                      return "cannot plant a file";
                  close(fd);
                  return "";
              }),
              "");
    kvtest::ScopedEnv place("KVFORM_DIR", shared.path());
    StandInForm module;
    ASSERT_TRUE(module.loaded());
    const std::string own = shared.file("kvspool-" + std::to_string(geteuid()));
    for (uint32_t value : {0x42u, 0x43u}) {
        const std::string replay = module.open(value);
        EXPECT_EQ(fs::path(replay).parent_path(), fs::path(own)) << replay;
        EXPECT_EQ(fs::file_size(replay), 128u);
        EXPECT_EQ(module.finish(value), 1u);
        EXPECT_EQ(fs::file_size(replay), 128u + 16 + 2);
        EXPECT_EQ(fs::status(replay).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(FileText(victim), "the victim's own");
    EXPECT_TRUE(fs::is_symlink(linkName));
    EXPECT_EQ(fs::file_size(fileName), 0u);
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Even in the module's own directory a name may hold a link or another file
// (left there, or planted before the directory was the user's): a recording
// replaces it, so that an earlier opener of the old file reads nothing of
// the job's, and the trailer is never appended through a link.
TEST(FormStandIn, ARecordingReplacesWhatWasUnderItsName) {
    namespace fs = std::filesystem;
    kvtest::TempDir own;
    kvtest::TempDir elsewhere;
    fs::permissions(own.path(), fs::perms::owner_all);
    const std::string victim = elsewhere.file("victim");
    std::ofstream(victim) << "the victim's own";
    kvtest::ScopedEnv place("KVFORM_DIR", own.path());
    StandInForm module;
    ASSERT_TRUE(module.loaded());

    const std::string linked = own.file("kvform-00000042.kvr");
    fs::create_symlink(victim, linked);
    EXPECT_EQ(module.open(0x42), linked);
    EXPECT_FALSE(fs::is_symlink(linked));
    EXPECT_EQ(fs::file_size(linked), 128u);

    const std::string held = own.file("kvform-00000043.kvr");
    std::ofstream(held) << "";
    std::ifstream earlier(held, std::ios::binary); // opened before the job
    EXPECT_EQ(module.open(0x43), held);
    EXPECT_EQ(fs::file_size(held), 128u);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "");

    // a link put under the name between the two calls: no trailer through it
    fs::remove(linked);
    fs::create_symlink(victim, linked);
    EXPECT_EQ(module.finish(0x42), 0u);
    EXPECT_EQ(FileText(victim), "the victim's own");
    for (const auto &entry : fs::directory_iterator(own.path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".kvform-", 0), std::string::npos)
            << "a fresh name left behind: " << entry.path();
}

// Another user made the module's own directory in a shared one first: the
// module refuses to record there.
TEST(FormStandIn, AnOwnDirectoryAnotherUserMadeIsRefused) {
    namespace fs = std::filesystem;
    kvtest::TempDir shared;
    fs::permissions(shared.path(), fs::perms::all);
    const std::string own = shared.file("kvspool-" + std::to_string(geteuid()));
    ASSERT_EQ(kvtest::RunUnprivileged(
                  [&]() -> std::string { return mkdir(own.c_str(), 0777) == 0 ? "" : "mkdir"; }),
              "");
    chmod(own.c_str(), 0777);
    kvtest::ScopedEnv place("KVFORM_DIR", shared.path());
    StandInForm module;
    ASSERT_TRUE(module.loaded());
    EXPECT_EQ(module.open(0x42), "");
    EXPECT_TRUE(fs::is_empty(own));
}

#endif

} // namespace
