#include "document_end.h"

#include "config/error_report.h"
#include "config/form_module.h"
#include "diagnostic_modes.h"
#include "hook_barrier.h"
#include "job_handle.h"
#include "job_lock.h"
#include "kvspool/hooks.h"
#include "order/booklet.h"
#include "order/reverse_order.h"
#include "order/sheet.h"
#include "order/sheet_entries.h"
#include "records/doc_settings.h"
#include "records/index_entry.h"
#include "records/output_wake.h"
#include "records/page_header.h"
#include "records/spool_name.h"
#include "records/text.h"
#include "spool/page_index.h"
#include "spool/spool_file.h"
#include "stream/output_stream.h"

#include <algorithm>
#include <cstring>

namespace {

// A booklet section whose settings came after the last page has no second
// index of its own: nothing is left to impose.
bool SecondIndexHoldsEntries(const JobContext &job) {
    return IsOpen(job.index2File) && job.index2Length.load(std::memory_order_acquire) != 0;
}

void DeleteSecondIndex(JobContext &job) {
    CloseAndClear(job.index2File);
    if (job.index2FileName[0] != '\0')
        DeleteSpoolFile(job, job.index2FileName);
    job.index2FileName[0] = '\0';
}

// Pages that only the second index lists (an abort before the document end,
// a booklet signature that could not be imposed) have no other list. Only
// once no output thread runs.
void RemoveSecondIndex(JobContext &job) {
    if (IsOpen(job.index2File))
        RemoveListedFiles(job, job.index2File);
    DeleteSecondIndex(job);
}

// Everything the first index still needs before its end-of-job entry. 0
// when a step failed: the pages the second index lists may then not all
// have reached the first, so it stays for the close to clean up. The
// second index is removed after the wait (RemoveSecondIndex).
int FinishIndexes(JobContext &job) {
    const bool booklet = job.jobFlags.has(kBooklet);
    if (!booklet && !FillSheet(job))
        return 0;
    if (booklet && SecondIndexHoldsEntries(job) && !ImposeBooklet(job))
        return 0;
    if (job.jobFlags.has(kReverseOrder) && !TurnSecondIndex(job))
        return 0;
    if (job.outputSwitches.systemCopies && job.outputSwitches.copies > 1)
        AppendJobCopies(job, kTargetFirst);
    static const uint8_t kEndJob = kEntryEndJob;
    return AppendIndex(job, &kEndJob, 1, kTargetFirst);
}

// Whether the first index can still be waited for by an output thread or
// holds pages: a job whose pages were all left out by the blank-page test
// still gets its end-of-job entry.
bool HasPagesOrThread(const JobContext &job) {
    return job.listedPages != 0 || job.outputThread != nullptr;
}

// Joins the output thread. When the wait itself fails, the job is marked
// failed and the handle kept, so that nothing the thread may still use is
// released before the close has asked it again.
void WaitForOutputThread(JobContext &job) {
    if (!job.outputThread)
        return;
    if (plat::waitForSingleObject(job.outputThread, plat::kInfinite) == plat::kWaitFailed) {
        ReportJobError(job, kErrorNotAvailable);
        MarkJobFailed(job);
        return;
    }
    CloseAndClear(job.outputThread);
}

} // namespace

static void EndDoc(KvHandle handle) {
    JobContext *job = JobOf(handle);
    if (!job)
        return;
    ReleaseHeldLock(*job);
    if (job->jobFlags.has(kCaptureMode)) {
        CloseCaptureFile(*job);
        return;
    }
    // An output thread waits for an end-of-job entry or the failed bit:
    // every path gives it one of the two before the wait.
    bool finished = false;
    if (!job->jobFlags.has(kJobFailed | kDirectMode) && HasPagesOrThread(*job)) {
        finished = FinishIndexes(*job);
        if (!finished)
            MarkJobFailed(*job);
    }
    WaitForOutputThread(*job);
    if (job->outputThread)
        return; // still running: the close cleans up after it
    if (finished)
        RemoveSecondIndex(*job);
    EndJobOutput(*job, HeldOutput::Send);
}

static void Abort(KvHandle handle) {
    JobContext *job = JobOf(handle);
    if (!job)
        return;
    ReleaseHeldLock(*job);
    // From here on the spooler's data is dropped, the page calls do nothing
    // and the output thread stops.
    MarkJobFailed(*job);
    WaitForOutputThread(*job);
    if (job->outputThread)
        return; // still running: the close cleans up after it
    RemoveSecondIndex(*job);
    // an aborted job's direct bytes still buffered are not printed
    EndJobOutput(*job, HeldOutput::Drop);
}

void CancelFormReplay(JobContext &job) {
    CancelFormModule(DocSettings(job.settingsInForce).driverIniPath(), job.formModuleValue,
                     job.bannerParameters.replayPath);
}

void EndJobOutput(JobContext &job, HeldOutput held) {
    // A finished form replay has closed the replay file and cleared it.
    if (job.jobFlags.has(kFormReplay) && IsOpen(job.printerHandle)) {
        CloseAndClear(job.printerHandle);
        CancelFormReplay(job);
    }
    if (job.jobFlags.has(kDirectMode) && job.outputStream) {
        if (held == HeldOutput::Drop) {
            DiscardOutputStream(job.outputStream);
        } else {
            // The direct bytes still buffered reach the printer only here: a
            // refused flush loses them as a refused direct write does, and is
            // reported as one (a stream closed by a write has been reported).
            const bool open = job.outputStream->state & KV_STREAM_OPEN;
            if (DestroyOutputStream(job.outputStream) != kStreamOk && open &&
                !job.jobFlags.has(kJobFailed))
                ReportJobError(job, kErrorNotAvailable);
        }
        job.outputStream = nullptr;
    }
}

namespace {

// Names read back from an index or a header take only files the job still
// owns: one printed and deleted by the output thread may have another job's
// file under its name by now.
bool DeleteInTempDir(JobContext &job, const char *name) {
    char path[plat::kMaxPath];
    if (!IsBareSpoolNameField(name, kSpoolNameLimit) || !JoinPath(path, job.tempDir, name))
        return false;
    DeleteOwnedSpoolFile(job, path);
    return true;
}

// A listed page file and the settings file its header names.
bool RemovePageFiles(JobContext &job, const char *name) {
    char path[plat::kMaxPath];
    if (!IsBareSpoolNameField(name, kSpoolNameLimit) || !JoinPath(path, job.tempDir, name))
        return false;
    if (!OwnsSpoolFile(job, path))
        return true; // released already: its header is not the job's to read
    plat::Handle file = plat::createFile(path, plat::kGenericRead, plat::kShareRead, nullptr,
                                         plat::kOpenExisting, plat::kFileAttributeNormal);
    if (!IsOpen(file)) {
        // gone already, or there and not to be opened: it goes all the same,
        // its settings file is not known
        DeleteSpoolFile(job, path);
        return true;
    }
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

// The exports, each behind the hook barrier.

extern "C" void KV_HOOK_CALL DrvSplEndDoc(KvHandle handle) {
    HookBarrier(handle, [&] { EndDoc(handle); });
}

extern "C" void KV_HOOK_CALL DrvSplAbort(KvHandle handle) {
    HookBarrier(handle, [&] { Abort(handle); });
}
