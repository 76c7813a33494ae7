/*
 * Checks DocSettings, a view that reads numbers and texts directly from a settings block at fixed
 * offsets. Numbers are little-endian, and each read is held to the size given with the block: what
 * does not fit reads as 0, an empty text or null. The tests write raw bytes so that byte order and
 * field borders are checked independently of the view.
 */
#include "records/doc_settings.h"
#include "settings_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Raw bytes, as the block holds them, rather than the builder's numbers.
using Block = kvtest::SettingsBlock;

TEST(DocSettingsBlock, ReadsNumbersLittleEndianInPlace) {
    Block b;
    b.bytes(DocSettings::kModelId, {0x34, 0x12});
    b.bytes(DocSettings::kFirstSizeA, {0x78, 0x56, 0x34, 0x12});
    // FE FF is 0xFFFE, read as a signed word: -2.
    b.bytes(DocSettings::kCopyCount, {0xFE, 0xFF});
    b.bytes(DocSettings::kLayoutFlags, {0x0D, 0x49});
    b.bytes(DocSettings::kExtraFlags, {0x85});
    b.bytes(DocSettings::kReplayFormValue, {1, 2, 3, 4});
    b.bytes(DocSettings::kBookletBits, {0x11, 0, 0, 0x80});
    DocSettings s(b.data());
    EXPECT_EQ(s.modelId(), 0x1234);
    EXPECT_EQ(s.firstSizeA(), 0x12345678u);
    EXPECT_EQ(s.copyCount(), -2);
    EXPECT_EQ(s.layoutFlags(), 0x490D);
    EXPECT_EQ(s.layoutByte(), 0x49); // the high byte of the layout flags
    EXPECT_EQ(s.extraFlags(), 0x85);
    EXPECT_EQ(s.replayFormValue(), 0x04030201u);
    EXPECT_EQ(s.bookletBits(), 0x80000011u);
    // Two bytes remain here but a dword needs four, so the whole number reads 0 and not its lower
    // half.
    EXPECT_EQ(s.dword(kDocSettingsSize - 2), 0u); // would reach past the block
    EXPECT_EQ(s.word(kDocSettingsSize), 0u);
}

TEST(DocSettingsBlock, LayoutValueFollowsTheLayoutFlagThenTheOptionBit) {
    // The layout flag wins and gives the layout code, 3. Without it the option bit selects the
    // second value, 7, and with neither the result is 0.
    struct Case {
        uint16_t flags;
        uint32_t optionBits;
        uint16_t expected;
    } cases[] = {
        {DocSettings::kLayoutOn, 0, 3},
        {DocSettings::kLayoutOn, DocSettings::kOptionSecondLayoutValue, 3},
        {0, DocSettings::kOptionSecondLayoutValue, 7},
        {DocSettings::kLayoutDuplex, 0, 0}, // layout code alone means one page per sheet
    };
    for (const Case &c : cases) {
        Block b;
        b.bytes(DocSettings::kLayoutFlags, {uint8_t(c.flags), uint8_t(c.flags >> 8)});
        // Only the low byte is stored, which is enough as long as the option bit tested lies in
        // it.
        b.bytes(DocSettings::kOptionBits, {uint8_t(c.optionBits), 0, 0, 0});
        b.bytes(DocSettings::kLayoutCode, {3, 0});
        b.bytes(DocSettings::kSecondLayoutValue, {7, 0});
        EXPECT_EQ(DocSettings(b.data()).layoutValue(), c.expected)
            << c.flags << "/" << c.optionBits;
    }
}

TEST(DocSettingsBlock, TextsStayInsideTheirFieldsWithOrWithoutATerminator) {
    Block b;
    // header texts filled to the brim, neighbours full of other characters
    b.fill(DocSettings::kHeaderText1, DocSettings::kHeaderText1Size, 'a');
    b.fill(DocSettings::kHeaderText2, DocSettings::kHeaderText2Size, 'b');
    // The length 10 keeps the NUL and the z's behind it, stale characters that must not show in
    // the text.
    b.text(DocSettings::kHeaderText3, std::string("short\0zzzz", 10));
    b.fill(DocSettings::kHeaderText3 + 10, 6, 'c');
    b.fill(DocSettings::kOverlayBlock, DocSettings::kOverlayBlockSize, 'o');
    DocSettings s(b.data());
    EXPECT_EQ(s.headerText1(), std::string(8, 'a'));
    EXPECT_EQ(s.headerText2(), std::string(16, 'b'));
    EXPECT_EQ(s.headerText3(), "short");
    EXPECT_EQ(s.overlayPath(), std::string(280, 'o'));
    EXPECT_FALSE(s.terminated(DocSettings::kHeaderText1, DocSettings::kHeaderText1Size));
}

TEST(DocSettingsBlock, AnIniPathWithoutTerminatorIsNoPath) {
    Block b;
    std::string path(259, 'p');
    b.text(DocSettings::kDriverIniPath, path + '\0');
    EXPECT_EQ(std::string(DocSettings(b.data()).driverIniPath()), path);
    // A full header text is still returned, but a full path is dropped: it is handed out as a C
    // string, which would run on into the next field.
    b.fill(DocSettings::kDriverIniPath, DocSettings::kDriverIniPathSize, 'p');
    EXPECT_STREQ(DocSettings(b.data()).driverIniPath(), "");
}

TEST(DocSettingsBlock, AShortBlockReadsZeroBeyondItsEnd) {
    Block b;
    // Every byte is non-zero, so a 0 read later comes from the size limit and not from empty
    // memory.
    b.fill(0, kDocSettingsSize, 0x11);
    b.text(DocSettings::kDriverIniPath, std::string("ini", 4));
    DocSettings s(b.data(), 700);
    EXPECT_EQ(s.size(), 700u);
    EXPECT_EQ(s.layoutFlags(), 0x1111);
    // The word at 698 ends exactly at 700 and still counts as inside.
    EXPECT_EQ(s.word(698), 0x1111);
    EXPECT_EQ(s.dword(698), 0u); // straddles the end
    EXPECT_EQ(s.replayCode(), 0);
    EXPECT_EQ(s.bookletBits(), 0u);
    EXPECT_EQ(s.headerText1(), "");
    EXPECT_EQ(s.overlayBlock(), nullptr);
    EXPECT_STREQ(s.driverIniPath(), "ini");
    EXPECT_STREQ(DocSettings(b.data(), 100).driverIniPath(), ""); // field cut by the end
    // A null block behaves like one of size 0.
    EXPECT_EQ(DocSettings(nullptr).modelId(), 0);
}

} // namespace
