// The boundaries of each page: its page file with the header, its index
// entry, its sheet, the output thread after the first page, and the job
// lock that the spooler side holds from one page end to the next hook call.
#include "config/error_report.h"
#include "hook_barrier.h"
#include "job_handle.h"
#include "job_lock.h"
#include "kvspool/hooks.h"
#include "open_page.h"
#include "order/booklet.h"
#include "order/sheet.h"
#include "order/sheet_entries.h"
#include "output/job_control.h"
#include "output/output_thread.h"
#include "records/doc_settings.h"
#include "records/index_entry.h"
#include "records/output_wake.h"
#include "records/page_header.h"
#include "spool/index_validation.h"
#include "spool/page_index.h"
#include "spool/spool_file.h"

#include <cstring>

namespace {

// The longest wait of a page start for the output thread before it looks
// again: the thread wakes it as it prints, so this only guards against a
// wake-up that was lost.
constexpr uint32_t kPrintedWaitMilliseconds = 1000;

PageHeader &HeaderTemplate(JobContext &job) {
    return *reinterpret_cast<PageHeader *>(job.pageHeaderTemplate);
}

// No page end has listed a page yet, whatever the blank-page test turned
// off since.
bool IsJobFirstPage(const JobContext &job) {
    return job.listedPages == 0;
}

// Likewise for the section: pages the blank-page test turned off were listed.
bool IsSectionFirstPage(const JobContext &job) {
    return job.sectionListed == 0;
}

// Every page carries the overlay block of the job's first page; with the
// overlay on the first page only, only that page has its switch on.
void SetOverlay(JobContext &job) {
    PageHeader &header = HeaderTemplate(job);
    const bool firstPageOnly = job.jobFlags.has(kFirstPageOnly);
    const bool first = IsJobFirstPage(job);
    const uint32_t candidate = job.jobFlags.has(kPageOverlay) && (!firstPageOnly || first) ? 1 : 0;
    // Once the validation has taken the first page header, the remembered
    // values are the ones the output thread uses: they stay.
    if (first && !job.outputThread && !job.jobFlags.has(kFirstHeaderChecked)) {
        job.firstOverlaySwitch = candidate;
        std::memcpy(job.firstOverlayBlock, header.overlayBlock, kOverlayBlockSize);
    }
    header.overlaySwitch = firstPageOnly ? candidate : job.firstOverlaySwitch;
    std::memcpy(header.overlayBlock, job.firstOverlayBlock, kOverlayBlockSize);
}

// A page file or an index that could not be made. A temp name that cannot
// be made is reported by no one below: once the failure fails the job, it
// is reported here.
int SpoolFileNotMade(JobContext &job, SpoolFileFailure failure) {
    if (!IsJobFirstPage(job) && failure == SpoolFileFailure::NoName)
        ReportJobError(job, kErrorTempFile);
    return PageNotKept(job);
}

int CreateIndex(JobContext &job, plat::Handle &file, char *name) {
    SpoolFileFailure failure;
    file = CreateSpoolFile(job, name, kSpoolFilePrefix, plat::kGenericRead | plat::kGenericWrite,
                           SpoolSignature::With, &failure);
    if (file == plat::kInvalidHandle) {
        file = nullptr;
        return SpoolFileNotMade(job, failure);
    }
    return 1;
}

// The page entry: type, the page file's name, its NUL. 0 (504 reported) for
// a page file without a name.
int MakePageEntry(JobContext &job, HeldEntry &entry) {
    entry.bytes[0] = kEntryPage;
    char *name = reinterpret_cast<char *>(entry.bytes + 1);
    BareFileName(name, job.pageFileName);
    const uint32_t length = static_cast<uint32_t>(std::strlen(name));
    if (length == 0) {
        ReportJobError(job, kErrorTempFile);
        return 0;
    }
    entry.length = length + 2;
    return 1;
}

// The section's first page may bring its settings entry and a leading
// blank half sheet.
int OpenSection(JobContext &job) {
    // A settings entry only for the jobs that print out of the spooler's
    // order (exchanged sheet halves, a reversed job): their groups reach the
    // thread in another order than they were spooled, and the entry is where
    // the thread switches settings.
    if (job.jobFlags2.has(kSheetHalvesExchanged) || job.jobFlags.has(kReverseOrder)) {
        if (!AppendSettingsEntry(job))
            return 0;
    }
    if (DocSettings(job.settingsInForce).optionBits() & DocSettings::kOptionBlankHalfSheet) {
        const uint32_t target =
            job.jobFlags.has(kReverseOrder | kBooklet) ? kTargetSecond : kTargetFirst;
        if (!AppendBlankPages(job, job.pagesPerSheet / 2, target))
            return 0;
    }
    return 1;
}

// Lists the page, counted already, and completes its sheet. A page that
// closes a sheet outside a booklet goes into the index with the group end in
// one append; every other page's entry is one append of its own, so that a
// failure leaves no type byte without its name in the index.
int ListEntry(JobContext &job, HeldEntry &entry) {
    const uint32_t filled = job.sectionPages + job.sectionBlanks;
    if (!job.jobFlags.has(kBooklet) && filled % SheetSize(job) == 0)
        return EndSheet(job, &entry);
    if (!AppendIndex(job, entry.bytes, entry.length, kTargetByOrder))
        return 0;
    entry.listed = true;
    if (job.jobFlags.has(kBooklet) && job.jobFlags.has(kExplicitSignature) &&
        !job.jobFlags.has(kReverseOrder) && filled % (4 * SheetSize(job)) == 0)
        return ImposeBooklet(job);
    return 1;
}

// The page's counts, or (listed false) taken back from a page not listed.
void CountPage(JobContext &job, bool listed) {
    for (uint32_t *count : {&job.sectionPages, &job.jobPages, &job.listedPages, &job.sectionListed,
                            &job.unpublishedPages})
        *count = listed ? *count + 1 : *count - 1;
}

// Closes the page file and lists the page.
int ListPage(JobContext &job) {
    if (!IsOpen(job.pageFile)) {
        ReportJobError(job, kErrorNotAvailable);
        return 0;
    }
    CloseAndClear(job.pageFile);
    // A page that no index lists would outlive the job: close only removes
    // the files an index names.
    HeldEntry entry;
    if ((IsSectionFirstPage(job) && !OpenSection(job)) || !MakePageEntry(job, entry)) {
        DeleteSpoolFile(job, job.pageFileName);
        return 0;
    }
    CountPage(job, true);
    if (ListEntry(job, entry))
        return 1;
    if (!entry.listed) {
        CountPage(job, false);
        DeleteSpoolFile(job, job.pageFileName);
    }
    return 0;
}

// Once per job, at the end of the first page: the indexes are checked, the
// job control module loaded and the output thread started.
int StartOutputThread(JobContext &job) {
    if (!ValidateIndexes(job)) {
        ReportJobError(job, kErrorNotAvailable);
        return 0;
    }
    if (!LoadJobControlModule(job)) {
        ReportJobError(job, kErrorNotAvailable); // after the loading's own report
        return 0;
    }
    // what the thread and the job's end use from now on, whatever later
    // document records say
    TakeOutputSwitches(job);
    // Without its event the thread looks at the index on the clock alone,
    // as it would with no wake-ups at all: the job's output is the same.
    if (!job.outputWake)
        job.outputWake = plat::createEvent(0, 0);
    // Without it a page start waiting for the printing looks on the clock.
    if (!job.printedWake)
        job.printedWake = OwnedHandle(plat::createEvent(0, 0));
    uint32_t id = 0;
    job.outputThread = plat::createThread(OutputThreadStart, &job, &id);
    if (!job.outputThread) {
        ReportJobError(job, kErrorNotAvailable);
        return 0;
    }
    return 1;
}

// A page start that fails after its file was made takes the file with it, so
// a page file still open at the next start is that of a page whose start
// succeeded and that never ended: its data is lost, which is reported.
// 1, or 0 when the page was lost.
int DropOpenPage(JobContext &job) {
    if (!IsOpen(job.pageFile))
        return 1;
    AbandonPage(job);
    ReportJobError(job, kErrorNotAvailable);
    return PageNotKept(job);
}

uint32_t PagesWaitingBound(const JobContext &job) {
    return job.pagesWaitingLimit != 0 ? job.pagesWaitingLimit : kPagesWaitingBound;
}

// The pages listed into groups the output thread can print that it has not
// printed yet. Once it has read every group published, none wait, whatever
// the counts say: they are made to agree again.
uint32_t PagesWaiting(JobContext &job) {
    // the offset first: the pages it covers were counted before it was
    // published (seq_cst: see output_wake.h)
    const uint32_t offset = job.outputOffset.load(std::memory_order_seq_cst);
    const uint32_t done = job.outputPages.load(std::memory_order_relaxed);
    if (offset >= job.publishedLength) {
        job.publishedPages = done;
        return 0;
    }
    return job.publishedPages > done ? job.publishedPages - done : 0;
}

// Whether the page start waits for a thread that still prints.
bool TooManyWaiting(JobContext &job) {
    return !job.jobFlags.has(kJobFailed) && !job.outputEnded.load(std::memory_order_seq_cst) &&
           PagesWaiting(job) > PagesWaitingBound(job);
}

// While more than the bound of the job's pages wait to print, the page start
// waits for the output thread, as WritePrinter waits on a busy port: the
// printer's pace sets the spooler's, and the waiting pages never fill the
// temp-name space. Pages that only a later step hands to the thread (reverse
// order, a booklet's signature still open) do not count. The thread wakes the
// page start as it prints, fails or ends. Called with the job lock left.
void WaitForPrinting(JobContext &job) {
    if (!job.outputThread || job.jobFlags.has(kDirectMode) || !TooManyWaiting(job))
        return;
    job.pageStartWaiting.store(true, std::memory_order_seq_cst);
    while (TooManyWaiting(job)) {
        if (!job.printedWake || plat::waitForEvent(job.printedWake.get(),
                                                   kPrintedWaitMilliseconds) == plat::kWaitFailed)
            plat::sleep(kOutputPollMilliseconds);
    }
    job.pageStartWaiting.store(false, std::memory_order_relaxed);
}

// The spooler side keeps the job lock until its next hook call, so that the
// output thread's printer writes happen while the spooler is inside a page.
void HoldJobLock(JobContext &job) {
    if (job.lockHeld || !job.jobLock)
        return; // held already: a second page end without a start
    plat::enterCriticalSection(job.jobLock);
    job.lockHeld = 1;
}

} // namespace

