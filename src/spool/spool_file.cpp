/*
 * Covers the life of a job's spool files: creation, opening, mapping, viewing, deletion and the
 * sweep of old leftovers. A created file is entered in job.ownedFiles under the number in its temp
 * name, and DeleteSpoolFile takes the number out again, so DeleteOwnedSpoolFile can leave other
 * jobs' files alone. Reading runs from a file handle through a measured mapping to a view, whose
 * address is moved past the signature on the way out and moved back on release. SpoolView ties
 * these steps to a scope.
 */
#include "spool/spool_file.h"

#include "config/error_report.h"
#include "records/open_handle.h"
#include "records/page_header.h"
#include "records/spool_name.h"
#include "records/text.h"
#include "spool/temp_dir.h"

#include <cstring>

namespace {

// The first creation of the job builds the temp-file security; a failure
// leaves the job without it and is not tried again.
const plat::TempFileSecurity *TempFileSecurityOf(JobContext &job) {
    if (!job.jobFlags2.has(kAclAttempted)) {
        job.jobFlags2.set(kAclAttempted);
        job.tempFileAcl = plat::buildTempFileSecurity();
    }
    return job.tempFileAcl;
}

// The size of a file that can be mapped as a spool file: more than its
// signature, less than 4 GiB.
bool MappableSize(plat::Handle file, uint32_t &size) {
    uint32_t high = 0;
    // The invalid-size value is also a possible low word of a real size, so only the last error
    // tells them apart; clearing it first keeps an older error from being taken for this call's.
    plat::setLastError(plat::kErrorSuccess);
    size = plat::getFileSize(file, &high);
    if (size == plat::kInvalidFileSize && plat::getLastError() != plat::kErrorSuccess)
        return false;
    // With the 16-byte signature, a file of 16 bytes is refused and one of 17 accepted; a nonzero
    // high word means 4 GiB or more.
    return high == 0 && size > kSpoolSignatureSize;
}

// A mapping of a spool file of a mappable size, and that size.
plat::Handle MapMeasured(plat::Handle file, uint32_t protection, uint32_t &size) {
    if (!MappableSize(file, size))
        return nullptr;
    return plat::createFileMapping(file, protection);
}

// Also moves the file position past the signature, which OpenSpoolFile relies on for the handle it
// returns.
bool ReadSignature(plat::Handle file, uint8_t (&signature)[kSpoolSignatureSize]) {
    uint32_t read = 0;
    return plat::readFile(file, signature, sizeof signature, &read) && read == sizeof signature;
}

} // namespace

plat::Handle CreateSpoolFile(JobContext &job, char *nameOut, const char *prefix, uint32_t access,
                             SpoolSignature signature, SpoolFileFailure *failure) {
    SpoolFileFailure unused;
    SpoolFileFailure &why = failure ? *failure : unused;
    // Set ahead of the checks, so a null nameOut counts as NoName too.
    why = SpoolFileFailure::NoName;
    if (!nameOut)
        return plat::kInvalidHandle;
    if (MakeTempFileName(job.tempDir, prefix, 0, nameOut) == 0) {
        nameOut[0] = '\0';
        return plat::kInvalidHandle;
    }
    // From here a failure always reaches ReportJobError below; only success replaces this value.
    why = SpoolFileFailure::Reported;
    const plat::TempFileSecurity *security = TempFileSecurityOf(job);
    plat::Handle file;
    if (security) {
        // The name service has already made the file, and opening an existing file does not apply
        // the security passed to the open, so it is applied by name first.
        plat::applyTempFileSecurity(security, nameOut);
        file = plat::createFile(nameOut, access, plat::kShareNone, security, plat::kOpenAlways,
                                plat::kFileAttributeTemporary);
    } else {
        file = plat::createFile(nameOut, access, plat::kShareNone, nullptr, plat::kCreateAlways,
                                plat::kFileAttributeTemporary);
    }
    if (file != plat::kInvalidHandle && signature == SpoolSignature::With) {
        uint32_t written = 0;
        if (!plat::writeFile(file, kSpoolFileSignature, kSpoolSignatureSize, &written) ||
            written != kSpoolSignatureSize) {
            // Closed before the deletion below, which Windows refuses while a handle without
            // delete sharing is open.
            plat::closeHandle(file);
            file = plat::kInvalidHandle;
        }
    }
    if (file == plat::kInvalidHandle) {
        ReportJobError(job, kErrorTempFile);
        // the name service created the file: a failed creation leaves nothing behind
        plat::deleteFile(nameOut);
        nameOut[0] = '\0';
        return file;
    }
    // Only a file that was opened and, if asked, signed becomes the job's own.
    OwnSpoolFile(job, nameOut);
    why = SpoolFileFailure::None;
    return file;
}

