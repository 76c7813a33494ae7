// Spool files: every file a job writes (page files, settings files, the page
// indexes). Named by the temp-name service in the job's temp directory,
// secured once per job, opened without sharing, begun with the signature,
// mapped whole for reading, and deleted only through DeleteSpoolFile.
#pragma once

#include "platform.h"
#include "records/job_context.h"

#include <cstdint>

// The prefix of every spool file name.
inline constexpr char kSpoolFilePrefix[] = "DSP";

// A file left behind is stale once it was last written more than this long ago.
constexpr int64_t kStaleFileAge = 86400;

// Whether a new spool file begins with the spool file signature.
enum class SpoolSignature { Without, With };

// Why a spool file was not created, for a caller that tells the two apart.
enum class SpoolFileFailure { None, NoName, Reported };

// Creates a new spool file in the job's temp directory and returns it opened
// with access and no sharing, positioned behind what was written (the
// signature when signature is With). nameOut (plat::kMaxPath) receives
// its full path. When no name can be made: the invalid handle, no report.
// When the file cannot be opened or signed: error 504 is reported, the empty
// file is removed, nameOut is emptied, and the invalid handle is returned.
// failure, when given, receives which of the two happened (None on success).
plat::Handle CreateSpoolFile(JobContext &job, char *nameOut, const char *prefix, uint32_t access,
                             SpoolSignature signature, SpoolFileFailure *failure = nullptr);

// Opens an existing spool file with the caller's parameters and reads past
// its signature (not compared). The invalid handle when the open fails or the
// signature cannot be read whole (the file is closed again). templateFile is
// not used.
plat::Handle OpenSpoolFile(const char *path, uint32_t access, uint32_t share,
                           const plat::TempFileSecurity *security, uint32_t disposition,
                           uint32_t flagsAndAttributes, plat::Handle templateFile);

// An unnamed mapping of the whole file, or null. A file of 16 bytes or less
// (nothing behind the signature) and one of 4 GiB or more are refused.
plat::Handle MapSpoolFile(plat::Handle file, uint32_t protection);

// A view of the whole mapping, or of its first bytes (signature included)
// when given: the address of the first byte behind the signature, or null,
// also when the mapping is shorter than the bytes asked for.
uint8_t *ViewSpoolFile(plat::Handle mapping, uint32_t access, uint32_t bytes = 0);

// Releases a view made by ViewSpoolFile, given the address it returned;
// null is ignored.
void UnviewSpoolFile(const uint8_t *address);

// Deletes a spool file; in keep-files mode leaves it and reports success.
// A file the job owned is the job's no more once it is deleted.
int DeleteSpoolFile(JobContext &job, const char *path);

// Marks the spool file at path (its temp name) as the job's own: made by it.
void OwnSpoolFile(JobContext &job, const char *path);

// Whether the job made the spool file at path and has not deleted it since.
bool OwnsSpoolFile(const JobContext &job, const char *path);

// Deletes the spool file at path only when the job owns it: what the close
// and the document end remove by the names an index or a header gives.
// Reports success for a file that is not the job's.
int DeleteOwnedSpoolFile(JobContext &job, const char *path);

// The file name and extension of path, without drive or directory, into out
// (plat::kMaxPath); empty when it does not fit.
void BareFileName(char *out, const char *path);

// dir, separator, name into out (plat::kMaxPath). 0 when it does not fit.
int JoinPath(char *out, const char *dir, const char *name);

// Removes the spool files of earlier jobs from the job's temp directory: the
// files named prefix*.tmp, last written more than a day ago, that can be
// opened alone and begin with the signature. Every failure is ignored.
void CleanStaleFiles(JobContext &job, const char *prefix);

// A mapping and a view of a whole spool file, released when the scope ends.
// The file handle stays the caller's. size() counts the bytes behind the
// signature that the file held when it was measured; a reader never reads
// past them.
class SpoolView {
public:
    explicit SpoolView(plat::Handle file, uint32_t protection = plat::kPageReadonly,
                       uint32_t access = plat::kFileMapRead);
    ~SpoolView();
    SpoolView(const SpoolView &) = delete;
    SpoolView &operator=(const SpoolView &) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    uint8_t *data() const { return data_; }
    uint32_t size() const { return size_; }
    const uint8_t *end() const { return data_ + size_; }

private:
    plat::Handle mapping_ = nullptr;
    uint8_t *data_ = nullptr;
    uint32_t size_ = 0;
};