static int StartPage(KvHandle handle) {
    JobContext *job = JobOf(handle);
    if (!job)
        return 0;
    job->jobFlags.clear(kChangeHandled);
    job->jobFlags2.clear(kSettingsChanged);
    // Left before anything else, also by a page of a job that has failed, so
    // that its output thread can write its footer and end.
    ReleaseHeldLock(*job);
    WaitForPrinting(*job);
    if (job->jobFlags.has(kCaptureMode | kJobFailed | kReplayPageTaken))
        return 1;
    job->jobFlags.set(kPageOpen);
    if (job->jobFlags.has(kDirectMode))
        return 1;

    if (!DropOpenPage(*job) && job->jobFlags.has(kJobFailed))
        return 0;
    SpoolFileFailure failure;
    job->pageFile = CreateSpoolFile(*job, job->pageFileName, kSpoolFilePrefix, plat::kGenericWrite,
                                    SpoolSignature::Without, &failure);
    if (job->pageFile == plat::kInvalidHandle) {
        job->pageFile = nullptr;
        return SpoolFileNotMade(*job, failure);
    }
    SetOverlay(*job);
    uint32_t written = 0;
    if (!plat::writeFile(job->pageFile, job->pageHeaderTemplate, kPageHeaderSize, &written) ||
        written != kPageHeaderSize) {
        ReportJobError(*job, kErrorTempFile);
        AbandonPage(*job);
        return PageNotKept(*job);
    }
    if (job->settingsFilePath[0] != '\0')
        job->settingsFileNamed = 1;

    if (!IsOpen(job->indexFile)) {
        job->indexLength = 0;
        if (!CreateIndex(*job, job->indexFile, job->indexFileName)) {
            AbandonPage(*job);
            return 0;
        }
    }
    if (!IsOpen(job->index2File) && job->jobFlags.has(kReverseOrder | kBooklet)) {
        job->index2Length = 0;
        if (!CreateIndex(*job, job->index2File, job->index2FileName)) {
            AbandonPage(*job);
            return 0;
        }
    }
    if ((job->sectionBlanks + job->sectionPages) % SheetSize(*job) == 0)
        std::memcpy(job->sheetFirstPageName, job->pageFileName, plat::kMaxPath);
    return 1;
}

static int EndPage(KvHandle handle) {
    JobContext *job = JobOf(handle);
    if (!job)
        return 0;
    if (job->jobFlags.has(kCaptureMode | kJobFailed | kReplayPageTaken))
        return 1;
    // the rest of a form-replay job's spooler data is dropped
    if (job->jobFlags.has(kFormReplay))
        job->jobFlags.set(kReplayPageTaken);
    job->jobFlags.clear(kPageOpen);
    if (!job->jobFlags.has(kDirectMode)) {
        if (!ListPage(*job))
            return PageNotKept(*job);
        if (!job->outputThread && !StartOutputThread(*job))
            return 0;
    }
    HoldJobLock(*job);
    return 1;
}

// The exports, each behind the hook barrier.

extern "C" int KV_HOOK_CALL DrvSplStartPage(KvHandle handle) {
    return HookBarrier(handle, 0, [&] { return StartPage(handle); });
}

extern "C" int KV_HOOK_CALL DrvSplEndPage(KvHandle handle) {
    return HookBarrier(handle, 0, [&] { return EndPage(handle); });
}