plat::Handle OpenSpoolFile(const char *path, uint32_t access, uint32_t share,
                           const plat::TempFileSecurity *security, uint32_t disposition,
                           uint32_t flagsAndAttributes, plat::Handle templateFile) {
    (void)templateFile;
    if (!path)
        return plat::kInvalidHandle;
    // Holds the handle so that a failed signature read closes it; access must therefore include
    // reading.
    OwnedHandle file(
        plat::createFile(path, access, share, security, disposition, flagsAndAttributes));
    uint8_t signature[kSpoolSignatureSize];
    if (!file || !ReadSignature(file.get(), signature))
        return plat::kInvalidHandle;
    return file.release();
}

plat::Handle MapSpoolFile(plat::Handle file, uint32_t protection) {
    uint32_t size = 0;
    return MapMeasured(file, protection, size);
}

uint8_t *ViewSpoolFile(plat::Handle mapping, uint32_t access, uint32_t bytes) {
    if (!mapping)
        return nullptr;
    // bytes counts from the start of the file: asking for 116 leaves 100 readable behind the
    // returned address, and 0 maps everything.
    auto *view = static_cast<uint8_t *>(plat::mapViewOfFile(mapping, access, 0, 0, bytes));
    return view ? view + kSpoolSignatureSize : nullptr;
}

void UnviewSpoolFile(const uint8_t *address) {
    if (address)
        plat::unmapViewOfFile(address - kSpoolSignatureSize);
}

namespace {

// Ownership goes by the number in the file name alone; the directory plays no part, so a bare name
// finds the same entry as a full path.
bool TempNumber(const char *path, uint32_t &number) {
    return path && SpoolFileNumber(FileNamePart(path), number);
}

} // namespace

int DeleteSpoolFile(JobContext &job, const char *path) {
    // Returns before the ownership is released, so a kept file stays the job's. The clean-up in
    // CreateSpoolFile calls plat::deleteFile directly and ignores this mode.
    if (job.jobFlags.has(kKeepFilesMode))
        return 1;
    if (!path)
        return 0;
    // When the deletion fails the number stays owned, and a later call can try again.
    if (!plat::deleteFile(path))
        return 0;
    uint32_t number;
    if (TempNumber(path, number))
        job.ownedFiles.release(number);
    return 1;
}

void OwnSpoolFile(JobContext &job, const char *path) {
    uint32_t number;
    if (TempNumber(path, number))
        job.ownedFiles.own(number);
}

bool OwnsSpoolFile(const JobContext &job, const char *path) {
    uint32_t number;
    return TempNumber(path, number) && job.ownedFiles.owns(number);
}

int DeleteOwnedSpoolFile(JobContext &job, const char *path) {
    // A null path or a name without a number is not owned and so gives 1, whereas DeleteSpoolFile
    // gives 0 for null outside keep-files mode.
    return OwnsSpoolFile(job, path) ? DeleteSpoolFile(job, path) : 1;
}

