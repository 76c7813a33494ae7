#include "document_end.h"

#include "config/error_report.h"
#include "config/text.h"
#include "diagnostic_modes.h"
#include "job_handle.h"
#include "job_lock.h"
#include "kvspool/hooks.h"
#include "records/index_entry.h"
#include "records/page_header.h"
#include "spool/spool_file.h"

#include <cstring>

extern "C" void KV_HOOK_CALL DrvSplEndDoc(KvHandle handle) {
    JobContext *job = JobOf(handle);
    if (!job)
        return;
    ReleaseHeldLock(*job);
    if (job->jobFlags.has(kCaptureMode)) {
        CloseCaptureFile(*job);
        return;
    }
    // The last sheet, reverse order, booklets, copies and the end of the job
    // are not written yet: there are no pages.
}

extern "C" void KV_HOOK_CALL DrvSplAbort(KvHandle handle) {
    JobContext *job = JobOf(handle);
    if (!job)
        return;
    ReleaseHeldLock(*job);
    // From here on the spooler's data is dropped and the page calls do nothing.
    job->jobFlags.set(kJobFailed);
}

namespace {

// An index holds bare file names; anything else (a directory part, "..")
// would lead a deletion out of the job's temp directory.
bool IsBareName(const char *name) {
    return name[0] != '\0' && FileNamePart(name) == name && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

bool DeleteInTempDir(JobContext &job, const char *name) {
    char path[plat::kMaxPath];
    if (!IsBareName(name) || !JoinPath(path, job.tempDir, name))
        return false;
    DeleteSpoolFile(job, path);
    return true;
}

// A listed page file and the settings file its header names.
bool RemovePageFiles(JobContext &job, const char *name) {
    char path[plat::kMaxPath];
    if (!IsBareName(name) || !JoinPath(path, job.tempDir, name))
        return false;
    plat::Handle file = plat::createFile(path, plat::kGenericRead, plat::kShareRead, nullptr,
                                         plat::kOpenExisting, plat::kFileAttributeNormal);
    if (!IsOpen(file))
        return true;
    PageHeader header{};
    uint32_t read = 0;
    bool whole = plat::readFile(file, &header, sizeof header, &read) && read == sizeof header;
    plat::closeHandle(file);
    DeleteSpoolFile(job, path);
    if (!whole)
        return false;
    const char *settings = header.settingsFileName;
    if (TextLength(settings, sizeof header.settingsFileName) == sizeof header.settingsFileName)
        return false;
    return settings[0] == '\0' || DeleteInTempDir(job, settings);
}

} // namespace

void RemoveListedFiles(JobContext &job, plat::Handle indexFile) {
    uint32_t high = 0;
    plat::setLastError(plat::kErrorSuccess);
    uint32_t size = plat::getFileSize(indexFile, &high);
    if ((size == plat::kInvalidFileSize && plat::getLastError() != plat::kErrorSuccess) ||
        high != 0 || size < kSpoolSignatureSize + 1)
        return;
    bool failed = false;
    {
        SpoolView view(indexFile);
        if (!view)
            failed = true;
        const uint8_t *at = view.data();
        const uint8_t *end = view ? view.end() : at;
        while (at < end) {
            IndexEntryView entry;
            if (!ReadIndexEntry(at, end, entry)) {
                failed = true; // a name that runs past the end: nothing more can be read
                break;
            }
            if (!entry.known)
                failed = true;
            else if ((entry.type == kEntryPage || entry.type == kEntrySkipped) &&
                     entry.nameLength > 0)
                failed |= !RemovePageFiles(job, entry.name);
            else if (entry.type == kEntrySettings && entry.nameLength > 0)
                failed |= !DeleteInTempDir(job, entry.name);
            at += entry.size;
        }
    }
    if (failed)
        ReportJobError(job, kErrorNotAvailable);
}
