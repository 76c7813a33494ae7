// The fault seam's modes beyond a whole failure: transfers that move fewer
// bytes than asked and succeed, a mapping smaller than its file, and a run
// of failures after which the next call succeeds.
#include "fault.h"
#include "file_util.h"
#include "platform.h"
#include "spool/spool_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using namespace kvtest;

namespace {

using plat::fault::Kind;
using plat::fault::Mode;
using plat::fault::Rule;
using plat::fault::Side;

class FaultModes : public ::testing::Test {
protected:
    plat::Handle open(const std::string &bytes) {
        WriteFile(path, bytes);
        return openFile(path, kReadWrite, plat::kShareNone, plat::kOpenExisting);
    }
    TempDir dir;
    std::string path = dir.file("f.bin");
};

TEST_F(FaultModes, ShortReadAndWriteMoveHalfAndSucceed) {
    FileHandle file(open(patternBytes(10)));
    ASSERT_TRUE(file.valid());
    plat::fault::Scope seam(Rule{Kind::FileRead, Side::Any, 1, 0, Mode::Short});
    char buffer[10] = {};
    uint32_t read = 99;
    EXPECT_EQ(plat::readFile(file.get(), buffer, sizeof buffer, &read), 1);
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(std::string(buffer, 5), patternBytes(10).substr(0, 5));
    // the next read takes the rest: the short one lost nothing
    EXPECT_EQ(plat::readFile(file.get(), buffer, sizeof buffer, &read), 1);
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(plat::fault::failures(), 1u);

    plat::fault::arm(Rule{Kind::FileWrite, Side::Any, 1, 0, Mode::Short});
    uint32_t written = 99;
    EXPECT_EQ(plat::writeFile(file.get(), "abcdefg", 7, &written), 1);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(plat::writeFile(file.get(), "xy", 2, &written), 1);
    EXPECT_EQ(written, 2u);
    file.reset();
    EXPECT_EQ(ReadFile(path), patternBytes(10) + "abcxy");
}

TEST_F(FaultModes, ShortFormOnlyWhereAKindHasOne) {
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k) {
        const Kind kind = static_cast<Kind>(k);
        const bool expected = kind == Kind::FileRead || kind == Kind::FileWrite ||
                              kind == Kind::SpoolerWrite || kind == Kind::MapCreate;
        EXPECT_EQ(plat::fault::HasShortForm(kind), expected) << plat::fault::kindName(kind);
    }
    // a short rule on a kind without one lets the call through, unfired
    plat::fault::Scope seam(Rule{Kind::Alloc, Side::Any, 1, 0, Mode::Short});
    void *block = plat::globalAlloc(8);
    EXPECT_NE(block, nullptr);
    plat::globalFree(block);
    EXPECT_EQ(plat::fault::failures(), 0u);
}

TEST_F(FaultModes, ShortMappingCoversHalfTheFile) {
    FileHandle file(open(patternBytes(8192)));
    ASSERT_TRUE(file.valid());
    plat::fault::Scope seam(Rule{Kind::MapCreate, Side::Any, 1, 0, Mode::Short});
    plat::Handle mapping = plat::createFileMapping(file.get(), plat::kPageReadonly);
    ASSERT_NE(mapping, nullptr);
    // a view of the whole file does not fit in it; one of its half does
    EXPECT_EQ(plat::mapViewOfFile(mapping, plat::kFileMapRead, 0, 0, 8192), nullptr);
    void *half = plat::mapViewOfFile(mapping, plat::kFileMapRead, 0, 0, 4096);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(half), 4096), patternBytes(4096));
    plat::unmapViewOfFile(half);
    plat::closeHandle(mapping);
}

// A spool view measures the file first: a mapping cut short since gives no
// view, never one whose size claims bytes the mapping does not hold.
TEST_F(FaultModes, SpoolViewRefusesAMappingSmallerThanTheFile) {
    FileHandle file(open(patternBytes(8192)));
    ASSERT_TRUE(file.valid());
    {
        plat::fault::Scope seam(Rule{Kind::MapCreate, Side::Any, 1, 0, Mode::Short});
        SpoolView view(file.get());
        EXPECT_FALSE(view);
    }
    SpoolView whole(file.get());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole.size(), 8192u - 16u);
}

TEST_F(FaultModes, ARunOfFailuresThenTheNextCallSucceeds) {
    // calls 2, 3 and 4 fail; the first and the fifth succeed
    plat::fault::Scope seam(
        Rule{Kind::Alloc, Side::Any, 2, plat::kErrorNotEnoughMemory, Mode::Fail, 3});
    bool results[6];
    for (bool &result : results) {
        void *block = plat::globalAlloc(8);
        result = block != nullptr;
        plat::globalFree(block);
    }
    EXPECT_TRUE(results[0]);
    EXPECT_FALSE(results[1]);
    EXPECT_FALSE(results[2]);
    EXPECT_FALSE(results[3]);
    EXPECT_TRUE(results[4]);
    EXPECT_TRUE(results[5]);
    EXPECT_EQ(plat::fault::failures(), 3u);
}

} // namespace
