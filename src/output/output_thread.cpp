#include "output/output_thread.h"

#include "banner/job_banner.h"
#include "config/driver_root.h"
#include "config/error_report.h"
#include "output/job_control.h"
#include "output/page_output.h"
#include "output/replay_cursor.h"
#include "records/doc_settings.h"
#include "records/open_handle.h"
#include "records/output_wake.h"
#include "records/settings_lock.h"
#include "spool/spool_file.h"
#include "stream/output_stream.h"

#include <algorithm>

namespace {

// How a step of the thread ended.
enum class Step {
    Next, // go on
    Fail, // failure path, with a report
    Stop, // failure path, nothing more reported
};

struct OutputThread {
    ReplayCursor replay{};
    uint32_t readOffset = 0;
    bool endSeen = false;
};

bool Failed(const JobContext &job) {
    return job.jobFlags.has(kJobFailed);
}

bool CreateJobStream(JobContext &job) {
    OutputStreamParams params{};
    params.kindBits = job.jobFlags.has(kFormReplay) ? KV_STREAM_KIND_FILE : KV_STREAM_KIND_PRINTER;
    params.outputHandle = job.printerHandle;
    params.jobLock = job.jobLock;
    OutputStream *stream = nullptr;
    const auto status = static_cast<int16_t>(CreateOutputStream(&params, &stream));
    if (status <= 0 || !stream) {
        // without a stream nothing can be printed: the job has failed
        ReportJobError(job, status == kStreamNoMemory ? kErrorNoMemory : kErrorNotAvailable);
        job.jobFlags.set(kJobFailed);
        return false;
    }
    job.outputStream = stream;
    return true;
}

// The last byte of value 255 or 254 in [from, to), or null.
const uint8_t *LastGroupEnd(const uint8_t *from, const uint8_t *to) {
    for (const uint8_t *at = to; at > from;) {
        --at;
        if (*at == kEntryEndGroup || *at == kEntryEndJob)
            return at;
    }
    return nullptr;
}

Step GroupStep(GroupResult result) {
    switch (result) {
    case GroupResult::Done:
        return Step::Next;
    case GroupResult::Stop:
        return Step::Stop;
    case GroupResult::Failed:
        break;
    }
    return Step::Fail;
}

// One pass of a repetition: every entry from the first one up to the repeat
// entry, taken as the first pass took them.
Step ReplayUpTo(JobContext &job, ReplayCursor &replay, const uint8_t *repeatEntry,
                uint32_t remaining) {
    while (replay.cursor != repeatEntry) {
        IndexEntryView e;
        if (replay.cursor > repeatEntry || !ReadReplayEntry(replay, replay.cursor, e))
            return Step::Fail;
        switch (e.type) {
        case kEntryPage: {
            Step step = GroupStep(PrintGroup(job, replay, PageHeaders::Read, remaining));
            if (step != Step::Next)
                return step;
            replay.cursor += 1; // the group's 255
            break;
        }
        case kEntrySettings:
            if (AtLastUse(job, remaining) && replay.currentSettingsName[0] != '\0')
                DeleteSettingsFile(job, replay, replay.currentSettingsName);
            if (!SwitchSettings(job, &replay, e.name, SettingsChange::NewSession))
                return Step::Fail;
            replay.cursor += e.size;
            break;
        case kEntrySkipped:
        case kEntryEndGroup:
            replay.cursor += e.size;
            break;
        default:
            // nothing else stands before the repeat entry
            return Step::Fail;
        }
        if (Failed(job))
            return Step::Next;
    }
    return Step::Next;
}

Step RepeatJob(JobContext &job, ReplayCursor &replay) {
    const uint8_t *repeatEntry = replay.cursor;
    // The entry and its 255 go into the index in one append, so the whole of
    // it lies within the group limit: one cut short or not closed is damaged.
    IndexEntryView e;
    if (!ReadIndexEntry(repeatEntry, ReadableEnd(replay), e) ||
        repeatEntry + e.size > replay.groupLimit)
        return Step::Fail;
    const uint8_t *closing = repeatEntry + e.size;
    if (*closing != kEntryEndGroup || e.count > kMaxRepeatCount)
        return Step::Fail;
    for (uint32_t remaining = e.count; remaining-- > 0 && !Failed(job);) {
        job.bannerParameters.copyCounter += 1;
        // the first page hands its settings to the module again
        replay.currentSettingsName[0] = '\0';
        replay.cursor = replay.viewStart;
        Step step = ReplayUpTo(job, replay, repeatEntry, remaining);
        if (step != Step::Next)
            return step;
    }
    replay.cursor = closing + 1;
    return Step::Next;
}

Step SettingsEntry(JobContext &job, ReplayCursor &replay) {
    IndexEntryView e;
    if (!ReadReplayEntry(replay, replay.cursor, e))
        return Step::Fail;
    if (job.outputSwitches.copies == 1 && replay.currentSettingsName[0] != '\0')
        DeleteSettingsFile(job, replay, replay.currentSettingsName);
    if (!SwitchSettings(job, &replay, e.name, SettingsChange::NewSession))
        return Step::Fail;
    replay.cursor += e.size;
    return Step::Next;
}

void EndOfJob(JobContext &job, OutputThread &thread) {
    thread.replay.cursor += 1;
    if (job.jobControlSession)
        CloseJobControlSession(job);
    DeleteSettingsFile(job, thread.replay, thread.replay.currentSettingsName);
    thread.endSeen = true;
}

Step DispatchEntry(JobContext &job, OutputThread &thread) {
    ReplayCursor &replay = thread.replay;
    switch (*replay.cursor) {
    case kEntryPage:
        return GroupStep(PrintGroup(job, replay, PageHeaders::Read, 1));
    case kEntryRepeat:
        return RepeatJob(job, replay);
    case kEntrySkipped: {
        IndexEntryView e;
        if (!ReadReplayEntry(replay, replay.cursor, e))
            return Step::Fail;
        replay.cursor += e.size;
        return Step::Next;
    }
    case kEntrySettings:
        return SettingsEntry(job, replay);
    case kEntryEndJob:
        EndOfJob(job, thread);
        return Step::Next;
    case kEntryEndGroup:
        replay.cursor += 1;
        return Step::Next;
    default:
        return Step::Fail;
    }
}

// The named pages of the entries from `from` up to the cursor. Those of a
// repetition's replay are not walked again: its entry is the only one there.
uint32_t PagesHandled(const ReplayCursor &replay, const uint8_t *from) {
    uint32_t pages = 0;
    IndexEntryView e;
    for (const uint8_t *at = from; at < replay.cursor && ReadReplayEntry(replay, at, e);
         at += e.size)
        if ((e.type == kEntryPage || e.type == kEntrySkipped) && e.nameLength != 0)
            ++pages;
    return pages;
}

// What a page start waiting for the printing goes by: the pages done with,
// then the offset that covers them; at each group end it is woken.
void PublishProgress(JobContext &job, uint32_t pages, uint32_t offset, uint8_t entry) {
    if (pages != 0)
        job.outputPages.fetch_add(pages, std::memory_order_relaxed);
    job.outputOffset.store(offset, std::memory_order_seq_cst);
    if (entry == kEntryEndGroup)
        WakePageStart(job);
}

// Dispatches every top-level entry up to the group limit.
Step Dispatch(JobContext &job, OutputThread &thread) {
    ReplayCursor &replay = thread.replay;
    while (replay.cursor <= replay.groupLimit && !thread.endSeen) {
        const uint8_t *entry = replay.cursor;
        Step step = DispatchEntry(job, thread);
        if (step != Step::Next)
            return step;
        thread.readOffset = static_cast<uint32_t>(replay.cursor - replay.viewStart);
        PublishProgress(job, PagesHandled(replay, entry), thread.readOffset, *entry);
        if (Failed(job))
            thread.endSeen = true;
    }
    return Step::Next;
}

// One look at the index: maps it afresh and prints what is complete.
Step PrintPublished(JobContext &job, OutputThread &thread) {
    const uint32_t published = job.indexLength.load(std::memory_order_acquire);
    if (thread.readOffset >= published)
        return Step::Next;
    SpoolView view(job.indexFile);
    if (!view)
        return Step::Fail;
    const uint32_t readable = std::min(published, view.size());
    if (thread.readOffset >= readable)
        return Step::Next;
    const uint8_t *limit = LastGroupEnd(view.data() + thread.readOffset, view.data() + readable);
    if (!limit)
        return Step::Next;
    ReplayCursor &replay = thread.replay;
    replay.viewStart = view.data();
    replay.groupLimit = limit;
    replay.cursor = view.data() + thread.readOffset;
    Step step = Dispatch(job, thread);
    // the view goes with this poll
    replay.cursor = replay.viewStart = replay.groupLimit = nullptr;
    return step;
}

// One poll. Groups that the spooler side completes while the poll prints are
// taken by the same poll, with a fresh mapping, rather than left waiting for
// the next one a sleep later.
Step Poll(JobContext &job, OutputThread &thread) {
    for (;;) {
        const uint32_t before = thread.readOffset;
        Step step = PrintPublished(job, thread);
        if (step != Step::Next || thread.endSeen || thread.readOffset == before)
            return step;
    }
}

// Until the spooler side publishes something to print or the failed bit, at
// most one poll interval. A job without its event, or whose wait fails, waits
// the whole interval.
void WaitForIndex(const JobContext &job) {
    if (job.outputWake &&
        plat::waitForEvent(job.outputWake, kOutputPollMilliseconds) != plat::kWaitFailed)
        return;
    plat::sleep(kOutputPollMilliseconds);
}

// After the poll that handled the end of the job the footer follows at once.
Step FollowIndex(JobContext &job, OutputThread &thread) {
    for (;;) {
        Step step = Poll(job, thread);
        if (step != Step::Next || Failed(job) || thread.endSeen)
            return step;
        WaitForIndex(job);
        if (Failed(job))
            return Step::Next;
    }
}

void WriteFooterAndClose(JobContext &job, const ReplayCursor &replay) {
    // each group counted with the copies its own settings gave the printer
    job.bannerParameters.totalPages = replay.printerPages;
    WriteJobBanner(job, BannerPart::Footer);
    // The footer and the end of job leave in the last flush: a printer that
    // refused them, or any bytes before them that nothing noticed, has lost
    // output, which a job still going reports as a failed output (one that
    // failed or was stopped has reported or ended already).
    if (DestroyOutputStream(job.outputStream) != kStreamOk && !Failed(job)) {
        ReportJobError(job, kErrorNotAvailable);
        job.jobFlags.set(kJobFailed);
    }
    job.outputStream = nullptr;
}

void NormalEnd(JobContext &job, const ReplayCursor &replay) {
    const bool aborted = Failed(job);
    WriteFooterAndClose(job, replay);
    // a job stopped from outside has had its form replay cancelled
    if (job.jobFlags.has(kFormReplay) && !aborted)
        FinishFormReplay(job);
}

void FailurePath(JobContext &job, const ReplayCursor &replay, bool report) {
    if (report)
        ReportJobError(job, kErrorNotAvailable);
    job.jobFlags.set(kJobFailed);
    if (job.jobControlSession)
        CloseJobControlSession(job);
    WriteFooterAndClose(job, replay);
}

} // namespace

