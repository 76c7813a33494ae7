// The two operations that bracket a job: the start, which creates and
// prepares the job's context, and the close, which releases whatever the job
// still holds.
#include "config/driver_ini.h"
#include "config/error_report.h"
#include "diagnostic_modes.h"
#include "document_end.h"
#include "hook_barrier.h"
#include "job_handle.h"
#include "job_lock.h"
#include "job_start.h"
#include "kvspool/hooks.h"
#include "records/output_wake.h"
#include "records/page_header.h"
#include "spool/index_validation.h"
#include "spool/spool_file.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

static_assert(alignof(JobContext) <= 8, "the global heap aligns its blocks to 8 bytes");

JobContext *NewJobContext() {
    void *block = plat::globalAlloc(sizeof(JobContext));
    if (!block)
        return nullptr;
    return new (block) JobContext{};
}

void FreeJobContext(JobContext *job) {
    std::destroy_at(job);
    plat::globalFree(job);
}

void DeleteJobLock(JobContext &job) {
    if (job.jobLock)
        plat::deleteCriticalSection(job.jobLock);
    job.jobLock = nullptr;
    if (job.settingsLock)
        plat::deleteCriticalSection(job.settingsLock);
    job.settingsLock = nullptr;
}

// A start that cannot go on gives back what it took.
KvHandle AbandonStart(JobContext *job) {
    DeleteJobLock(*job);
    FreeJobContext(job);
    return nullptr;
}

// The output thread is asked to stop and joined, never killed: a killed
// thread could leave the printer write lock or the job control module in the
// middle of its work. False when it cannot be joined; then nothing it may
// still touch can be released.
bool StopOutputThread(JobContext &job) {
    if (!job.outputThread)
        return true;
    MarkJobFailed(job);
    if (plat::waitForSingleObject(job.outputThread, plat::kInfinite) == plat::kWaitFailed) {
        ReportJobError(job, kErrorNotAvailable);
        return false;
    }
    CloseAndClear(job.outputThread);
    return true;
}

void UnloadJobControlModule(JobContext &job) {
    if (!job.jobControlModule)
        return;
    FreeModule(job.jobControlModule);
    job.jobControlModule = nullptr;
    std::memset(job.jobControlEntry, 0, sizeof job.jobControlEntry);
}

void FreeTempFileSecurity(JobContext &job) {
    if (job.tempFileAcl)
        plat::freeTempFileSecurity(job.tempFileAcl);
    job.tempFileAcl = nullptr;
}

// A name the job kept: its file goes only while it is still the job's (a
// page file dropped at a failed page end has released its name).
void DeleteNamedFile(JobContext &job, char *path) {
    if (path[0] == '\0')
        return;
    DeleteOwnedSpoolFile(job, path);
    path[0] = '\0';
}

void CloseIndex(JobContext &job, plat::Handle &file, char *name) {
    if (IsOpen(file))
        RemoveListedFiles(job, file);
    CloseAndClear(file);
    DeleteNamedFile(job, name);
}

} // namespace

static KvHandle StartJob(JobContext *job, KvHandle printer, uint32_t jobId) {
    job->jobLock = plat::createCriticalSection();
    job->settingsLock = plat::createCriticalSection();
    if (!job->jobLock || !job->settingsLock)
        return AbandonStart(job);
    job->printerHandle = printer;
    job->jobId = jobId;
    job->lockHeld = 0;
    std::memcpy(job->pageHeaderTemplate, kSpoolFileSignature, kSpoolSignatureSize);
    if (!PrepareJob(*job))
        return AbandonStart(job);
    if (!ReadDiagnosticModes(*job))
        return AbandonStart(job);
    return job;
}

// An exception while the job starts gives back the context and its locks
// too (no handle has reached the spooler yet).
static KvHandle StartDoc(KvHandle printer, uint32_t jobId) {
    JobContext *job = NewJobContext();
    if (!job)
        return nullptr;
    try {
        return StartJob(job, printer, jobId);
    } catch (...) {
        try {
            AbandonStart(job);
        } catch (...) {
        }
        throw;
    }
}

static void Close(KvHandle handle) {
    JobContext *job = JobOf(handle);
    if (!job)
        return;
    ReleaseHeldLock(*job);
    // Before anything the thread uses goes: the module it calls, the index
    // it reads, the files it prints.
    if (!StopOutputThread(*job))
        return;
    CloseAndClear(job->outputWake);
    // a direct-mode stream still here had no document end: what it holds is
    // not printed
    EndJobOutput(*job, HeldOutput::Drop);
    UnloadJobControlModule(*job);
    FreeTempFileSecurity(*job);
    CloseIndex(*job, job->index2File, job->index2FileName);
    CloseIndex(*job, job->indexFile, job->indexFileName);
    CloseAndClear(job->pageFile);
    DeleteNamedFile(*job, job->pageFileName);
    DeleteNamedFile(*job, job->settingsFilePath);
    RemoveOverlayCopy(*job);
    CloseCaptureFile(*job);
    DeleteJobLock(*job);
    FreeJobContext(job);
}

// The exports, each behind the hook barrier.

extern "C" KvHandle KV_HOOK_CALL DrvSplStartDoc(KvHandle printer, uint32_t jobId) {
    // no job to report on yet
    return HookBarrier(nullptr, KvHandle{nullptr}, [&] { return StartDoc(printer, jobId); });
}

extern "C" void KV_HOOK_CALL DrvSplClose(KvHandle handle) {
    HookBarrier(handle, [&] { Close(handle); });
}
