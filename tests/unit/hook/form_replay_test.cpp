// Entering form replay: the form module names a replay file, whose leading
// offset is where the job's output goes; every failure marks the job failed.
#include "fault.h"
#include "records/doc_settings.h"
#include "scoped_env.h"
#include "settings_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using settingstest::SettingsTest;

namespace {

using S = DocSettings;

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
using Strings = std::vector<std::string>;

// Runs the interpretation of a settings record with a spy as form module. Environment variables
// steer the spy, which logs its calls to form.log and names replay.bin as the replay file.
class FormReplay : public SettingsTest {
protected:
    FormReplay()
        : log_("KV_SPY_FORM_LOG", driver().file("form.log")),
          file_("KV_SPY_FORM_FILE", driver().file("replay.bin")) {
        driver().addModule("Form3Module", "spy_form");
        // Code 2 is the one that enters replay; with 1 the printer stays in use.
        word(S::kReplayCode, 2);
        dword(S::kReplayFormValue, 42);
        word(S::kPaperId, 9);
        word(S::kSecondPaperId, 9);
        std::strcpy(job().bannerParameters.documentName, "Report");
        job().printerHandle = spooler();
        // Three copies and both flags are set so that a successful entry has something to reset:
        // it must end with one copy and neither flag.
        job().copies = 3;
        job().jobFlags.set(kSystemCopies | kReverseOrder);
    }
    ~FormReplay() override {
        // A successful entry leaves an open file in printerHandle, which is closed here. The
        // spooler value is only a marker and no real handle, so it must never reach closeHandle.
        if (job().printerHandle != spooler())
            plat::closeHandle(job().printerHandle);
    }

    static plat::Handle spooler() { return reinterpret_cast<plat::Handle>(0x5150); }
    Strings calls() { return kvtest::readLines(driver().file("form.log")); }
    std::string replayPath() { return driver().file("replay.bin"); }

