#include "spool/temp_dir.h"

#include "fault.h"
#include "ops_override.h"
#include "registry_root.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using plat::fault::Kind;

const std::string kSep(1, plat::kPathSeparator);

// The system places, as a test chooses them. Each follows the size
// convention of the platform and records the capacity it was asked with. A
// place of the form "refused:<dir>" is refused as the platform refuses a
// directory of the process's own that another user made: last error 5 and
// the directory in out.
struct Places {
    std::string tempPath, windowsDir, systemDir, systemDrive;
    uint32_t tempPathAskedSize = 0;

    static uint32_t give(const std::string &place, char *out, uint32_t size) {
        if (place.empty())
            return 0;
        if (place.rfind("refused:", 0) == 0) {
            const std::string dir = place.substr(8);
            if (dir.size() < size)
                std::memcpy(out, dir.c_str(), dir.size() + 1);
            plat::setLastError(plat::kErrorAccessDenied);
            return 0;
        }
        if (place.size() + 1 > size)
            return static_cast<uint32_t>(place.size() + 1);
        std::memcpy(out, place.c_str(), place.size() + 1);
        return static_cast<uint32_t>(place.size());
    }
};

class TempDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        auto &t = places_.table();
        // Takes the size before the buffer, unlike the two directory functions below, which take
        // the buffer first.
        t.getTempPath = [](uint32_t size, char *out) {
            Places &places = kvtest::DoubleState<Places>();
            places.tempPathAskedSize = size;
            return Places::give(places.tempPath, out, size);
        };
        t.getWindowsDirectory = [](char *out, uint32_t size) {
            return Places::give(kvtest::DoubleState<Places>().windowsDir, out, size);
        };
        t.getSystemDirectory = [](char *out, uint32_t size) {
            return Places::give(kvtest::DoubleState<Places>().systemDir, out, size);
        };
        // Any other variable counts as not set, so the environment of the machine running the test
        // cannot supply a candidate.
        t.getEnvironmentVariable = [](const char *name, char *out, uint32_t size) -> uint32_t {
            if (std::strcmp(name, "SystemDrive") != 0)
                return 0;
            return Places::give(kvtest::DoubleState<Places>().systemDrive, out, size);
        };
        places_.install();
    }

    // Creates the directory and returns its path without a trailing separator.
    std::string dir(const std::string &name) {
        std::string path = root_.file(name);
        fs::create_directories(path);
        return path;
    }
    // Gives a path below the root without creating it, which makes a candidate that has a name but
    // fails the writable test.
    std::string missing(const std::string &name) { return root_.file(name); }
    bool empty(const std::string &path) { return fs::is_empty(path); }

    kvtest::RegistryRoot registry_;
    kvtest::TempDir root_;
    Places &places() { return places_.state(); }

    kvtest::Double<Places> places_;
};

