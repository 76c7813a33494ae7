// System places and environment variables with the Win32 size protocol, and
// drive types.
#include "platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Sets (or with null removes) an environment variable for one scope.
class EnvOverride {
public:
    // The old value is copied before set runs, because the pointer from getenv may no longer hold
    // it once the environment changes.
    EnvOverride(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name))
            old_ = old;
        set(value);
    }
    // A variable that did not exist before is removed again, not left behind empty. Several
    // overrides in one scope are undone in reverse order.
    ~EnvOverride() { set(old_ ? old_->c_str() : nullptr); }
    // A copy would restore the old value a second time, perhaps after a later override had begun.
    EnvOverride(const EnvOverride &) = delete;
    EnvOverride &operator=(const EnvOverride &) = delete;

private:
    void set(const char *value) {
#ifdef _WIN32
        // The Windows runtime removes a variable that is given an empty value, so null and "" have
        // the same effect here.
        _putenv_s(name_.c_str(), value ? value : "");
#else
        // On POSIX an empty variable and a missing one differ, and PosixPlaces tries both.
        if (value)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
#endif
    }
    std::string name_;
    // Empty when the variable was not set, which an empty string could not tell from a variable
    // set to "".
    std::optional<std::string> old_;
};

using Query = uint32_t (*)(char *out, uint32_t size);

// The size protocol: the length without the terminator when the text fits,
// else the size needed with it.
void expectSizeProtocol(Query query, const char *what) {
    // The size needed counts the terminator: for "some value", ten characters, it is 11. A size of
    // 10 then answers 11 again, and a size of 11 answers 10.
    uint32_t needed = query(nullptr, 0);
    // At least one character is required, so that needed - 1 below is a real size and not 0. A
    // failure leaves only this helper; the calling test goes on with its next query.
    ASSERT_GT(needed, 1u) << what;
    // Eight marker bytes beyond the needed size make a write past the end visible.
    std::string buffer(needed + 8, '#');
    EXPECT_EQ(query(buffer.data(), needed - 1), needed) << what;
#ifndef _WIN32
    // the emulation writes nothing then (Windows may leave a partial text)
    EXPECT_EQ(buffer, std::string(needed + 8, '#')) << what;
#endif
    EXPECT_EQ(query(buffer.data(), needed), needed - 1) << what;
    EXPECT_EQ(std::strlen(buffer.c_str()), needed - 1) << what;
    // The terminator sits at needed - 1, so this is the first byte the call had no right to touch.
    EXPECT_EQ(buffer[needed], '#') << what;
}

TEST(Places, SizeProtocol) {
    // getTempPath takes the size first, so the lambda swaps the arguments to fit Query. It
    // captures nothing, as it has to convert to a plain function pointer.
    expectSizeProtocol([](char *out, uint32_t size) { return plat::getTempPath(size, out); },
                       "temp path");
    expectSizeProtocol(plat::getWindowsDirectory, "windows directory");
    expectSizeProtocol(plat::getSystemDirectory, "system directory");
    // The override has to outlive the call below, which reads the variable several times.
    EnvOverride variable("KVSPOOL_TEST_VARIABLE", "some value");
    expectSizeProtocol(
        [](char *out, uint32_t size) {
            return plat::getEnvironmentVariable("KVSPOOL_TEST_VARIABLE", out, size);
        },
        "environment variable");
}

TEST(Places, TempPathEndsInASeparator) {
    char out[plat::kMaxPath];
    uint32_t length = plat::getTempPath(sizeof out, out);
    // Both checks protect the index below: 0 would reach before the array, and a value of at least
    // the buffer size would be the size needed, not a text length.
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof out);
    EXPECT_EQ(out[length - 1], plat::kPathSeparator);
}

