// The fault seam's modes beyond a whole failure: transfers that move fewer
// bytes than asked and succeed, a mapping smaller than its file, and a run
// of failures after which the next call succeeds.
#include "barrier.h"
#include "fault.h"
#include "file_util.h"
#include "ops_override.h"
#include "platform.h"
#include "registry_root.h"
#include "spool/spool_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

// The printer write below the seam, recording what it was asked to take.
uint32_t gAsked = 0;
int TakeAll(plat::Handle, const void *, uint32_t count, uint32_t *written) {
    gAsked = count;
    *written = count;
    return 1;
}

TEST_F(FaultModes, AShortPrinterWriteTakesPartOfTheBuffer) {
    kvtest::OpsOverride printer;
    printer.table().writePrinter = TakeAll;
    printer.install();
    plat::fault::Scope seam(Rule{Kind::SpoolerWrite, Side::Any, 1, 0, Mode::Short});
    uint32_t written = 0;
    EXPECT_EQ(plat::writePrinter(nullptr, "0123456789", 10, &written), 1);
    EXPECT_EQ(gAsked, 5u);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(plat::writePrinter(nullptr, "56789", 5, &written), 1);
    EXPECT_EQ(written, 5u);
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

namespace {

// C++ allocations inside the backend's operations, failed: each operation
// is a barrier that returns its failure value with last error 8; outside
// them nothing fails.
TEST_F(FaultModes, AFailedAllocationInsideAnOperationIsItsFailure) {
    const std::string missing = dir.file("missing") + "/f.bin";
    plat::fault::Scope seam(Rule{Kind::CxxAlloc, Side::Any, plat::fault::kEveryCall, 0});
    std::string outside(4096, 'x'); // the test's own allocations go on
    plat::setLastError(0);
    plat::Handle file = plat::createFile(missing.c_str(), plat::kGenericRead, plat::kShareNone,
                                         nullptr, plat::kOpenExisting, plat::kFileAttributeNormal);
    EXPECT_EQ(file, plat::kInvalidHandle);
    if (plat::fault::calls(Kind::CxxAlloc) == 0)
        GTEST_SKIP() << "this backend's createFile allocates nothing";
    EXPECT_EQ(plat::getLastError(), plat::kErrorNotEnoughMemory);
    EXPECT_EQ(plat::fault::CxxAllocFailedIn(), Kind::FileCreate);
    // a registry call returns the error it leaves
    plat::HKey key = nullptr;
    EXPECT_EQ(plat::regOpenKeyEx(plat::kHkeyLocalMachine, "SOFTWARE\\KORVA", plat::kKeyRead, &key),
              static_cast<int32_t>(plat::kErrorNotEnoughMemory));
    EXPECT_EQ(outside.size(), 4096u);
}

TEST_F(FaultModes, AllocationsOutsideOperationsAreNeverCounted) {
    plat::fault::Scope seam(Rule{Kind::CxxAlloc, Side::Any, plat::fault::kEveryCall, 0});
    std::vector<std::string> many(100, std::string(100, 'y'));
    EXPECT_EQ(plat::fault::calls(Kind::CxxAlloc), 0u);
    EXPECT_FALSE(plat::InsideOperation());
}

} // namespace

#ifndef _WIN32
#include <filesystem>

namespace {

int OpenDescriptors() {
    int n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Each allocation an operation makes, failed in turn: the operation fails
// or succeeds, and keeps no descriptor of a failed call (a search, a
// mapping and a registry read each kept one when a throw left them).
TEST_F(FaultModes, AnOperationWhoseAllocationFailsKeepsNoDescriptor) {
    FileHandle file(open(patternBytes(100)));
    ASSERT_TRUE(file.valid());
    const std::string pattern = dir.path() + "/*.bin";
    RegistryRoot registry;
    const std::string driverKey = registry.driverKey();
    ASSERT_EQ(registry.setDword(driverKey, "Value", 7), 0);
    struct Case {
        const char *name;
        std::function<void()> call; // makes the call and releases what it got
    };
    const std::vector<Case> cases = {
        {"findFirstFile",
         [&] {
             plat::FindData found{};
             plat::Handle search = plat::findFirstFile(pattern.c_str(), &found);
             if (search != plat::kInvalidHandle)
                 plat::findClose(search);
         }},
        {"createFileMapping",
         [&] {
             plat::Handle mapping = plat::createFileMapping(file.get(), plat::kPageReadonly);
             if (mapping)
                 plat::closeHandle(mapping);
         }},
        {"regOpenKeyEx, regQueryValueEx",
         [&] {
             plat::HKey key = nullptr;
             if (plat::regOpenKeyEx(plat::kHkeyLocalMachine, driverKey.c_str(), plat::kKeyRead,
                                    &key) != 0)
                 return;
             uint32_t type = 0, value = 0, size = sizeof value;
             plat::regQueryValueEx(key, "Value", &type, reinterpret_cast<uint8_t *>(&value), &size);
             plat::regCloseKey(key);
         }},
    };
    for (const Case &c : cases) {
        for (uint32_t n = 1; n <= 64; ++n) {
            const int before = OpenDescriptors();
            plat::fault::Scope seam(Rule{Kind::CxxAlloc, Side::Any, n, 0});
            c.call();
            const bool fired = plat::fault::failures() != 0;
            EXPECT_EQ(OpenDescriptors(), before) << c.name << ", allocation " << n;
            if (!fired)
                break; // the call makes fewer allocations
        }
    }
}

} // namespace
#endif