void TakeOutputSwitches(JobContext &job) {
    job.outputSwitches.copies = job.copies;
    job.outputSwitches.systemCopies = job.jobFlags.has(kSystemCopies);
    job.outputSwitches.reverse = job.jobFlags.has(kReverseOrder);
}

int RunOutputThread(JobContext &job) {
    if (!IsOpen(job.indexFile) || Failed(job))
        return 1;
    if (!CreateJobStream(job))
        return 1;
    WriteJobBanner(job, BannerPart::Header);
    OutputThread thread;
    Step step = FollowIndex(job, thread);
    if (step == Step::Next)
        NormalEnd(job, thread.replay);
    else
        FailurePath(job, thread.replay, step == Step::Fail);
    thread.replay.retired.deleteAll(job);
    return 1;
}

namespace {

// After an exception the thread still gives back what it holds: the module's
// session and the stream, whose buffered bytes never reach the printer (the
// job has failed). Page files it had not deleted yet stay for the stale-file
// clean-up.
void ReleaseAfterException(JobContext &job) {
    FailJobAfterException(job);
    try {
        if (job.jobControlSession)
            CloseJobControlSession(job);
    } catch (...) {
    }
    job.jobControlSession = 0;
    try {
        DiscardOutputStream(job.outputStream);
    } catch (...) {
    }
    job.outputStream = nullptr;
}

} // namespace

uint32_t KV_STDCALL OutputThreadStart(void *argument) {
    if (!argument)
        return 1;
    JobContext &job = *static_cast<JobContext *>(argument);
    // An exception never ends the process from this thread: the job fails.
    try {
        DriverPathScope refusals(job);
        RunOutputThread(job);
    } catch (...) {
        ReleaseAfterException(job);
    }
    // Nothing more is printed: a page start waiting for it goes on.
    job.outputEnded.store(true, std::memory_order_seq_cst);
    WakePageStart(job);
    return 1;
}
