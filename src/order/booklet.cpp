#include "order/booklet.h"

#include "config/error_report.h"
#include "order/sheet_entries.h"
#include "records/index_entry.h"
#include "spool/page_index.h"
#include "spool/spool_file.h"

#include <cstring>

namespace {

// Calls visit(offset, entry) for every page entry (type 1) from offset
// `from` up to length, until visit returns false. A cut entry or a byte
// outside the grammar ends the walk: nothing behind it is an entry.
template <class Visit>
void WalkPageEntries(const uint8_t *view, uint32_t from, uint32_t length, Visit visit) {
    const uint8_t *end = view + length;
    uint32_t position = from;
    IndexEntryView entry;
    while (position < length && ReadIndexEntry(view + position, end, entry) && entry.known) {
        if (entry.type == kEntryPage && !visit(position, entry))
            return;
        position += entry.size;
    }
}

// Entry numbers of one sheet in the order they go onto it: b = 2j for sheet
// j, the pairs s + b + 1, s + b + 2 from the front of the signature and
// N - b - 1, N - b from its back.
void SheetOrder(const JobContext &job, uint32_t N, uint32_t s, uint32_t b, uint32_t (&order)[4]) {
    const uint32_t front1 = s + b + 1, front2 = s + b + 2;
    const uint32_t back1 = N - b - 1, back2 = N - b;
    const bool variant = job.bookletVariant != 0;
    const bool exchange = job.jobFlags2.has(kSheetHalvesExchanged);
    if (!variant && !exchange)
        order[0] = back1, order[1] = front2, order[2] = front1, order[3] = back2;
    else if (!variant)
        order[0] = front1, order[1] = back2, order[2] = back1, order[3] = front2;
    else if (!exchange)
        order[0] = front2, order[1] = back1, order[2] = back2, order[3] = front1;
    else
        order[0] = back2, order[1] = front1, order[2] = front2, order[3] = back1;
}

} // namespace

BookletEntries::BookletEntries(JobContext &job, const uint8_t *view, uint32_t length)
    : view_(view), length_(length), imposed_(job.imposedEntries) {
    uint32_t from = job.imposedLength;
    if (from > length) {
        // Not the index the counters were kept for: start from its beginning.
        from = 0;
        imposed_ = 0;
    }
    WalkPageEntries(view, from, length, [&](uint32_t, const IndexEntryView &) {
        ++newCount_;
        return true;
    });
    if (newCount_ > 0) {
        offsets_ = static_cast<uint32_t *>(plat::globalAlloc(sizeof(uint32_t) * newCount_));
        if (offsets_ == nullptr)
            return;
        uint32_t i = 0;
        WalkPageEntries(view, from, length, [&](uint32_t offset, const IndexEntryView &) {
            offsets_[i++] = offset;
            return i < newCount_;
        });
    }
    ready_ = true;
}

BookletEntries::~BookletEntries() {
    if (offsets_ != nullptr)
        plat::globalFree(offsets_);
}

int BookletEntries::find(uint32_t n, const uint8_t *&entry, uint32_t &length) const {
    if (!ready_ || n <= imposed_ || n - imposed_ > newCount_)
        return 0;
    const uint8_t *at = view_ + offsets_[n - imposed_ - 1];
    IndexEntryView e;
    if (!ReadIndexEntry(at, view_ + length_, e))
        return 0;
    entry = at;
    length = e.size;
    return 1;
}

int FindEntry(JobContext &job, const uint8_t *view, uint32_t &n, const uint8_t *&entryOut,
              uint32_t &lengthOut) {
    if (n == 0 || view == nullptr)
        return 0;
    const uint32_t wanted = n;
    uint32_t number = 0;
    int found = 0;
    WalkPageEntries(view, 0, job.index2Length.load(std::memory_order_acquire),
                    [&](uint32_t offset, const IndexEntryView &entry) {
                        if (++number != wanted)
                            return true;
                        entryOut = view + offset;
                        lengthOut = entry.size;
                        found = 1;
                        return false;
                    });
    if (!found)
        n = number;
    return found;
}