    // A failed entry must leave the printer handle as it was and replay off, besides marking the
    // job failed. The codes are compared as a whole list, so an additional report fails the test
    // too.
    void expectFailed(const Strings &codes) {
        EXPECT_TRUE(job().jobFlags.has(kJobFailed));
        EXPECT_FALSE(job().jobFlags.has(kFormReplay));
        EXPECT_EQ(job().printerHandle, spooler());
        EXPECT_EQ(reports(), codes);
    }

private:
    kvtest::ScopedEnv log_;
    kvtest::ScopedEnv file_;
};

TEST_F(FormReplay, OutputGoesIntoTheReplayFileFromItsOffset) {
    // The spy puts this offset into the replay file, and the output has to begin there.
    kvtest::ScopedEnv offset("KV_SPY_FORM_OFFSET", "16");
    ASSERT_EQ(interpret(), 1);
    EXPECT_TRUE(job().jobFlags.has(kFormReplay));
    EXPECT_FALSE(job().jobFlags.has(kSystemCopies | kReverseOrder | kJobFailed));
    EXPECT_EQ(job().copies, 1);
    EXPECT_STREQ(job().bannerParameters.replayPath, replayPath().c_str());
    ASSERT_NE(job().printerHandle, spooler());
    ASSERT_EQ(calls().size(), 1u);
    // Only the start of the line is compared, since what follows form= is not fixed here.
    EXPECT_EQ(calls()[0].rfind("10 value=42 doc=\"Report\" form=", 0), 0u) << calls()[0];

    uint32_t written = 0;
    ASSERT_TRUE(plat::writeFile(job().printerHandle, "XY", 2, &written));
    // Closed before the size is taken, and replaced by the marker so that the destructor does not
    // close it again. Two bytes written at offset 16 make a file of 18.
    plat::closeHandle(job().printerHandle);
    job().printerHandle = spooler();
    EXPECT_EQ(std::filesystem::file_size(replayPath()), 18u);
    EXPECT_EQ(reports(), Strings{});
}

TEST_F(FormReplay, EnteredOnceOnly) {
    ASSERT_EQ(interpret(), 1);
    plat::Handle replay = job().printerHandle;
    // A second settings record with the same replay code must keep the open file and not call the
    // module again.
    ASSERT_EQ(interpret(kSettingsPage), 1);
    EXPECT_EQ(job().printerHandle, replay);
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(FormReplay, OtherReplayCodesLeaveThePrinter) {
    word(S::kReplayCode, 1);
    ASSERT_EQ(interpret(), 1);
    EXPECT_FALSE(job().jobFlags.has(kFormReplay));
    EXPECT_EQ(job().printerHandle, spooler());
    EXPECT_TRUE(calls().empty());
}

TEST_F(FormReplay, FailuresMarkTheJobFailed) {
    struct Case {
        const char *name;
        const char *variable; // a spy setting
        const char *value;
        std::optional<std::string> replayBytes; // written over the replay file after the call
        Strings codes;
    };
    const Case cases[] = {
        {"Refused", "KV_SPY_FORM_RESULT", "0", {}, {"508"}},
        {"PathWithoutTerminator", "KV_SPY_FORM_UNTERMINATED", "1", {}, {"508"}},
        {"NoReplayFile", "KV_SPY_FORM_NOFILE", "1", {}, {"505"}},
        {"EmptyReplayFile", nullptr, nullptr, std::string(), {"505"}},
        {"OneByte", nullptr, nullptr, std::string("\x04"), {"505"}},
        {"ThreeBytes", nullptr, nullptr, std::string("\x04\x00\x00", 3), {"505"}},
        {"OffsetOutOfReach", "KV_SPY_FORM_OFFSET", "0x80000000", {}, {"505"}},
    };
    for (const Case &c : cases) {
        std::optional<kvtest::ScopedEnv> setting;
        if (c.variable)
            setting.emplace(c.variable, c.value);
        std::optional<kvtest::ScopedEnv> noFile;
        if (c.replayBytes) {
            noFile.emplace("KV_SPY_FORM_NOFILE", "1");
            std::ofstream(replayPath(), std::ios::binary | std::ios::trunc) << *c.replayBytes;
        }
        kvtest::ClearReports(job());
        job().jobFlags.clear(kJobFailed);
        EXPECT_EQ(interpret(), 0) << c.name;
        SCOPED_TRACE(c.name);
        expectFailed(c.codes);
        std::filesystem::remove(replayPath());
    }
}

// The replay path comes from the module, the file at it from whoever could
// write its directory: only a regular file is opened, never what a link
// names, nor a device, pipe or directory (505 as for a file that cannot be
// opened), and nothing is written through it.
TEST_F(FormReplay, OnlyARegularFileIsTakenForTheReplayFile) {
    namespace fs = std::filesystem;
    const std::string target = driver().file("target.bin");
    const std::string withOffset("\x04\x00\x00\x00", 4);
    struct Case {
        const char *name;
        std::string path; // what the module names
        void (*make)(const std::string &path, const std::string &target);
    };
    std::vector<Case> cases = {
        {"a directory", driver().file("dir"),
         [](const std::string &path, const std::string &) { fs::create_directory(path); }},
#ifdef _WIN32
        {"a device", "NUL", [](const std::string &, const std::string &) {}},
#else
        {"a device", "/dev/null", [](const std::string &, const std::string &) {}},
        {"a link to a replay file", driver().file("link.bin"),
         [](const std::string &path, const std::string &to) { fs::create_symlink(to, path); }},
        {"a link to nothing", driver().file("dangling.bin"),
         [](const std::string &path, const std::string &) {
             fs::create_symlink(path + ".none", path);
         }},
        {"a pipe", driver().file("pipe.bin"),
         [](const std::string &path, const std::string &) { mkfifo(path.c_str(), 0600); }},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(target, std::ios::binary | std::ios::trunc) << withOffset;
        c.make(c.path, target);
        kvtest::ScopedEnv named("KV_SPY_FORM_FILE", c.path);
        kvtest::ScopedEnv made("KV_SPY_FORM_NOFILE", "1");
        kvtest::ClearReports(job());
        job().jobFlags.clear(kJobFailed);
        EXPECT_EQ(interpret(), 0);
        expectFailed({"505"});
        EXPECT_EQ(ReadAll(target), withOffset); // nothing written through
    }
}

TEST_F(FormReplay, ModuleMissingOrWithoutOrdinal10) {
    driver().setValue("Form3Module", "absent.so");
    EXPECT_EQ(interpret(), 0);
    expectFailed({"505"});
    kvtest::ClearReports(job());
    driver().addModule("Form3Module", "testmod");
    EXPECT_EQ(interpret(), 0);
    expectFailed({"505"});
}

TEST_F(FormReplay, FormParametersThatCannotBeBuilt) {
    word(S::kModelId, settingstest::kModelMissing); // the geometry reports 505
    EXPECT_EQ(interpret(), 0);
    EXPECT_TRUE(job().jobFlags.has(kJobFailed));
    EXPECT_FALSE(reports().empty());
    // The parameters are built before the module is called, so the spy must have seen nothing.
    EXPECT_TRUE(calls().empty());
}

TEST_F(FormReplay, NoMemoryForTheModulePath) {
    // The allocation for the path fails before the module is called, hence its own code and an
    // empty log.
    plat::fault::Scope seam(
        {plat::fault::Kind::Alloc, plat::fault::Side::Any, 1, plat::kErrorNotEnoughMemory});
    EXPECT_EQ(interpret(), 0);
    expectFailed({"503"});
    EXPECT_TRUE(calls().empty());
}

} // namespace
