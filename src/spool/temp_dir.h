// The job's temp directory: an administrator's registry setting first, then
// the system's places, each taken only when a temp file can be made in it.
// Also the one place where the system asks for a new temp file name.
#pragma once

#include <cstdint>

// The registry value under the driver key that names the temp directory.
inline constexpr char kTempFilePathValue[] = "TempFilePath";

// Fills out (capacity size) with the first candidate that passes
// IsWritableDirectory and returns 1; when none passes, empties out and
// returns 0. Returns 0 at once, out untouched, for a null out or a size of 0.
// A null driverKey skips the registry candidate.
int SelectTempDirectory(const char *driverKey, char *out, uint32_t size);

// 1 when a temp file can be created and deleted in path. On Windows the
// probe has a formatted name and is deleted on close by the system (see
// temp_dir.cpp).
int IsWritableDirectory(const char *path);

// The platform's temp-name service: creates an empty file named dir,
// separator, up to three characters of prefix, a hexadecimal number and
// ".tmp", and writes its name to out (plat::kMaxPath characters). On Windows
// a dir that ends in a drive's colon names that drive's root; dir itself is
// never changed. An empty dir is refused. Returns the service's result, 0 on
// failure.
uint32_t MakeTempFileName(const char *dir, const char *prefix, uint32_t unique, char *out);
