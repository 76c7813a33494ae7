// Appends to the page indexes and their byte counters.
#include "spool/page_index.h"

#include "config/error_report.h"
#include "records/index_entry.h"
#include "records/output_wake.h"
#include "records/page_header.h"

#include <atomic>
#include <cstdint>

namespace {

struct IndexTarget {
    plat::Handle file = nullptr;
    std::atomic<uint32_t> *length = nullptr;
};

bool SelectIndex(JobContext &job, uint32_t target, IndexTarget &index) {
    if (target == kTargetByOrder)
        target = job.jobFlags.has(kReverseOrder | kBooklet) ? kTargetSecond : kTargetFirst;
    if (target == kTargetFirst) {
        index = {job.indexFile, &job.indexLength};
        return true;
    }
    if (target == kTargetSecond) {
        index = {job.index2File, &job.index2Length};
        return true;
    }
    return false;
}

} // namespace

int AppendIndex(JobContext &job, const void *bytes, uint32_t length, uint32_t target) {
    IndexTarget index;
    if (!SelectIndex(job, target, index) || !IsOpen(index.file)) {
        ReportJobError(job, kErrorTempFile);
        return 0;
    }
    // only this thread changes the counter; the output thread reads it
    const uint32_t before = index.length->load(std::memory_order_relaxed);
    if (before > UINT32_MAX - kSpoolSignatureSize ||
        length > UINT32_MAX - kSpoolSignatureSize - before) {
        ReportJobError(job, kErrorTempFile);
        return 0;
    }
    uint32_t written = 0;
    if (!plat::writeFile(index.file, bytes, length, &written) || written != length) {
        // A short write would leave part of an entry behind the counter:
        // the next append starts where this one did, over those bytes.
        if (written != 0 && before <= static_cast<uint32_t>(INT32_MAX) - kSpoolSignatureSize)
            plat::setFilePointer(index.file, static_cast<int32_t>(kSpoolSignatureSize + before),
                                 plat::kFileBegin);
        ReportJobError(job, kErrorTempFile);
        return 0;
    }
    // the bytes are in the file before a reader may count them
    index.length->store(before + written, std::memory_order_release);
    // the writers close every append that holds a group end or the end of
    // the job with it: the thread is woken for what it can print
    const uint8_t last = length ? static_cast<const uint8_t *>(bytes)[length - 1] : 0;
    if (index.length == &job.indexLength && (last == kEntryEndGroup || last == kEntryEndJob))
        WakeOutputThread(job);
    return 1;
}

int AppendBlankPages(JobContext &job, uint32_t n, uint32_t target) {
    static constexpr uint8_t kType = kEntryPage;
    static constexpr uint8_t kNoName = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!AppendIndex(job, &kType, 1, target) || !AppendIndex(job, &kNoName, 1, target))
            return 0;
        job.sectionBlanks += 1;
    }
    return 1;
}

int AppendJobCopies(JobContext &job, uint32_t target) {
    // Callers append this only for more than one copy; a count that could
    // not be meant (copies of 0 or below) repeats nothing rather than
    // four billion times.
    const int32_t copies = job.outputSwitches.copies;
    const uint32_t repeats = copies > 1 ? static_cast<uint32_t>(copies) - 1 : 0;
    // The count may hold 0xFF or 0xFE bytes: the whole group goes in one
    // append, so a reader scanning for group ends sees it complete or not at all.
    const uint8_t group[kRepeatEntrySize + 1] = {kEntryRepeat,
                                                 static_cast<uint8_t>(repeats),
                                                 static_cast<uint8_t>(repeats >> 8),
                                                 static_cast<uint8_t>(repeats >> 16),
                                                 static_cast<uint8_t>(repeats >> 24),
                                                 kEntryEndGroup};
    return AppendIndex(job, group, sizeof group, target);
}
