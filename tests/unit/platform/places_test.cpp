// System places and environment variables with the Win32 size protocol, and
// drive types.
#include "platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "unprivileged.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Sets (or with null removes) an environment variable for one scope.
class EnvOverride {
public:
    // The old value is copied before set runs, because the pointer getenv returns may go stale
    // once the environment changes.
    EnvOverride(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name))
            old_ = old;
        set(value);
    }
    // An unset variable is removed again and a set one gets its old text back. Overrides of one
    // name may nest, since scopes end in reverse order.
    ~EnvOverride() { set(old_ ? old_->c_str() : nullptr); }
    // A copy would restore the variable a second time, at the end of its own scope.
    EnvOverride(const EnvOverride &) = delete;
    EnvOverride &operator=(const EnvOverride &) = delete;

private:
    void set(const char *value) {
#ifdef _WIN32
        // Here an empty value removes the variable, so null and "" have the same effect on
        // Windows.
        _putenv_s(name_.c_str(), value ? value : "");
#else
        if (value)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
#endif
    }
    std::string name_;
    // Empty when the variable was not set, which is distinct from set to an empty string.
    std::optional<std::string> old_;
};

using Query = uint32_t (*)(char *out, uint32_t size);

// The size protocol: the length without the terminator when the text fits,
// else the size needed with it.
void expectSizeProtocol(Query query, const char *what) {
    // With no room at all the query must return the size needed, terminator included: 11 for the
    // ten characters of "some value".
    uint32_t needed = query(nullptr, 0);
    // Rules out an empty text. The assertion leaves only this helper, so the calling test goes on
    // with its next query.
    ASSERT_GT(needed, 1u) << what;
    // Eight bytes more than needed, all filled with a marker, so that a write past the stated size
    // shows up.
    std::string buffer(needed + 8, '#');
    // One byte short is still too small, and the answer is the needed size again, not the length.
    EXPECT_EQ(query(buffer.data(), needed - 1), needed) << what;
#ifndef _WIN32
    // the emulation writes nothing then (Windows may leave a partial text)
    EXPECT_EQ(buffer, std::string(needed + 8, '#')) << what;
#endif
    // An exact fit succeeds and returns the length alone: a size of 11 gives 10 for "some value".
    EXPECT_EQ(query(buffer.data(), needed), needed - 1) << what;
    EXPECT_EQ(std::strlen(buffer.c_str()), needed - 1) << what;
    // The first byte after the terminator still holds the marker, so the query kept within its
    // size.
    EXPECT_EQ(buffer[needed], '#') << what;
}

TEST(Places, SizeProtocol) {
    // getTempPath takes the size first, so a lambda swaps the arguments. It captures nothing and
    // therefore converts to the plain function pointer Query.
    expectSizeProtocol([](char *out, uint32_t size) { return plat::getTempPath(size, out); },
                       "temp path");
    expectSizeProtocol(plat::getWindowsDirectory, "windows directory");
    expectSizeProtocol(plat::getSystemDirectory, "system directory");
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
    ASSERT_GT(length, 0u);
    // A result of the buffer size or more would be a size needed, not a length. This also keeps
    // the index below within the buffer.
    ASSERT_LT(length, sizeof out);
    EXPECT_EQ(out[length - 1], plat::kPathSeparator);
}