void BareFileName(char *out, const char *path) {
    if (!out)
        return;
    // AppendSettingsEntry takes an empty result as failure.
    CopyText(out, plat::kMaxPath, path ? FileNamePart(path) : "");
}

int JoinPath(char *out, const char *dir, const char *name) {
    if (!out || !dir || !name)
        return 0;
    // Built aside, so out may be the same buffer as dir or name and stays untouched on failure.
    char path[plat::kMaxPath] = {};
    const char separator[] = {plat::kPathSeparator, '\0'};
    if (!CopyText(path, sizeof path, dir) || !AppendText(path, sizeof path, separator) ||
        !AppendText(path, sizeof path, name))
        return 0;
    // Copies the full kMaxPath bytes, not just the text, so out must really have that capacity.
    std::memcpy(out, path, sizeof path);
    return 1;
}

void CleanStaleFiles(JobContext &job, const char *prefix) {
    // For "/tmp" and "DSP" this becomes "/tmp/DSP*.tmp"; a null prefix matches every .tmp file and
    // leaves the choice to the age and signature tests.
    char pattern[plat::kMaxPath] = {};
    // without a temp directory the pattern would search the root
    if (job.tempDir[0] == '\0' || !JoinPath(pattern, job.tempDir, prefix ? prefix : "") ||
        !AppendText(pattern, sizeof pattern, "*.tmp"))
        return;
    int64_t now = plat::timeNow();
    plat::FindData found{};
    plat::Handle search = plat::findFirstFile(pattern, &found);
    if (search == plat::kInvalidHandle)
        return;
    do {
        found.name[sizeof found.name - 1] = '\0';
        // With now at 1000000 the limit is 913600: a file written at 913600 stays, one written at
        // 913599 is examined. In this loop continue still runs findNextFile, so a skipped file
        // does not stall the search.
        if (found.lastWriteTime >= now - kStaleFileAge)
            continue;
        char path[plat::kMaxPath];
        if (!JoinPath(path, job.tempDir, found.name))
            continue;
        // a file another job holds open cannot be opened alone, and stays
        plat::Handle file = plat::createFile(path, plat::kGenericRead, plat::kShareNone, nullptr,
                                             plat::kOpenExisting, plat::kFileAttributeTemporary);
        if (file == plat::kInvalidHandle)
            continue;
        uint8_t signature[kSpoolSignatureSize];
        // Compared here, unlike in OpenSpoolFile, because the pattern can also match .tmp files of
        // other programs.
        bool signedFile = ReadSignature(file, signature) &&
                          std::memcmp(signature, kSpoolFileSignature, sizeof signature) == 0;
        // Our own unshared handle would block the deletion, so it goes first.
        plat::closeHandle(file);
        if (signedFile)
            DeleteSpoolFile(job, path);
    } while (plat::findNextFile(search, &found));
    plat::findClose(search);
}

// Each early return leaves the null and zero defaults in place: the view tests false, has size 0,
// and can still be destroyed.
SpoolView::SpoolView(plat::Handle file, uint32_t protection, uint32_t access) {
    if (!IsOpen(file))
        return; // no file, no view, and no call
    // Measured before the mapping is made, once: a writer only appends, so
    // the mapping covers at least these bytes.
    uint32_t measured = 0;
    mapping_ = MapMeasured(file, protection, measured);
    if (!mapping_)
        return;
    // Exactly the bytes measured: a mapping that covers less (a file cut
    // short since) gives no view rather than one read past its end.
    data_ = ViewSpoolFile(mapping_, access, measured);
    // Set only together with data_, so end() never points past a missing view; 100 bytes measured
    // give a size of 84.
    if (data_)
        size_ = measured - kSpoolSignatureSize;
}

SpoolView::~SpoolView() {
    UnviewSpoolFile(data_);
    // Tested apart from the view, since a mapping may have been made whose view then failed.
    if (mapping_)
        plat::closeHandle(mapping_);
}