TEST_F(TempDirectory, TakesTheFirstPlaceAFileCanBeMadeIn) {
    std::string good = dir("good");
    std::string drive = dir("drive");
    fs::create_directories(drive + kSep + "Temp");
    std::string windows = dir("windows");
    fs::create_directories(windows + kSep + "Profiles");
    struct Case {
        std::string temp, windowsDir, systemDir, systemDrive;
        std::string expected;
    } cases[] = {
        {good + kSep, missing("w"), missing("s"), "", good + kSep},
        {missing("t"), good, missing("s"), "", good},
        {missing("t"), missing("w"), good, "", good},
        {missing("t"), "", "", drive, drive + kSep + "Temp" + kSep},
        {missing("t"), windows, missing("s"), "", windows},
    };
    // Each row offers places that fail ahead of the one expected; an empty string stands for a
    // place the system does not report. The temp path and the Windows directory come back exactly
    // as given, while the Temp folder of the drive is built here and ends in a separator. In the
    // last row the Windows directory wins although it has a usable Profiles folder.
    for (const Case &c : cases) {
        places().tempPath = c.temp;
        places().windowsDir = c.windowsDir;
        places().systemDir = c.systemDir;
        places().systemDrive = c.systemDrive;
        char out[plat::kMaxPath] = {};
        EXPECT_EQ(SelectTempDirectory(nullptr, out, sizeof out), 1) << c.expected;
        EXPECT_EQ(std::string(out), c.expected);
    }
    // every candidate failing
    places().tempPath = missing("t");
    // The system directory and drive still hold the failing values of the last row, so two
    // assignments are enough to leave no usable candidate.
    places().windowsDir = missing("gone");
    char out[plat::kMaxPath] = {};
    EXPECT_EQ(SelectTempDirectory(nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // the tests leave nothing behind in the places they tried
    EXPECT_TRUE(empty(good));
}

// A refused place is skipped, never given as the shared place it is in, and
// the first one met is noted for the job to report.
TEST_F(TempDirectory, ARefusedPlaceIsSkippedAndTheFirstNoted) {
    const std::string good = dir("good");
    const std::string tempOwn = missing("tmp") + kSep + "kvspool-0";
    const std::string windowsOwn = missing("var") + kSep + "kvspool-0";
    struct Case {
        std::string temp, windowsDir, systemDir;
        std::string expected, noted;
    } cases[] = {
        {"refused:" + tempOwn, good, "", good, tempOwn},
        {"refused:" + tempOwn, "refused:" + windowsOwn, good, good, tempOwn},
        {good + kSep, "refused:" + windowsOwn, "", good + kSep, ""},
        {"refused:" + tempOwn, "refused:" + windowsOwn, "refused:" + windowsOwn, "", tempOwn},
    };
    for (const Case &c : cases) {
        places().tempPath = c.temp;
        places().windowsDir = c.windowsDir;
        places().systemDir = c.systemDir;
        RefusedTempPlace refused;
        char out[plat::kMaxPath] = {};
        EXPECT_EQ(SelectTempDirectory(nullptr, out, sizeof out, &refused),
                  c.expected.empty() ? 0 : 1)
            << c.temp;
        EXPECT_EQ(std::string(out), c.expected);
        EXPECT_EQ(std::string(refused.path), c.noted);
        // without a note to take it, the same choice
        EXPECT_EQ(SelectTempDirectory(nullptr, out, sizeof out), c.expected.empty() ? 0 : 1);
        EXPECT_EQ(std::string(out), c.expected);
    }
    EXPECT_TRUE(empty(good));
}

// The probe takes a name as a spool file does: a directory whose spool names
// are all taken cannot hold the job's files, whatever other names are free.
TEST_F(TempDirectory, AProbeMeetsTheSpoolNamesOfTheDirectory) {
    struct Names {
        std::vector<std::string> prefixes;
    };
    kvtest::Double<Names> full;
    full.table().getTempFileName = [](const char *dir, const char *prefix, uint32_t unique,
                                      char *out) -> uint32_t {
        kvtest::DoubleState<Names>().prefixes.push_back(prefix ? prefix : "");
        if (prefix && std::strncmp(prefix, "DSP", 3) == 0 && unique == 0) {
            plat::setLastError(plat::kErrorFileExists); // every spool name taken
            return 0;
        }
        return kvtest::DoubleNext<Names>().getTempFileName(dir, prefix, unique, out);
    };
    full.install();
    const std::string taken = dir("taken");
    EXPECT_EQ(IsWritableDirectory(taken.c_str()), 0);
    ASSERT_FALSE(full.state().prefixes.empty());
    EXPECT_EQ(full.state().prefixes.front(), "DSP");
    places().tempPath = taken + kSep;
    places().windowsDir = taken;
    char out[plat::kMaxPath] = {};
    EXPECT_EQ(SelectTempDirectory(nullptr, out, sizeof out), 0);
    EXPECT_TRUE(empty(taken));
}

TEST_F(TempDirectory, ProfilesBelowTheWindowsDirectoryIsTheLastCandidate) {
    // the Windows directory fails its test once; its Profiles folder is tried last
    std::string windows = dir("win");
    std::string profiles = windows + kSep + "Profiles";
    fs::create_directories(profiles);
    places().windowsDir = windows;
    // The other places are empty and report nothing, so the Windows directory is the first to ask
    // for a temp name and uses up the single fault. Profiles then passes.
    plat::fault::Scope fault({Kind::TempName, plat::fault::Side::Any, 1, plat::kErrorAccessDenied});
    char out[plat::kMaxPath] = {};
    EXPECT_EQ(SelectTempDirectory(nullptr, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), profiles + kSep);
}

TEST_F(TempDirectory, TakesTempFilePathFromTheDriverKeyFirst) {
    std::string chosen = dir("chosen");
    std::string other = dir("other");
    // A usable fallback, so that the result tells whether the registry value was taken or skipped.
    places().tempPath = other + kSep;
    std::string key = registry_.driverKey();

    char out[plat::kMaxPath] = {};
    EXPECT_EQ(SelectTempDirectory(key.c_str(), out, sizeof out), 1); // no value yet
    EXPECT_EQ(std::string(out), other + kSep);

    ASSERT_EQ(registry_.setString(key, kTempFilePathValue, chosen), 0);
    EXPECT_EQ(SelectTempDirectory(key.c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), chosen);
    EXPECT_TRUE(empty(chosen));

    // whatever its type: bytes without a terminator are a text that ends
    // where the value ends
    ASSERT_EQ(registry_.setBinary(key, kTempFilePathValue, chosen.data(),
                                  static_cast<uint32_t>(chosen.size())),
              0);
    // The binary value has no terminator. If none were added, the filling would show up as "x"
    // characters behind the path.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(SelectTempDirectory(key.c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), chosen);

    // a missing directory: the next candidate, asked with the full capacity
    ASSERT_EQ(registry_.setString(key, kTempFilePathValue, missing("nowhere")), 0);
    // A capacity of 100 differs from the real buffer size, so the recorded number shows that the
    // failed registry candidate did not shrink what the next one may use.
    EXPECT_EQ(SelectTempDirectory(key.c_str(), out, 100), 1);
    EXPECT_EQ(std::string(out), other + kSep);
    EXPECT_EQ(places().tempPathAskedSize, 100u);
}

TEST_F(TempDirectory, NeverCutsARegistryValueToFitTheBuffer) {
    std::string chosen = dir("exact");
    std::string key = registry_.driverKey();
    // exactly as many bytes as the buffer holds, none of them a terminator
    ASSERT_EQ(registry_.setBinary(key, kTempFilePathValue, chosen.data(),
                                  static_cast<uint32_t>(chosen.size())),
              0);
    // Without this directory a cut value would fail only because its path does not exist. With it,
    // a cut to "exac" would be accepted and the call would return 1.
    dir("exac"); // what a cut by one character would name
    char out[plat::kMaxPath] = {};
    // The text fits but its terminator does not. No other place is set, so skipping the value
    // leaves nothing and the result is 0.
    EXPECT_EQ(SelectTempDirectory(key.c_str(), out, static_cast<uint32_t>(chosen.size())), 0);
    EXPECT_STREQ(out, "");
    // a value longer than the buffer is skipped as well
    EXPECT_EQ(SelectTempDirectory(key.c_str(), out, 4), 0);
}

TEST_F(TempDirectory, RegistryFailuresSkipTheCandidate) {
    std::string chosen = dir("chosen");
    std::string other = dir("other");
    places().tempPath = other + kSep;
    std::string key = registry_.driverKey();
    ASSERT_EQ(registry_.setString(key, kTempFilePathValue, chosen), 0);
    for (Kind kind : {Kind::RegistryOpen, Kind::RegistryQuery}) {
        // The value is present and usable, so falling back to the other directory is caused by the
        // failed open or query alone.
        plat::fault::Scope fault({kind, plat::fault::Side::Any, 1, plat::kErrorAccessDenied});
        char out[plat::kMaxPath] = {};
        EXPECT_EQ(SelectTempDirectory(key.c_str(), out, sizeof out), 1);
        EXPECT_EQ(std::string(out), other + kSep) << plat::fault::kindName(kind);
    }
}

TEST_F(TempDirectory, RefusesNoRoomAndSkipsTheRegistryWithoutADriverKey) {
    places().tempPath = dir("t") + kSep;
    // The text must survive the call with size 0, which may not write even a terminator.
    char out[4] = "abc";
    EXPECT_EQ(SelectTempDirectory(nullptr, nullptr, 260), 0);
    EXPECT_EQ(SelectTempDirectory(nullptr, out, 0), 0);
    EXPECT_STREQ(out, "abc");
    // Counts from here on, to show that a null driver key keeps the registry from being opened at
    // all.
    plat::fault::Scope counting;
    char path[plat::kMaxPath] = {};
    EXPECT_EQ(SelectTempDirectory(nullptr, path, sizeof path), 1);
    EXPECT_EQ(plat::fault::calls(Kind::RegistryOpen), 0u);
}

TEST_F(TempDirectory, WritableTestCreatesAndDeletesOneFile) {
    std::string good = dir("good");
    EXPECT_EQ(IsWritableDirectory(good.c_str()), 1);
    EXPECT_TRUE(empty(good));
    // An existing path is not enough: a plain file cannot hold the test file and is refused like a
    // missing directory.
    std::string file = good + kSep + "plain";
    { std::ofstream(file) << "x"; }
    EXPECT_EQ(IsWritableDirectory(file.c_str()), 0);
    EXPECT_EQ(IsWritableDirectory(missing("none").c_str()), 0);
    EXPECT_EQ(IsWritableDirectory(nullptr), 0);
    EXPECT_EQ(IsWritableDirectory(""), 0); // no directory named: not the current one
    // 300 characters exceed a path buffer and must be refused, not shortened to some other
    // directory.
    EXPECT_EQ(IsWritableDirectory(std::string(300, 'a').c_str()), 0);
}

TEST(TempFileName, MakesAFileInTheDirectoryAndLeavesTheTextAlone) {
    kvtest::TempDir dir;
    std::string text = dir.path();
    char out[plat::kMaxPath] = {};
    ASSERT_NE(MakeTempFileName(text.c_str(), "DSPX", 0, out), 0u);
    EXPECT_EQ(text, dir.path());
    fs::path made(out);
    EXPECT_EQ(made.parent_path(), fs::path(dir.path()));
    EXPECT_EQ(made.filename().string().substr(0, 3), "DSP");
    EXPECT_EQ(made.extension(), ".tmp");
    // The call creates the file as well as naming it, so a caller that wants just the name has to
    // delete it.
    EXPECT_TRUE(fs::exists(made));
    EXPECT_EQ(MakeTempFileName(nullptr, "DSP", 0, out), 0u);
    EXPECT_EQ(MakeTempFileName("", "DSP", 0, out), 0u); // not the current directory
}

#ifdef _WIN32
// On Windows "C:" alone means the current directory of that drive, so the root is reached only if
// a separator is added. This must happen in a copy, since the caller's text has to stay "C:".
TEST(TempFileName, ABareDriveNamesItsRoot) {
    char drive[] = "C:";
    char out[plat::kMaxPath] = {};
    ASSERT_NE(MakeTempFileName(drive, "kvt", 0, out), 0u);
    EXPECT_STREQ(drive, "C:");
    EXPECT_EQ(std::string(out).substr(0, 6), "C:\\kvt");
    EXPECT_EQ(IsWritableDirectory("C:"), 1);
    // The file was made in the real root of the drive, outside any temporary directory, so the
    // test removes it by hand.
    plat::deleteFile(out);
}
#endif

} // namespace
