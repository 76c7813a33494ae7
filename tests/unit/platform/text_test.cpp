// UTF-16 to the ANSI code page (UTF-8 on POSIX) with the size protocol of
// WideCharToMultiByte, and stepping over characters.
#include "platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Text, SizeProtocol) {
    const uint16_t text[] = {'p', 'r', 'i', 'n', 't', 0};
    // a terminated text: the terminator is converted and counted
    EXPECT_EQ(plat::wideToAnsi(text, -1, nullptr, 0), 6);
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(plat::wideToAnsi(text, -1, out, sizeof out), 6);
    EXPECT_STREQ(out, "print");
    // a counted text: no terminator
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(plat::wideToAnsi(text, 3, out, sizeof out), 3);
    EXPECT_EQ(std::string(out, 4), "prix");
    // too small: fails, never past the size
    std::memset(out, 'x', sizeof out);
    plat::setLastError(0);
    EXPECT_EQ(plat::wideToAnsi(text, -1, out, 5), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorInsufficientBuffer);
    EXPECT_EQ(out[5], 'x');
    // nothing to convert
    plat::setLastError(0);
    EXPECT_EQ(plat::wideToAnsi(text, 0, out, sizeof out), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorInvalidParameter);
}

#ifndef _WIN32
std::string convert(const std::vector<uint16_t> &text) {
    const int length = static_cast<int>(text.size());
    const int needed = plat::wideToAnsi(text.data(), length, nullptr, 0);
    std::string out(static_cast<size_t>(needed), '\0');
    EXPECT_EQ(plat::wideToAnsi(text.data(), length, out.data(), needed), needed);
    return out;
}

TEST(Text, Utf16ToUtf8) {
    const struct {
        std::vector<uint16_t> text;
        std::string expected;
    } cases[] = {
        {{'A', 'z'}, "Az"},
        {{0xE9}, "\xC3\xA9"},                   // é
        {{0x20AC}, "\xE2\x82\xAC"},             // €
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"}, // U+1F600, a pair
        {{0xD800}, "\xEF\xBF\xBD"},             // high alone, at the end
        {{0xDC00, 'a'},
         "\xEF\xBF\xBD"
         "a"}, // low alone
        {{0xD83D, 'a'},
         "\xEF\xBF\xBD"
         "a"},                                                      // high before no low
        {{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"}, // two highs, then a pair
        {{0xFFFF, 0x7F, 0x80}, "\xEF\xBF\xBF\x7F\xC2\x80"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(convert(c.text), c.expected);
}

// A buffer that ends inside a character: the character is not begun.
TEST(Text, NoBrokenCharacterAtTheEnd) {
    const uint16_t text[] = {'a', 0x20AC, 0};
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(plat::wideToAnsi(text, -1, out, 3), 0);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], 'x');
}

TEST(Text, CharNextAndCharPrevStepOverWholeCharacters) {
    const char text[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"; // a é € U+1F600 z
    const std::vector<int> boundaries = {0, 1, 3, 6, 10, 11};
    const char *p = text;
    for (size_t i = 1; i < boundaries.size(); ++i) {
        p = plat::charNext(p);
        EXPECT_EQ(p - text, boundaries[i]);
    }
    EXPECT_EQ(plat::charNext(text + 11), text + 11); // stays on the terminator
    for (size_t i = boundaries.size() - 1; i > 0; --i)
        EXPECT_EQ(plat::charPrev(text, text + boundaries[i]) - text, boundaries[i - 1]);
    EXPECT_EQ(plat::charPrev(text, text), text);
}

TEST(Text, MalformedBytesAreSteppedOneByOne) {
    const struct {
        const char *text;
        int next; // where charNext goes from the start
    } cases[] = {
        {"\x80z", 1},     // a stray continuation byte
        {"\xE2\x82", 1},  // a sequence cut by the terminator: never past it
        {"\xC0\xAFz", 1}, // an overlong lead
        {"\xFFz", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plat::charNext(c.text) - c.text, c.next) << static_cast<int>(c.text[0] & 0xFF);
    const char cut[] = "a\x82\xAC"; // continuation bytes without their lead
    EXPECT_EQ(plat::charPrev(cut, cut + 3) - cut, 2);
}
#endif

} // namespace
