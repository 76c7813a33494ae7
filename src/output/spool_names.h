// Names that page output reads back from index entries and page headers and
// joins to the temp directory: they must be bare spool file names that fit a
// settings name field, or the entry is damaged.
#pragma once

#include <cstdint>

// Settings file names are short spool file names: at most 31 characters.
constexpr uint32_t kSettingsNameSize = 32;

// 1 when the length bytes at name hold a bare file name of 1 to 31
// characters: no path separator of any platform, no drive colon, no "..".
int IsBareSpoolName(const char *name, uint32_t length);

// The same for a terminated name within a field of size bytes; 0 when no
// terminator lies within the first 32 bytes of the field.
int IsBareSpoolNameField(const char *field, uint32_t size);
