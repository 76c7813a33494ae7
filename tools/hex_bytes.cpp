#include "hex_bytes.h"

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
    int high = -1;
    for (char c : text) {
        if (separator(c))
            continue;
        int digit = HexDigit(c);
        if (digit < 0) {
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
