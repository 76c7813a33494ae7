// Drive E: of the test prefix is a network drive (scripts/wine-env.sh): the
// platform reports it remote, and files copy from it like from any other.
#include "platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <windows.h>

namespace {

TEST(RemoteDrive, DriveEIsRemoteAndCopiesLikeAnyOther) {
    ASSERT_EQ(plat::getDriveType("E:\\"), plat::kDriveRemote);
    EXPECT_EQ(plat::getDriveType("C:\\"), plat::kDriveFixed);

    const std::string source = "E:\\kvtest-" + std::to_string(GetCurrentProcessId()) + ".bin";
    const std::string bytes("overlay\0\r\n\x1a bytes", 17);
    {
        std::ofstream out(source, std::ios::binary);
        out << bytes;
    }
    kvtest::TempDir dir;
    const std::string local = dir.file("copy.bin");
    EXPECT_EQ(plat::copyFile(source.c_str(), local.c_str(), 1), 1);
    std::ifstream in(local, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              bytes);
    EXPECT_EQ(plat::deleteFile(source.c_str()), 1);
}

} // namespace