// Forward jobs impose straight into the first index. Reverse jobs impose
// into the second, behind the section's own entries: the turn at the end of
// the document then brings the job's sheets, these among them, last first.
uint32_t ImposeTarget(const JobContext &job) {
    return job.jobFlags.has(kReverseOrder) ? kTargetSecond : kTargetFirst;
}

int ImposeSignature(JobContext &job, const BookletEntries &entries, uint32_t N, uint32_t s,
                    uint32_t sheets) {
    if (N < s || static_cast<uint64_t>(N - s) != 4ull * sheets) {
        ReportJobError(job, kErrorNotAvailable);
        return 0;
    }
    const uint32_t target = ImposeTarget(job);
    // Middle sheet first, out to the outer sheet. Each sheet goes in with
    // one append, so that a failed one leaves no part of it behind.
    for (uint32_t j = sheets; j-- > 0;) {
        uint32_t order[4];
        SheetOrder(job, N, s, 2 * j, order);
        uint8_t sheet[4 * (2 + plat::kMaxPath) + 1];
        uint32_t used = 0;
        for (uint32_t number : order) {
            const uint8_t *entry;
            uint32_t length;
            if (!entries.find(number, entry, length) || length > 2 + plat::kMaxPath) {
                // an entry imposed already or never written: its page would be lost
                ReportJobError(job, kErrorNotAvailable);
                return 0;
            }
            std::memcpy(sheet + used, entry, length);
            used += length;
        }
        sheet[used++] = kEntryEndGroup;
        if (!AppendIndex(job, sheet, used, target))
            return 0;
    }
    return 1;
}

int ImposeBooklet(JobContext &job) {
    if (!IsOpen(job.index2File) || job.index2Length.load(std::memory_order_acquire) == 0)
        return 0;
    const bool reverse = job.jobFlags.has(kReverseOrder);
    const uint32_t sheets = SheetSize(job);
    const uint32_t S = 4 * sheets; // signature size in entries

    // The section's entries: its pages and its leading blank half sheet.
    // Padded with blanks to a multiple of 4, then a group end. A reverse
    // job closes the section's entries with a group end in any case: the
    // turn leaves that group out.
    uint32_t a = job.sectionPages + job.sectionBlanks;
    if (a == 0)
        return 1;
    static const uint8_t kGroupEnd = kEntryEndGroup;
    const uint32_t pad = (4 - a % 4) % 4;
    if (pad != 0)
        AppendBlankPages(job, pad, kTargetSecond);
    if ((pad != 0 || reverse) && !AppendIndex(job, &kGroupEnd, 1, kTargetSecond))
        return 0;
    a += pad;

    SpoolView view(job.index2File, plat::kPageReadonly, plat::kFileMapRead);
    if (!view) {
        ReportJobError(job, kErrorNotAvailable);
        return 0;
    }
    const uint32_t length = ViewedLength(view, job.index2Length.load(std::memory_order_acquire));
    BookletEntries entries(job, view.data(), length);
    if (!entries) {
        ReportJobError(job, kErrorNoMemory);
        return 0;
    }
    const uint32_t c = entries.count();
    if (c < a) {
        // the counters claim entries the index does not hold
        ReportJobError(job, kErrorNotAvailable);
        return 0;
    }
    const uint32_t before = c - a;
    // Full signatures of an explicit size are imposed as they complete.
    const uint32_t first = job.imposedEntries > before ? job.imposedEntries : before;
    if (first >= c)
        return 1;
    uint32_t from = first;
    int imposed = 1;
    if (job.jobFlags.has(kExplicitSignature))
        for (; imposed && c - from >= S; from += S)
            imposed = ImposeSignature(job, entries, from + S, from, sheets);
    // The rest: the partial last signature, or the whole section.
    if (imposed && c > from)
        imposed = ImposeSignature(job, entries, c, from, (c - from) / 4);
    if (!imposed)
        return 0;
    if (reverse) {
        // the imposed copies stand in the second index too: they are not
        // pages of a later section
        if (!job.bookletRunEnds.push(length)) {
            ReportJobError(job, kErrorNoMemory);
            return 0;
        }
        job.imposedEntries = c + (c - first);
        job.imposedLength = job.index2Length.load(std::memory_order_acquire);
    } else {
        job.imposedEntries = c;
        job.imposedLength = length;
    }
    return 1;
}
