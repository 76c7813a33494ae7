/*
 * Checks who owns a handle held by OwnedHandle: the end of its scope closes it, a release or a
 * move gives it up, and a failed open leaves it empty. Each test opens in an inner scope, and a
 * ResourceLedger made beforehand counts the files still open once that scope has ended.
 */
#include "records/open_handle.h"

#include "resource_ledger.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Shares nothing, so a second open of the same path succeeds only after the first has been closed.
plat::Handle OpenForReading(const std::string &path) {
    return plat::createFile(path.c_str(), plat::kGenericRead, plat::kShareNone, nullptr,
                            plat::kOpenExisting, 0);
}

class OwnedHandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("page.tmp");
        // The temporary stream closes the file at the end of the statement, before a test opens
        // it.
        std::ofstream(path_) << "bytes";
    }
    kvtest::TempDir dir_;
    std::string path_;
};

TEST_F(OwnedHandleTest, ClosesWhenItsHolderEnds) {
    kvtest::ResourceLedger ledger;
    {
        OwnedHandle file(OpenForReading(path_));
        ASSERT_TRUE(file);
        EXPECT_EQ(ledger.files(), 1);
    }
    EXPECT_EQ(ledger.files(), 0);
    // opened alone again: the first open has ended
    OwnedHandle again(OpenForReading(path_));
    EXPECT_TRUE(again);
}

TEST_F(OwnedHandleTest, ReleaseHandsTheHandleOn) {
    kvtest::ResourceLedger ledger;
    plat::Handle kept = nullptr;
    {
        OwnedHandle file(OpenForReading(path_));
        kept = file.release();
        EXPECT_FALSE(file);
    }
    // Still open after the scope: release has passed the duty to close to the caller.
    EXPECT_EQ(ledger.files(), 1);
    ASSERT_TRUE(IsOpen(kept));
    plat::closeHandle(kept);
    EXPECT_EQ(ledger.files(), 0);
}

TEST_F(OwnedHandleTest, AFailedOpenHoldsNothing) {
    kvtest::ResourceLedger ledger;
    {
        OwnedHandle file(OpenForReading(dir_.file("missing.tmp")));
        EXPECT_FALSE(file);
    }
    EXPECT_EQ(ledger.files(), 0);
}

TEST_F(OwnedHandleTest, AMoveLeavesOneOwner) {
    kvtest::ResourceLedger ledger;
    {
        OwnedHandle first(OpenForReading(path_));
        OwnedHandle second(std::move(first));
        // The source is empty after the move, so two destructors close one handle once.
        EXPECT_FALSE(first);
        EXPECT_TRUE(second);
        EXPECT_EQ(ledger.files(), 1);
    }
    EXPECT_EQ(ledger.files(), 0);
}

} // namespace
