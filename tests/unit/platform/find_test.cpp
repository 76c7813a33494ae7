// Directory search by pattern: which names match, the end of a search, and
// the last-write times it reports.
#include "file_util.h"
#include "platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

using namespace kvtest;

namespace {

// Every name a search finds, "." and ".." aside (Windows lists them).
std::set<std::string> search(const std::string &pattern) {
    std::set<std::string> names;
    plat::FindData found{};
    plat::Handle handle = plat::findFirstFile(pattern.c_str(), &found);
    // A search that cannot start gives the empty set, so the caller sees a failure and a lack of
    // matches alike.
    if (handle == plat::kInvalidHandle)
        return names;
    // The first match is already in found when the loop starts, so the body runs before
    // findNextFile; a plain while loop would drop that name.
    do {
        std::string name = found.name;
        if (name != "." && name != "..")
            names.insert(name);
    } while (plat::findNextFile(handle, &found));
    // A 0 from findNextFile means either the end or a failure, and only this code tells them
    // apart. It is read before findClose, a further call that could replace the last error.
    EXPECT_EQ(plat::getLastError(), plat::kErrorNoMoreFiles);
    EXPECT_EQ(plat::findClose(handle), 1);
    return names;
}

class Find : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name :
             {"DSP1.tmp", "DSP2A.tmp", "dsp3.TMP", "DSPX.dat", "other.tmp", "a[1].tmp", "noext"})
            WriteFile(dir.file(name), "x");
    }
    std::string pattern(const char *name) const { return dir.file(name); }
    TempDir dir;
};

TEST_F(Find, Patterns) {
    using Names = std::set<std::string>;
    // In "DSP?.tmp" the mark stands for one character: DSP1.tmp and dsp3.TMP match, DSP2A.tmp has
    // two characters there and does not. The brackets in "a[1].tmp" are plain characters, where a
    // POSIX glob would look for a1.tmp. "*.*" also finds noext, which has no dot.
    struct Case {
        const char *pattern;
        Names names;
    } cases[] = {
        {"DSP*.tmp", {"DSP1.tmp", "DSP2A.tmp", "dsp3.TMP"}},
        {"DSP?.tmp", {"DSP1.tmp", "dsp3.TMP"}},
        {"*.dat", {"DSPX.dat"}},
        {"a[1].tmp", {"a[1].tmp"}},
        {"*.*",
         {"DSP1.tmp", "DSP2A.tmp", "dsp3.TMP", "DSPX.dat", "other.tmp", "a[1].tmp", "noext"}},
        {"other.tmp", {"other.tmp"}},
    };
    // Sets compare without order, so the order in which the names come does not matter; a name
    // reported twice would pass as well.
    for (const Case &c : cases)
        EXPECT_EQ(search(pattern(c.pattern)), c.names) << c.pattern;
}

TEST_F(Find, NothingFound) {
    plat::FindData found{};
    EXPECT_EQ(plat::findFirstFile(pattern("XYZ*.tmp").c_str(), &found), plat::kInvalidHandle);
    EXPECT_EQ(plat::getLastError(), plat::kErrorFileNotFound);

    // Here the directory part is missing, which gives another error than a pattern without matches
    // in an existing directory.
    std::string missing = dir.file("no-such-dir") + plat::kPathSeparator + "*.tmp";
    EXPECT_EQ(plat::findFirstFile(missing.c_str(), &found), plat::kInvalidHandle);
    EXPECT_EQ(plat::getLastError(), plat::kErrorPathNotFound);

    EXPECT_EQ(plat::findNextFile(plat::kInvalidHandle, &found), 0);
    EXPECT_EQ(plat::findClose(plat::kInvalidHandle), 0);
}

TEST_F(Find, LastWriteTimes) {
    namespace fs = std::filesystem;
    constexpr int64_t kThreeDays = 3 * 86400;
    fs::path old = dir.file("DSP1.tmp");
    // Shifting the file's own time by 259200 seconds stays within the filesystem clock, whose
    // epoch may differ from that of timeNow.
    fs::last_write_time(old, fs::last_write_time(old) - std::chrono::seconds(kThreeDays));
    // Taken after SetUp wrote the files, so their times lie slightly before it; the tolerance of 5
    // seconds covers the gap.
    int64_t now = plat::timeNow();

    plat::FindData found{};
    plat::Handle handle = plat::findFirstFile(pattern("DSP1.tmp").c_str(), &found);
    ASSERT_NE(handle, plat::kInvalidHandle);
    EXPECT_NEAR(static_cast<double>(found.lastWriteTime), static_cast<double>(now - kThreeDays), 5);
    plat::findClose(handle);

    // This file kept its fresh time. As found is reused, a time left over from the first search
    // would be three days off and fail.
    handle = plat::findFirstFile(pattern("DSP2A.tmp").c_str(), &found);
    ASSERT_NE(handle, plat::kInvalidHandle);
    EXPECT_NEAR(static_cast<double>(found.lastWriteTime), static_cast<double>(now), 5);
    plat::findClose(handle);
}

} // namespace