TEST(Places, EnvironmentVariables) {
    // Removes the variable for this test, so a value from the surrounding environment cannot
    // change the result.
    EnvOverride absent("KVSPOOL_TEST_ABSENT", nullptr);
    char out[32] = "untouched";
    EXPECT_EQ(plat::getEnvironmentVariable("KVSPOOL_TEST_ABSENT", out, sizeof out), 0u);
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

// The directory of the process's own that the system places give inside a
// directory other users may write.
std::string Own(const std::string &base) {
    // The effective user id makes the name differ per user: id 1000 gives base/kvspool-1000.
    return base + "/kvspool-" + std::to_string(geteuid());
}

TEST(Places, PosixPlaces) {
    char out[plat::kMaxPath];
    kvtest::TempDir base;
    // A trailing slash in TMPDIR must not be doubled, so both spellings give the same path. The
    // second round finds the directory already there.
    for (const std::string &tmpdir : {base.path(), base.path() + "/"}) {
        EnvOverride tmp("TMPDIR", tmpdir.c_str());
        EXPECT_EQ(plat::getTempPath(sizeof out, out), Own(base.path()).size() + 1);
        EXPECT_EQ(std::string(out), Own(base.path()) + "/");
    }
    // Unset and set to empty both lead to the defaults. The cast gives both list elements one
    // type, which the deduction of the loop's list needs.
    for (const char *empty : {static_cast<const char *>(nullptr), ""}) {
        EnvOverride tmp("TMPDIR", empty);
        EnvOverride windows("KVSPOOL_WINDOWS_DIR", empty);
        EnvOverride system("KVSPOOL_SYSTEM_DIR", empty);
        plat::getTempPath(sizeof out, out);
        EXPECT_EQ(std::string(out), Own("/tmp") + "/");
        plat::getWindowsDirectory(out, sizeof out);
        EXPECT_EQ(std::string(out), Own("/var/tmp"));
        plat::getSystemDirectory(out, sizeof out);
        EXPECT_EQ(std::string(out), Own("/var/tmp"));
    }
    // places named for the machine are taken as they are
    EnvOverride windows("KVSPOOL_WINDOWS_DIR", "/w");
    EnvOverride system("KVSPOOL_SYSTEM_DIR", "/s");
    plat::getWindowsDirectory(out, sizeof out);
    EXPECT_STREQ(out, "/w");
    plat::getSystemDirectory(out, sizeof out);
    EXPECT_STREQ(out, "/s");
}

// Another user can make the name of the process's own directory first, in a
// directory everybody may write: the place is then refused, never given
// instead (last error 5, the refused directory in out), and nothing in it is
// changed.
TEST(Places, TheOwnDirectoryIsTakenOnlyWhenItIsThisUsersAlone) {
    namespace fs = std::filesystem;
    // make prepares what stands at own before the call, and taken tells whether getTempPath must
    // accept it.
    struct Case {
        const char *name;
        void (*make)(const std::string &own, const std::string &base);
        bool taken;
    } cases[] = {
        {"missing: made", [](const std::string &, const std::string &) {}, true},
        {"this user's, 0700",
         [](const std::string &own, const std::string &) { mkdir(own.c_str(), 0700); }, true},
        {"this user's, readable by others",
         [](const std::string &own, const std::string &) {
             // The process's mask can take bits away from mkdir's mode, so chmod then sets the
             // exact ones. Reading by others is harmless to the outcome: 0755 & 0022 is 0.
             mkdir(own.c_str(), 0755);
             chmod(own.c_str(), 0755);
         },
         true},
        {"writable by the group",
         [](const std::string &own, const std::string &) {
             mkdir(own.c_str(), 0770);
             chmod(own.c_str(), 0770);
         },
         false},
        {"writable by others",
         [](const std::string &own, const std::string &) {
             mkdir(own.c_str(), 0707);
             // The sticky bit does not make up for write access by others.
             chmod(own.c_str(), 01777);
         },
         false},
        {"a link to a directory of this user's",
         [](const std::string &own, const std::string &base) {
             // The target itself would pass as a private directory of this user, so only the link
             // can be the reason for refusal.
             mkdir((base + "/target").c_str(), 0700);
             symlink((base + "/target").c_str(), own.c_str());
         },
         false},
        {"a link to nothing",
         [](const std::string &own, const std::string &base) {
             symlink((base + "/nothing").c_str(), own.c_str());
         },
         false},
        {"a file", [](const std::string &own, const std::string &) { std::ofstream(own) << "x"; },
         false},
        {"another user's directory",
         [](const std::string &own, const std::string &) {
             // The callback returns an empty string on success, so a failed mkdir shows as a test
             // failure here.
             EXPECT_EQ(kvtest::RunUnprivileged(
                           [&] { return mkdir(own.c_str(), 0700) == 0 ? "" : "mkdir failed"; }),
                       "");
         },
         geteuid() != 0}, // an ordinary user's child is that user
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::TempDir base;
        // Must come before make, since the unprivileged child has to create a directory in here.
        kvtest::OpenToEveryone(base.path());
        const std::string own = Own(base.path());
        c.make(own, base.path());
        const bool linked = fs::is_symlink(own);
        EnvOverride tmp("TMPDIR", base.path().c_str());
        char out[plat::kMaxPath] = {};
        // Cleared so that the error checked below comes from this call.
        plat::setLastError(0);
        const uint32_t length = plat::getTempPath(sizeof out, out);
        if (c.taken) {
            EXPECT_EQ(std::string(out), own + "/");
            EXPECT_EQ(length, own.size() + 1);
            struct stat st {};
            // lstat does not follow links, so a link to a directory would fail the next check.
            ASSERT_EQ(lstat(own.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0022, 0u);
        } else {
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(plat::getLastError(), plat::kErrorAccessDenied);
            // The refused directory is named without the trailing separator that a successful call
            // adds.
            EXPECT_EQ(std::string(out), own);
            EXPECT_EQ(fs::is_symlink(own), linked); // left as it was
        }
        // The target exists in one case only, and there it must stay empty: nothing was created
        // through the link. The exists test comes first because is_empty throws on a missing path.
        EXPECT_FALSE(fs::exists(base.path() + "/target") && !fs::is_empty(base.path() + "/target"));
    }
}

// Whatever the mask of the process, the directory it makes is its own alone.
TEST(Places, TheOwnDirectoryIsMadeForTheOwnerOnly) {
    kvtest::TempDir base;
    EnvOverride tmp("TMPDIR", base.path().c_str());
    // Mask 0 takes nothing away, while 0277 would turn a plain mkdir with 0700 into 0500. Both
    // must end at exactly 0700.
    for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
        const mode_t previous = umask(mask);
        char out[plat::kMaxPath] = {};
        const uint32_t length = plat::getTempPath(sizeof out, out);
        // The mask belongs to the whole process, so it is put back before any assertion can leave
        // the test.
        umask(previous);
        EXPECT_GT(length, 0u) << mask;
        struct stat st {};
        ASSERT_EQ(stat(Own(base.path()).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << mask;
        // Removed so that the next mask also sees the directory being made, not an existing one.
        rmdir(Own(base.path()).c_str());
    }
}

TEST(Places, NoOwnDirectoryWithoutTheDirectoryItGoesIn) {
    kvtest::TempDir base;
    const std::string missing = base.file("missing");
    EnvOverride tmp("TMPDIR", missing.c_str());
    EnvOverride windows("KVSPOOL_WINDOWS_DIR", nullptr);
    char out[plat::kMaxPath] = {};
    EXPECT_EQ(plat::getTempPath(sizeof out, out), 0u);
    EXPECT_EQ(plat::getLastError(), plat::kErrorPathNotFound);
    // The buffer stays empty here, unlike after a refusal, which names the directory.
    EXPECT_STREQ(out, "");
}

TEST(Places, RemoteDirectoriesOverride) {
    kvtest::TempDir dir;
    // Never created, so a remote answer for it can come only from the list.
    std::string remote = dir.file("remote");
    // The list is split at colons. One entry ends in a slash and the last is empty; the empty one
    // must not match every path, or the local directory would count as remote.
    std::string list = "/nowhere:" + remote + "/:";
    EnvOverride override("KVSPOOL_REMOTE_DIRS", list.c_str());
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
