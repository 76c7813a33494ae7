// Decimal and fixed-point conversions of the format writer.
#include "stream/format_stream.h"

#include "records/text.h"
#include "stream/output_stream.h"

#include <cstring>

namespace {

// Longest texts: "-2147483648", and "-2147483.65" for thousandths.
constexpr uint32_t kNumberText = 12;

// The magnitude of v as unsigned, so that the most negative value has one.
uint32_t Magnitude(int32_t v) {
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// The longest result is a sign and ten digits, 11 characters, which fits text; the length is
// passed on, so no terminator is needed.
int32_t PutDecimal(OutputStream *stream, uint32_t magnitude, bool negative) {
    char text[kNumberText];
    uint32_t length = 0;
    if (negative)
        text[length++] = '-';
    length += DecimalDigits(text + length, magnitude);
    return WriteStream(stream, text, length);
}

} // namespace

int32_t PutSigned16(OutputStream *stream, int16_t value) {
    return PutDecimal(stream, Magnitude(value), value < 0);
}

int32_t PutUnsigned16(OutputStream *stream, uint16_t value) {
    return PutDecimal(stream, value, false);
}

int32_t PutSigned32(OutputStream *stream, int32_t value) {
    return PutDecimal(stream, Magnitude(value), value < 0);
}

int32_t PutUnsigned32(OutputStream *stream, uint32_t value) {
    return PutDecimal(stream, value, false);
}

int32_t PutThousandths(OutputStream *stream, int32_t v) {
    // Rounding works on the magnitude, so halves go away from zero: -1235 gives f = (235 + 5) / 10
    // = 24 and the text "-1.24".
    const uint32_t m = Magnitude(v);
    if (m == 0)
        return WriteStream(stream, "0", 1);

    // hundredths, a half hundredth going upwards; 100 carries into the units
    uint32_t f = (m % 1000 + 5) / 10;
    uint32_t i = m / 1000;
    // For 1996, f is (996 + 5) / 10 = 100 and i is 1; the carry makes them 0 and 2, written as
    // "2".
    if (f == 100) {
        f = 0;
        i += 1;
    }

    char text[kNumberText];
    uint32_t length = 0;
    // The sign follows v, not the rounded value, which is how -4 becomes "-0".
    if (v < 0)
        text[length++] = '-';
    if (i != 0)
        length += DecimalDigits(text + length, i);
    if (f != 0) {
        text[length++] = '.';
        text[length++] = static_cast<char>('0' + f / 10);
        // A trailing zero is dropped but a leading one kept: 1500 has f = 50 and gives "1.5", 1050
        // has f = 5 and gives "1.05".
        if (f % 10 != 0)
            text[length++] = static_cast<char>('0' + f % 10);
    }
    if (i == 0 && f == 0)
        text[length++] = '0';
    return WriteStream(stream, text, length);
}

int32_t PutText(OutputStream *stream, const char *text) {
    // Nothing is written, but the result still tells whether the stream could have taken text.
    if (text == nullptr)
        return StreamUsable(stream) ? 1 : 0;
    const size_t length = std::strlen(text);
    // WriteStream takes a 32-bit length; a longer text is refused because the cast would cut its
    // length.
    if (length > UINT32_MAX)
        return 0;
    return WriteStream(stream, text, static_cast<uint32_t>(length));
}
