// Bytes written as hexadecimal digits, two a byte, as the command's inputs
// take them (job descriptions, registry data).
#pragma once

#include <string>
#include <string_view>

// The value of a hexadecimal digit, or -1.
int HexDigit(char c);

// The bytes that the pairs of digits in a text stand for, or why the text
// is not such bytes.
struct ParsedHex {
    enum class Fault { None, NotADigit, OddDigits };
    Fault fault = Fault::None;
    char bad = 0; // the first character that is neither a digit nor a separator
    std::string bytes;
};

// Characters for which separator is true may stand anywhere and are passed
// over; the first other character that is no digit ends the reading.
ParsedHex ParseHexBytes(std::string_view text, bool (*separator)(char));

// text between two quote characters, cut after limit bytes ("..." behind the
// closing quote says so): newlines and returns as \n and \r, a tab as \t when
// namedTab is set, the quote and backslash behind a backslash, other control
// bytes and bytes beyond ASCII as \xNN.
std::string QuotedBytes(std::string_view text, size_t limit, char quote, bool namedTab);

// text between double quotes as a stored text is shown and a job
// description writes one: the quote and the backslash behind a backslash,
// control bytes and DEL as \xNN, and with ascii the bytes beyond ASCII too
// (without, they stand as they are: the text's code page is not known).
std::string EscapedText(std::string_view text, bool ascii);

// Text as it stands, for bytes that are text to the printer (job-language
// lines): only control bytes and bytes beyond ASCII written as \xNN, so that
// none reaches the terminal.
std::string VisibleBytes(std::string_view text);

// A text from an input as a message shows it: in single quotes, control
// bytes, quotes, backslashes and bytes beyond ASCII written as \n, \t, \xNN,
// and cut after limit bytes ("..." says so).
std::string Echoed(std::string_view text, size_t limit = 60);
