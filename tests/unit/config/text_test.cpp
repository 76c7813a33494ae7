#include "records/text.h"

#include "platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(BoundedText, CopiesAndAppendsWholeOrNotAtAll) {
    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(CopyText(out, 6, "12345"), 1);
    EXPECT_STREQ(out, "12345");
    EXPECT_EQ(CopyText(out, 6, "123456"), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(out[6], '#'); // nothing written past the capacity

    CopyText(out, 6, "123");
    EXPECT_EQ(AppendText(out, 6, "45"), 1);
    EXPECT_EQ(AppendText(out, 6, "6"), 0);
    EXPECT_STREQ(out, "12345"); // unchanged by the refused append
    EXPECT_EQ(AppendDecimal(out, 8, 0), 1);
    EXPECT_STREQ(out, "123450");

    char number[12] = {};
    EXPECT_EQ(AppendDecimal(number, sizeof number, 4294967295u), 1);
    EXPECT_STREQ(number, "4294967295");

    // a buffer that holds no terminated text takes no append
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(AppendText(full, sizeof full, ""), 0);
    EXPECT_EQ(TextLength(full, sizeof full), 4u);
    EXPECT_EQ(CopyText(nullptr, 4, "x"), 0);
    EXPECT_EQ(CopyText(out, 0, "x"), 0);
}

TEST(BoundedText, CutsOnlyAtACharacterBoundary) {
    char out[6];
    EXPECT_EQ(CopyTextCut(out, sizeof out, "abc"), 1);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(CopyTextCut(out, sizeof out, "abcdefgh"), 0);
    EXPECT_STREQ(out, "abcde");
#ifndef _WIN32
    // UTF-8 is the ANSI code page here: "ab" then three two-byte characters
    const char *text = "ab\xC3\xA9\xC3\xA9\xC3\xA9";
    EXPECT_EQ(CopyTextCut(out, sizeof out, text), 0);
    EXPECT_STREQ(out, "ab\xC3\xA9"); // the second character would not fit whole
#endif
}

TEST(PathParts, LastComponentAndFileName) {
    const std::string sep(1, plat::kPathSeparator);
    std::string path = sep + "drv" + sep + "k.ini";
    EXPECT_STREQ(LastPathComponent(path.c_str()), "k.ini");
    EXPECT_STREQ(FileNamePart(path.c_str()), "k.ini");
    std::string dir = sep + "drv" + sep;
    EXPECT_STREQ(LastPathComponent(dir.c_str()), "");
    EXPECT_STREQ(LastPathComponent("k.ini"), "k.ini");
#ifdef _WIN32
    // the ini path rule splits at backslashes only; the file name rule as
    // the path splitter does, at '/' and a drive's colon as well
    EXPECT_STREQ(LastPathComponent("C:\\drv/k.ini"), "drv/k.ini");
    EXPECT_STREQ(FileNamePart("C:\\drv/k.ini"), "k.ini");
    EXPECT_STREQ(FileNamePart("C:k.ini"), "k.ini");
#endif
}

} // namespace
