#include "records/spool_name.h"

#include "records/text.h"

int IsBareSpoolName(const char *name, uint32_t length) {
    if (!name || length == 0 || length >= kSpoolNameLimit)
        return 0;
    for (uint32_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (c == '\0' || c == '/' || c == '\\' || c == ':')
            return 0;
        if (c == '.' && i + 1 < length && name[i + 1] == '.')
            return 0;
    }
    return 1;
}

int IsBareSpoolNameField(const char *field, uint32_t size) {
    if (!field)
        return 0;
    uint32_t limit = size < kSpoolNameLimit ? size : kSpoolNameLimit;
    // A length equal to the limit means no terminator was found, so the field is refused.
    uint32_t length = TextLength(field, limit);
    return length < limit && IsBareSpoolName(field, length);
}

int SpoolFileNumber(const char *name, uint32_t &number) {
    if (!name)
        return 0;
    const uint32_t length = TextLength(name, kSpoolNameLimit);
    // "DSP", 1 to 4 hexadecimal digits, ".tmp"
    if (length < 8 || length > 11 || !SameLettersAnyCase(name, "dsp", 3) ||
        !SameLettersAnyCase(name + length - 4, ".tmp", 4))
        return 0;
    uint32_t value = 0;
    for (uint32_t i = 3; i < length - 4; ++i) {
        const char c = name[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0)
            return 0;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    number = value;
    return 1;
}
