// Names read back from the job's own files: index entries and page headers
// hold bare spool file names, which are joined to the job's temp directory.
// Those files are outside input once they are on disk, so a name is taken
// only when it cannot lead out of that directory.
#pragma once

#include <cstdint>

// Spool file names are short: at most 31 characters.
constexpr uint32_t kSpoolNameLimit = 32;

// 1 when the length bytes at name hold a bare file name of 1 to 31
// characters: no path separator of any platform, no drive colon, no "..".
int IsBareSpoolName(const char *name, uint32_t length);

// 1 when the field of size bytes holds a bare spool file name with its
// terminator within the field's first kSpoolNameLimit bytes.
int IsBareSpoolNameField(const char *field, uint32_t size);

// The number of a spool file name made by the temp name service: "DSP", one
// to four hexadecimal digits, ".tmp" (any case). 0 for any other name.
int SpoolFileNumber(const char *name, uint32_t &number);
