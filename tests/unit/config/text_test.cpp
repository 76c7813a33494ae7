#include "records/text.h"

#include "ops_override.h"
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

// A double-byte code page whose trail bytes take in the separators, as
// several do: a lead of 0x81 to 0x9F takes the next byte with it.
const char *DoubleByteNext(const char *position) {
    if (!position || *position == '\0')
        return position;
    const auto lead = static_cast<unsigned char>(*position);
    return position + (lead >= 0x81 && lead <= 0x9F && position[1] != '\0' ? 2 : 1);
}

TEST(PathParts, SeparatorsTrailOnlyInADoubleByteCodePage) {
#ifndef _WIN32
    EXPECT_FALSE(SeparatorsCanTrail()); // UTF-8: trail bytes are 0x80 to 0xBF
#endif
    kvtest::OpsOverride dbcs;
    dbcs.table().charNext = DoubleByteNext;
    dbcs.install();
    EXPECT_TRUE(SeparatorsCanTrail());
}

TEST(PathParts, NamesOfSeveralBytesACharacter) {
    const std::string sep(1, plat::kPathSeparator);
    const std::string path = sep + "d\xC3\xA9j\xC3\xA0" + sep + "\xC3\xA9t\xC3\xA9.ini";
    EXPECT_STREQ(FileNamePart(path.c_str()), "\xC3\xA9t\xC3\xA9.ini");
    EXPECT_STREQ(LastPathComponent(path.c_str()), "\xC3\xA9t\xC3\xA9.ini");
    EXPECT_STREQ(FileNamePart(""), "");
    EXPECT_EQ(FileNamePart(nullptr), nullptr);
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
