/*
 * Accepts only a single file name, without path separator, drive colon or double dot, given as
 * counted text or as a fixed-size field.
 */
#include "spool/spool_name.h"

#include "config/text.h"

int IsBareSpoolName(const char *name, uint32_t length) {
    if (!name || length == 0 || length >= kSpoolNameLimit)
        return 0;
    for (uint32_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (c == '\0' || c == '/' || c == '\\' || c == ':')
            return 0;
        // Refuses two dots anywhere, also in "a..b"; single dots pass.
        if (c == '.' && i + 1 < length && name[i + 1] == '.')
            return 0;
    }
    return 1;
}

int IsBareSpoolNameField(const char *field, uint32_t size) {
    if (!field)
        return 0;
    uint32_t limit = size < kSpoolNameLimit ? size : kSpoolNameLimit;
    // A field without a terminator below limit is refused, not cut.
    uint32_t length = TextLength(field, limit);
    return length < limit && IsBareSpoolName(field, length);
}