TEST(Places, EnvironmentVariables) {
    EnvOverride absent("KVSPOOL_TEST_ABSENT", nullptr);
    char out[32] = "untouched";
    EXPECT_EQ(plat::getEnvironmentVariable("KVSPOOL_TEST_ABSENT", out, sizeof out), 0u);
    // Win32 also returns 0 for a variable that is set but empty, so the last error is what shows
    // that it is absent.
    EXPECT_EQ(plat::getLastError(), plat::kErrorEnvvarNotFound);

    EnvOverride present("KVSPOOL_TEST_PRESENT", "abc");
    EXPECT_EQ(plat::getEnvironmentVariable("KVSPOOL_TEST_PRESENT", out, sizeof out), 3u);
    EXPECT_STREQ(out, "abc");
    // names match without regard to case, as on Windows
    EXPECT_EQ(plat::getEnvironmentVariable("kvspool_test_present", out, sizeof out), 3u);
}

TEST(Places, MissingPathHasNoDrive) {
    kvtest::TempDir dir;
    std::string missing = dir.file("no-such-dir") + plat::kPathSeparator;
    EXPECT_EQ(plat::getDriveType(missing.c_str()), plat::kDriveNoRootDir);
}

#ifndef _WIN32

TEST(Places, PosixPlaces) {
    char out[plat::kMaxPath];
    {
        EnvOverride tmp("TMPDIR", "/some/where");
        // "/some/where" has 11 characters, and the added separator makes 12.
        EXPECT_EQ(plat::getTempPath(sizeof out, out), 12u);
        EXPECT_STREQ(out, "/some/where/");
    }
    {
        // A separator that is already there is not doubled.
        EnvOverride tmp("TMPDIR", "/some/where/");
        plat::getTempPath(sizeof out, out);
        EXPECT_STREQ(out, "/some/where/");
    }
    // The cast gives both list elements one type, which a bare nullptr beside "" would not have.
    // Unset and empty variables have to lead to the same defaults.
    for (const char *empty : {static_cast<const char *>(nullptr), ""}) {
        EnvOverride tmp("TMPDIR", empty);
        EnvOverride windows("KVSPOOL_WINDOWS_DIR", empty);
        EnvOverride system("KVSPOOL_SYSTEM_DIR", empty);
        plat::getTempPath(sizeof out, out);
        EXPECT_STREQ(out, "/tmp/");
        plat::getWindowsDirectory(out, sizeof out);
        EXPECT_STREQ(out, "/var/tmp");
        plat::getSystemDirectory(out, sizeof out);
        EXPECT_STREQ(out, "/var/tmp");
    }
    // Unlike the temp path, these two directories come back without a separator added.
    EnvOverride windows("KVSPOOL_WINDOWS_DIR", "/w");
    EnvOverride system("KVSPOOL_SYSTEM_DIR", "/s");
    plat::getWindowsDirectory(out, sizeof out);
    EXPECT_STREQ(out, "/w");
    plat::getSystemDirectory(out, sizeof out);
    EXPECT_STREQ(out, "/s");
}

TEST(Places, RemoteDirectoriesOverride) {
    kvtest::TempDir dir;
    std::string remote = dir.file("remote");
    // The list is split at colons. Its second entry ends in a slash, yet has to match the path
    // without one too; the directory itself is never created.
    std::string list = "/nowhere:" + remote + "/:";
    EnvOverride override("KVSPOOL_REMOTE_DIRS", list.c_str());
    // The case remote + "x" begins with the listed text but names another directory, so a plain
    // prefix comparison would wrongly call it remote. "/nowhere/at/all" matches through the first
    // entry of the list.
    struct Case {
        std::string path;
        uint32_t type;
    } cases[] = {
        {dir.path(), plat::kDriveFixed},                // local, exists
        {remote, plat::kDriveRemote},                   // listed, need not exist
        {remote + "/", plat::kDriveRemote},             //
        {remote + "/sub/file.bin", plat::kDriveRemote}, // below a listed prefix
        {remote + "x", plat::kDriveNoRootDir},          // whole components only
        {dir.file("elsewhere"), plat::kDriveNoRootDir}, // missing, not listed
        {"/nowhere/at/all", plat::kDriveRemote},        //
    };
    for (const Case &c : cases)
        EXPECT_EQ(plat::getDriveType(c.path.c_str()), c.type) << c.path;
}

#endif

} // namespace
