/*
 * Checks that a fixed-size field holds a terminated bare name; without a terminator, length
 * reaches limit and the field is refused.
 */
#include "output/spool_names.h"

#include "config/text.h"

int IsBareSpoolNameField(const char *field, uint32_t size) {
    if (!field)
        return 0;
    uint32_t limit = size < kSettingsNameSize ? size : kSettingsNameSize;
    uint32_t length = TextLength(field, limit);
    return length < limit && IsBareSpoolName(field, length);
}
