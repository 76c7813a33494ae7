#include "order/reverse_order.h"

#include "config/error_report.h"
#include "records/index_entry.h"
#include "spool/page_index.h"
#include "spool/spool_file.h"

#include <algorithm>

// A group runs from the byte after the group end before it (or the start of
// the data) up to and including its own end.
int TurnSecondIndex(JobContext &job) {
    const uint32_t counted = job.index2Length.load(std::memory_order_acquire);
    if (!IsOpen(job.index2File) || counted == 0)
        return 1;
    SpoolView view(job.index2File);
    if (!view) {
        // every page of the job is behind it: the document end fails
        ReportJobError(job, kErrorNotAvailable);
        return 0;
    }
    const uint8_t *data = view.data();
    uint32_t end = std::min(counted, view.size());
    uint32_t run = job.bookletRunEnds.count();
    while (end > 0) {
        uint32_t start = end - 1;
        while (start > 0 && data[start - 1] != kEntryEndGroup)
            --start;
        while (run > 0 && job.bookletRunEnds[run - 1] > end)
            --run;
        const bool bookletEntries = run > 0 && job.bookletRunEnds[run - 1] == end;
        if (!bookletEntries && !AppendIndex(job, data + start, end - start, kTargetFirst))
            return 0;
        end = start;
    }
    return 1;
}
