// The job's temp directory: an administrator's registry setting first, then
// the system's places, each taken only when a temp file can be made in it.
// Also the one place where the system asks for a new temp file name.
//
// A system place that other users may write (the system temp path; on
// POSIX also the Windows and system directories where nothing names them)
// is given by the platform as a directory of the process's own inside it.
// When another user has made that directory (or a link in its place), the
// platform refuses the place: the candidate is skipped, never replaced by
// the shared place itself, and the caller is told which directory it was.
#pragma once

#include "platform.h"

#include <cstdint>

// The registry value under the driver key that names the temp directory.
inline constexpr char kTempFilePathValue[] = "TempFilePath";

// The first system place whose own directory the platform refused (empty:
// none so far).
struct RefusedTempPlace {
    char path[plat::kMaxPath] = {};
    bool met() const { return path[0] != '\0'; }
};

// Fills out (capacity size) with the first candidate that passes
// IsWritableDirectory and returns 1; when none passes, empties out and
// returns 0. Returns 0 at once, out untouched, for a null out or a size of 0.
// A null driverKey skips the registry candidate. A refused place is noted in
// refused, when given, unless one is noted already.
int SelectTempDirectory(const char *driverKey, char *out, uint32_t size,
                        RefusedTempPlace *refused = nullptr);

// The system temp path and the Windows directory by the size protocol of
// the platform (0 when the place cannot be had), a refused place noted as
// SelectTempDirectory notes it.
uint32_t SystemTempPath(char *out, uint32_t size, RefusedTempPlace *refused);
uint32_t WindowsDirectory(char *out, uint32_t size, RefusedTempPlace *refused);

// 1 when a temp file can be created and deleted in path: the probe is made
// by the same name search as the spool files, with their prefix, so that a
// directory whose spool names are all taken fails the test.
int IsWritableDirectory(const char *path);

// The platform's temp-name service: creates an empty file named dir,
// separator, up to three characters of prefix, a hexadecimal number and
// ".tmp", and writes its name to out (plat::kMaxPath characters). On Windows
// a dir that ends in a drive's colon names that drive's root; dir itself is
// never changed. An empty dir is refused. Returns the service's result, 0 on
// failure.
uint32_t MakeTempFileName(const char *dir, const char *prefix, uint32_t unique, char *out);
