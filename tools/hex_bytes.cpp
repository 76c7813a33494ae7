#include "hex_bytes.h"

#include <cstdio>

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

ParsedHex ParseHexBytes(std::string_view text, bool (*separator)(char)) {
    ParsedHex hex;
    // The first digit of a pair waits here, -1 meaning none, so a separator may even split a pair.
    // "4a" gives 4 * 16 + 10 = 74, the letter J.
    int high = -1;
    for (char c : text) {
        if (separator(c))
            continue;
        int digit = HexDigit(c);
        if (digit < 0) {
            // Bytes completed before the bad character stay in the result, so callers must look at
            // fault first.
            hex.fault = ParsedHex::Fault::NotADigit;
            hex.bad = c;
            return hex;
        }
        if (high < 0) {
            high = digit;
        } else {
            hex.bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    if (high >= 0)
        hex.fault = ParsedHex::Fault::OddDigits;
    return hex;
}

std::string QuotedBytes(std::string_view text, size_t limit, char quote, bool namedTab) {
    std::string shown(1, quote);
    // The limit counts input bytes, not the longer escapes written for them.
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        // Without the unsigned cast, a byte above 0x7F could be negative and print as more than
        // two digits.
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\t' && namedTab)
            shown += "\\t";
        else if (c == static_cast<unsigned char>(quote) || c == '\\')
            shown += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c > 0x7E) {
            char e[8];
            std::snprintf(e, sizeof e, "\\x%02X", c);
            shown += e;
        } else
            shown += static_cast<char>(c);
    }
    shown += quote;
    if (text.size() > limit)
        shown += "...";
    return shown;
}

std::string EscapedText(std::string_view text, bool ascii) {
    std::string shown = "\"";
    for (char byte : text) {
        auto c = static_cast<unsigned char>(byte);
        if (byte == '"' || byte == '\\') {
            shown += '\\';
            shown += byte;
        } else if (c < 0x20 || c == 0x7F || (ascii && c > 0x7F)) {
            char e[8];
            std::snprintf(e, sizeof e, "\\x%02X", c);
            shown += e;
        } else {
            shown += byte;
        }
    }
    return shown + "\"";
}

std::string VisibleBytes(std::string_view text) {
    std::string shown;
    for (char byte : text) {
        auto c = static_cast<unsigned char>(byte);
        if (c < 0x20 || c > 0x7E) {
            char e[8];
            std::snprintf(e, sizeof e, "\\x%02X", c);
            shown += e;
        } else {
            shown += byte;
        }
    }
    return shown;
}

std::string Echoed(std::string_view text, size_t limit) {
    return QuotedBytes(text, limit, '\'', true);
}
