// The temp-directory probe leaves nothing in the directory it tries, even
// when a deletion fails (Windows: the probe is deleted on close by the
// system; POSIX: unlinked at once, so only a failed unlink leaves it).
#include "fault.h"
#include "spool/temp_dir.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

size_t Entries(const std::string &dir) {
    size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST(TempDirectoryProbe, LeavesNothingBehind) {
    kvtest::TempDir dir;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(IsWritableDirectory(dir.path().c_str()), 1);
    EXPECT_EQ(Entries(dir.path()), 0u);
}

#ifdef _WIN32
TEST(TempDirectoryProbe, AFailedDeletionLeavesNoProbeOnWindows) {
    kvtest::TempDir dir;
    plat::fault::Scope seam({plat::fault::Kind::FileDelete, plat::fault::Side::Any,
                             plat::fault::kEveryCall, plat::kErrorAccessDenied});
    EXPECT_EQ(IsWritableDirectory(dir.path().c_str()), 1);
    EXPECT_EQ(Entries(dir.path()), 0u);
    EXPECT_EQ(plat::fault::calls(plat::fault::Kind::FileDelete), 0u) << "nothing to delete";
}
#endif

TEST(TempDirectoryProbe, ADirectoryThatCannotHoldFilesFails) {
    kvtest::TempDir dir;
    EXPECT_EQ(IsWritableDirectory((dir.path() + "/missing").c_str()), 0);
}

} // namespace
