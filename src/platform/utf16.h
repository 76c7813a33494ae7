// UTF-8 to UTF-16 for names and texts that come from outside: the posix
// backend's user and computer names, and the texts the tests give their
// host printers on both targets. Inline, so that only its users compile it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// A byte that does not start a well-formed sequence, and a sequence that
// stops short, become U+FFFD, so a text from outside never stops the
// conversion.
inline std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string wide;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        uint32_t codePoint = 0xFFFD;
        size_t length = 1;
        uint32_t minimum = 0;
        if (lead < 0x80) {
            codePoint = lead;
        } else if (lead >= 0xC2 && lead <= 0xF4) {
            length = lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4);
            minimum = length == 2 ? 0x80 : (length == 3 ? 0x800 : 0x10000);
            codePoint = lead & (0x3F >> (length - 1));
            for (size_t k = 1; k < length; ++k) {
                auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
                if ((next & 0xC0) != 0x80) {
                    length = k;
                    codePoint = 0xFFFD;
                    break;
                }
                codePoint = (codePoint << 6) | (next & 0x3F);
            }
            if (codePoint < minimum || codePoint > 0x10FFFF ||
                (codePoint >= 0xD800 && codePoint <= 0xDFFF))
                codePoint = 0xFFFD;
        }
        i += length;
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(codePoint));
        }
    }
    return wide;
}

} // namespace plat
