// Ini reading with the rules of GetPrivateProfileStringA that the core relies
// on, one table of lookups over one file.
#include "platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstring>
#include <fstream>
#include <string>

namespace {

const char kIni[] = "; the driver's modules\r\n"
                    "[Other Section]\r\n"
                    "JobConModule=wrong.so\r\n"
                    "\r\n"
                    "  [ User Mode Printer Driver Information ]  \r\n"
                    "JobConModule=libkvjobcon.so\r\n"
                    "  Form3Module \t=\t libkvform.so  \r\n"
                    ";DispMsgModule=commented.so\r\n"
                    "Quoted=\"  two words  \"\r\n"
                    "Single='x'\r\n"
                    "HalfQuoted=\"abc\r\n"
                    "Empty=\r\n"
                    "Equals=a=b\r\n"
                    "Twice=first\r\n"
                    "Twice=second\r\n"
                    "Long=abcdefghij\r\n"
                    "Marker=Error\r\n"
                    "[Last]\n"
                    "Unix=lf only\n";

constexpr const char *kSection = "User Mode Printer Driver Information";

struct Lookup {
    const char *section;
    const char *key;
    const char *defaultText;
    uint32_t size;
    const char *expected;
};

const Lookup kLookups[] = {
    // found, with the names in any case and the blanks around them dropped
    {kSection, "JobConModule", "Error", 260, "libkvjobcon.so"},
    {"user mode PRINTER driver information", "jobconmodule", "Error", 260, "libkvjobcon.so"},
    {kSection, "FORM3MODULE", "Error", 260, "libkvform.so"},
    {"Last", "Unix", "Error", 260, "lf only"},
    // one pair of quotes goes, what they enclose stays
    {kSection, "Quoted", "Error", 260, "  two words  "},
    {kSection, "Single", "Error", 260, "x"},
    {kSection, "HalfQuoted", "Error", 260, "\"abc"},
    // values as they stand
    {kSection, "Empty", "Error", 260, ""},
    {kSection, "Equals", "Error", 260, "a=b"},
    {kSection, "Twice", "Error", 260, "first"},
    {kSection, "Marker", "nothing", 260, "Error"},
    // absent: the default, without its trailing blanks
    {kSection, "DispMsgModule", "Error", 260, "Error"},
    {kSection, "NoSuchKey", "Error", 260, "Error"},
    {kSection, "NoSuchKey", "Error   ", 260, "Error"},
    {kSection, "NoSuchKey", "", 260, ""},
    {"No Such Section", "JobConModule", "Error", 260, "Error"},
    {"Other", "JobConModule", "Error", 260, "Error"},
    // cut to the size with the terminator
    {kSection, "Long", "Error", 11, "abcdefghij"},
    {kSection, "Long", "Error", 5, "abcd"},
    {kSection, "Long", "Error", 1, ""},
    {kSection, "NoSuchKey", "Error", 3, "Er"},
};

TEST(Ini, LookupsFollowTheProfileRules) {
    kvtest::TempDir dir;
    const std::string path = dir.file("driver.ini");
    std::ofstream(path, std::ios::binary) << kIni;
    for (const Lookup &c : kLookups) {
        char out[300];
        std::memset(out, 'x', sizeof out);
        uint32_t n = plat::getPrivateProfileString(c.section, c.key, c.defaultText, out, c.size,
                                                   path.c_str());
        EXPECT_STREQ(out, c.expected) << c.section << " / " << c.key << " size " << c.size;
        EXPECT_EQ(n, std::strlen(c.expected)) << c.section << " / " << c.key << " size " << c.size;
        EXPECT_EQ(out[c.size], 'x') << "wrote past the size: " << c.key;
    }
}

TEST(Ini, MissingFileGivesTheDefault) {
    kvtest::TempDir dir;
    char out[16] = {};
    EXPECT_EQ(plat::getPrivateProfileString(kSection, "JobConModule", "Error", out, sizeof out,
                                            dir.file("absent.ini").c_str()),
              5u);
    EXPECT_STREQ(out, "Error");
    // a directory is no ini file either
    EXPECT_EQ(plat::getPrivateProfileString(kSection, "JobConModule", "Error", out, sizeof out,
                                            dir.path().c_str()),
              5u);
    EXPECT_STREQ(out, "Error");
}

#ifndef _WIN32
// Bytes that no ini file of a driver holds are still read without harm.
TEST(Ini, OddFilesAreReadSafely) {
    kvtest::TempDir dir;
    const std::string path = dir.file("odd.ini");
    const std::string contents = std::string("\xEF\xBB\xBF[S]\nK=v\0tail\n[", 18) + "S2\nK2";
    std::ofstream(path, std::ios::binary) << contents;
    char out[16];
    EXPECT_EQ(plat::getPrivateProfileString("S", "K", "Error", out, sizeof out, path.c_str()), 1u);
    EXPECT_STREQ(out, "v");
    EXPECT_EQ(plat::getPrivateProfileString("S2", "K2", "Error", out, sizeof out, path.c_str()),
              5u);
    EXPECT_STREQ(out, "Error");
    // the enumerations of a null section or key are not provided
    EXPECT_EQ(plat::getPrivateProfileString(nullptr, "K", "Error", out, sizeof out, path.c_str()),
              0u);
    EXPECT_STREQ(out, "");
}

// A FIFO at the ini path gives the default at once instead of waiting for a
// writer; a file past the first MiB is read up to it.
TEST(Ini, OnlyRegularFilesAreReadAndOnlyTheirFirstMebibyte) {
    kvtest::TempDir dir;
    const std::string fifo = dir.file("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    char out[16];
    EXPECT_EQ(plat::getPrivateProfileString("S", "K", "Error", out, sizeof out, fifo.c_str()), 5u);
    EXPECT_STREQ(out, "Error");

    const std::string big = dir.file("big.ini");
    std::string contents = "[S]\nK=v\n" + std::string(1u << 20, ';') + "\n[T]\nK=w\n";
    std::ofstream(big, std::ios::binary) << contents;
    EXPECT_EQ(plat::getPrivateProfileString("S", "K", "Error", out, sizeof out, big.c_str()), 1u);
    EXPECT_STREQ(out, "v");
    EXPECT_EQ(plat::getPrivateProfileString("T", "K", "Error", out, sizeof out, big.c_str()), 5u);
}
#endif

} // namespace
