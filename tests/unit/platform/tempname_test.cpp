// Temp names: the format, the cut prefix, exclusive creation, and uniqueness
// between threads and processes.
#include "platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Wine writes the number in lower case, Windows in upper case.
std::string upper(std::string text) {
    // The lambda takes unsigned char because toupper is undefined for a negative char, which a
    // byte above 0x7F is where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The number of a name "<dir><sep><prefix><hex>.tmp", or 0 when the name is
// not of that form.
uint32_t numberOf(const std::string &name, const std::string &dir, const std::string &prefix) {
    std::string head = dir + plat::kPathSeparator + prefix;
    // The size test comes first: it leaves at least one character between the head and the four of
    // ".tmp", so the lengths computed below cannot wrap. Only the suffix is compared without
    // regard to case.
    if (name.size() <= head.size() + 4 || name.compare(0, head.size(), head) != 0 ||
        upper(name.substr(name.size() - 4)) != ".TMP")
        return 0;
    // For directory "/t", prefix "DSP" and name "/t/DSP1A.tmp" the head has 6 characters and the
    // name 12, so 12 - 6 - 4 = 2 remain: "1A", which is 26.
    std::string hex = name.substr(head.size(), name.size() - head.size() - 4);
    // A leading zero is refused, so no accepted name yields 0 and the 0 returned for a bad form
    // stays unambiguous.
    if (hex.empty() || hex.size() > 4 || hex[0] == '0' ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return 0;
    // One to four hex digits are left here, so strtoul needs no end pointer and the result is at
    // most 0xFFFF.
    return static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
}

// One call and the name it must produce. Every row has a nonzero number, which asks for formatting
// only; zero would ask for a new file.
struct FormatCase {
    const char *prefix;
    uint32_t unique;
    // True when the directory is passed with a separator already at its end; the result must not
    // get a second one.
    bool trailingSeparator;
    const char *name; // after the directory and separator
};

// "ABCDEF" is cut to three characters and 0x12345 to its low 16 bits, 2345. Shorter and empty
// prefixes are used as they are, without padding.
const FormatCase kFormats[] = {
    {"DSP", 0x1A, false, "DSP1A.tmp"},    {"DSP", 0xABCD, true, "DSPABCD.tmp"},
    {"ABCDEF", 0x2, false, "ABC2.tmp"},   {"", 0x1, false, "1.tmp"},
    {"ab", 0x12345, false, "ab2345.tmp"}, {"X", 0xFFFF, false, "XFFFF.tmp"},
};

TEST(TempName, FormatsTheGivenNumberAndCreatesNothing) {
    kvtest::TempDir dir;
    for (const FormatCase &c : kFormats) {
        std::string base = dir.path() + (c.trailingSeparator ? std::string(1, plat::kPathSeparator)
                                                             : std::string());
        char out[plat::kMaxPath] = {};
        uint32_t result = plat::getTempFileName(base.c_str(), c.prefix, c.unique, out);
        // Windows documents the number given as the result, Wine its low 16 bits
        EXPECT_TRUE(result == c.unique || result == (c.unique & 0xFFFF)) << result;
        EXPECT_EQ(upper(out), upper(dir.file(c.name))) << c.name;
        // The name is only text here: a number given by the caller must not touch the disk.
        EXPECT_FALSE(fs::exists(out)) << out;
    }
}

TEST(TempName, UniqueZeroCreatesAnEmptyFile) {
    kvtest::TempDir dir;
    char out[plat::kMaxPath] = {};
    // The fourth letter of "DSPQ" is cut, which is why the name is parsed with "DSP" below.
    uint32_t number = plat::getTempFileName(dir.path().c_str(), "DSPQ", 0, out);
    ASSERT_NE(number, 0u);
    EXPECT_LE(number, 0xFFFFu);
    // Ties the returned number to the hex digits in the name; a name of another form gives 0,
    // which the assertion above has ruled out as a match.
    EXPECT_EQ(numberOf(out, dir.path(), "DSP"), number) << out;
    ASSERT_TRUE(fs::is_regular_file(out));
    EXPECT_EQ(fs::file_size(out), 0u);

    char second[plat::kMaxPath] = {};
    // "DSPQ" and "DSP" lead to the same set of names, and the first file still exists, so this
    // call has to pass over its number.
    ASSERT_NE(plat::getTempFileName(dir.path().c_str(), "DSP", 0, second), 0u);
    EXPECT_NE(std::string(out), std::string(second));
}

// The open that follows a new name, whatever the backend keeps of the name's
// creation: the file exists, the open holds its sharing, its bytes reach the
// name, and a name deleted in between is created afresh.
TEST(TempName, TheNewFileOpensAsAnExistingFile) {
    kvtest::TempDir dir;
    char out[plat::kMaxPath] = {};
    ASSERT_NE(plat::getTempFileName(dir.path().c_str(), "DSP", 0, out), 0u);

    // kOpenAlways succeeds whether or not the file exists, so the last error is the only sign of
    // which it was. It is cleared first to rule out a stale value.
    plat::setLastError(0);
    plat::Handle file = plat::createFile(out, plat::kGenericRead | plat::kGenericWrite,
                                         plat::kShareNone, nullptr, plat::kOpenAlways, 0);
    ASSERT_NE(file, plat::kInvalidHandle);
    EXPECT_EQ(plat::getLastError(), plat::kErrorAlreadyExists);
    // The handle above shares nothing, so even an open for reading has to fail while it is held.
    EXPECT_EQ(plat::createFile(out, plat::kGenericRead, plat::kShareNone, nullptr,
                               plat::kOpenExisting, 0),
              plat::kInvalidHandle);
    EXPECT_EQ(plat::getLastError(), plat::kErrorSharingViolation);
    uint32_t written = 0;
    ASSERT_TRUE(plat::writeFile(file, "page", 4, &written));
    plat::closeHandle(file);
    // The size is read by path and after the close, so the four bytes must have reached the named
    // file and not just the handle.
    EXPECT_EQ(fs::file_size(out), 4u);

    char other[plat::kMaxPath] = {};
    ASSERT_NE(plat::getTempFileName(dir.path().c_str(), "DSP", 0, other), 0u);
    // The temp name call has already made the file, so kCreateNew finds it and refuses.
    EXPECT_EQ(plat::createFile(other, plat::kGenericWrite, plat::kShareNone, nullptr,
                               plat::kCreateNew, 0),
              plat::kInvalidHandle);
    EXPECT_EQ(plat::getLastError(), plat::kErrorFileExists);
    ASSERT_NE(plat::getTempFileName(dir.path().c_str(), "DSP", 0, other), 0u);
    ASSERT_TRUE(plat::deleteFile(other));
    // Cleared again, so that kErrorSuccess below tells a file made afresh from one found in place.
    plat::setLastError(0);
    file = plat::createFile(other, plat::kGenericWrite, plat::kShareNone, nullptr,
                            plat::kOpenAlways, 0);
    ASSERT_NE(file, plat::kInvalidHandle);
    EXPECT_EQ(plat::getLastError(), plat::kErrorSuccess);
    plat::closeHandle(file);
    EXPECT_TRUE(fs::is_regular_file(other));
}

TEST(TempName, Failures) {
    kvtest::TempDir dir;
    char out[plat::kMaxPath] = {};
    std::string missing = dir.file("no-such-dir");
    EXPECT_EQ(plat::getTempFileName(missing.c_str(), "DSP", 0, out), 0u);
    // Read at once, before a later call can replace it. Either of the two codes is accepted for a
    // missing directory.
    uint32_t error = plat::getLastError();
    EXPECT_TRUE(error == plat::kErrorPathNotFound || error == plat::kErrorDirectory) << error;

    std::string tooLong = dir.path() + plat::kPathSeparator + std::string(300, 'd');
    // Both modes are tried: 0 would create a file, 1 would only format a name, and each must
    // refuse the long directory.
    EXPECT_EQ(plat::getTempFileName(tooLong.c_str(), "DSP", 0, out), 0u);
    EXPECT_EQ(plat::getTempFileName(tooLong.c_str(), "DSP", 1, out), 0u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Input and results of one worker. No two workers share a batch, so it needs no lock; the results
// are read after the worker has ended.
struct Batch {
    std::string dir;
    std::vector<std::string> names;
    // Counted instead of asserted, because a failure recorded inside a forked child would stay in
    // the child's copy of the test. The child turns it into its exit status.
    int failures = 0;
};

constexpr int kThreads = 16;
// Wine starts every search at the same number, so its cost grows with the
// square of the names a directory holds.
constexpr int kNamesPerThread = 100;

// Has the signature of a thread entry, but the process test also calls it directly. The outcome is
// in the batch; the return value is always 0.
uint32_t KV_STDCALL makeNames(void *argument) {
    auto *batch = static_cast<Batch *>(argument);
    for (int i = 0; i < kNamesPerThread; ++i) {
        char out[plat::kMaxPath] = {};
        if (plat::getTempFileName(batch->dir.c_str(), "DSP", 0, out) == 0)
            ++batch->failures;
        else
            batch->names.emplace_back(out);
    }
    return 0;
}

TEST(TempName, UniqueAcrossThreads) {
    kvtest::TempDir dir;
    // Sized before the first thread starts: each thread keeps a pointer to its element, which
    // growth of the vector would leave dangling.
    std::vector<Batch> batches(kThreads);
    std::vector<plat::Handle> threads;
    for (Batch &batch : batches) {
        batch.dir = dir.path();
        batch.names.reserve(kNamesPerThread);
        uint32_t id = 0;
        plat::Handle thread = plat::createThread(makeNames, &batch, &id);
        ASSERT_NE(thread, nullptr);
        threads.push_back(thread);
    }
    // Every thread is waited for before any batch is read, since names and failures are plain data
    // without synchronisation of their own.
    for (plat::Handle thread : threads) {
        EXPECT_EQ(plat::waitForSingleObject(thread, plat::kInfinite), plat::kWaitObject0);
        plat::closeHandle(thread);
    }
    std::set<std::string> all;
    for (const Batch &batch : batches) {
        EXPECT_EQ(batch.failures, 0);
        for (const std::string &name : batch.names) {
            EXPECT_NE(numberOf(name, dir.path(), "DSP"), 0u) << name;
            // Folded to one case, so that names differing only in the case of a digit count as
            // duplicates. insert reports false for a name already seen.
            EXPECT_TRUE(all.insert(upper(name)).second) << name;
        }
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kNamesPerThread));
    // 16 threads with 100 names each must leave 1600 files: one for every returned name and no
    // extra from a lost race.
    size_t files = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    EXPECT_EQ(files, all.size());
}

#ifndef _WIN32

TEST(TempName, UniqueAcrossProcesses) {
    kvtest::TempDir dir;
    constexpr int kChildren = 3;
    pid_t children[kChildren];
    for (pid_t &child : children) {
        child = fork();
        if (child == 0) {
            Batch batch;
            batch.dir = dir.path();
            makeNames(&batch);
            // _exit skips destructors and exit handlers, so the child does not run the cleanup of
            // its copied TempDir or go on with the remaining tests.
            _exit(batch.failures == 0 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
    }
    Batch mine;
    mine.dir = dir.path();
    // The parent makes names too while the children may still be running, which adds a fourth
    // competitor.
    makeNames(&mine);
    EXPECT_EQ(mine.failures, 0);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // WEXITSTATUS has a meaning only after a normal exit, hence the order of the two tests.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The children's names are not passed back, so uniqueness shows in the count: a name given to
    // two processes would leave one file for both and fewer than 4 * 100 = 400.
    size_t files = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    EXPECT_EQ(files, static_cast<size_t>((kChildren + 1) * kNamesPerThread));
}

#endif

} // namespace
