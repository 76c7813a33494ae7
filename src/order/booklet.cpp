#include "order/booklet.h"

#include "config/error_report.h"
#include "order/sheet_entries.h"
#include "records/index_entry.h"
#include "spool/page_index.h"
#include "spool/spool_file.h"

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

int ImposeSignature(JobContext &job, const BookletEntries &entries, uint32_t N, uint32_t s) {
    const uint32_t sheets = job.pagesPerSheet.load(std::memory_order_relaxed);
    if (N < s || static_cast<uint64_t>(N - s) != 4ull * sheets)
        return 0;
    const bool reverse = job.jobFlags.has(kReverseOrder);
    static const uint8_t kGroupEnd = kEntryEndGroup;
    for (uint32_t i = 0; i < sheets; ++i) {
        // Middle sheet first, out to the outer sheet; in reverse the other way.
        const uint32_t j = reverse ? i : sheets - 1 - i;
        uint32_t order[4];
        SheetOrder(job, N, s, 2 * j, order);
        for (uint32_t number : order) {
            const uint8_t *entry;
            uint32_t length;
            if (!entries.find(number, entry, length) ||
                !AppendIndex(job, entry, length, kTargetFirst))
                return 0;
        }
        if (!AppendIndex(job, &kGroupEnd, 1, kTargetFirst))
            return 0;
    }
    return 1;
}

int ImposeBooklet(JobContext &job) {
    if (!IsOpen(job.index2File) || job.index2Length.load(std::memory_order_acquire) == 0)
        return 0;
    const bool explicitSize = job.jobFlags.has(kExplicitSignature);
    const bool reverse = job.jobFlags.has(kReverseOrder);
    const uint32_t sheets = SheetSize(job);
    const uint32_t S = 4 * sheets; // signature size in pages
    const uint32_t sectionPages = job.sectionPages;

    // Padding: blank entries up to a multiple of 4, then a group end.
    uint32_t a = sectionPages;
    uint32_t pad = 0;
    if (a % 4 != 0) {
        static const uint8_t kGroupEnd = kEntryEndGroup;
        pad = 4 - a % 4;
        if (!AppendBlankPages(job, pad, kTargetSecond) ||
            !AppendIndex(job, &kGroupEnd, 1, kTargetSecond))
            return 0;
        a += pad;
    }
    if (a == 0)
        return 1;

    SpoolView view(job.index2File, plat::kPageReadwrite, plat::kFileMapWrite);
    if (!view)
        return 0;
    const uint32_t length = ViewedLength(view, job.index2Length.load(std::memory_order_acquire));
    BookletEntries entries(job, view.data(), length);
    if (!entries) {
        ReportJobError(job, kErrorNoMemory);
        return 0;
    }
    const uint32_t c = entries.count();
    if (c == job.imposedEntries)
        return 1; // nothing new: the signatures were imposed as they completed
    const uint32_t before = c > a ? c - a : 0;

    int imposed;
    if (!explicitSize || sectionPages < S) {
        // One signature of the whole section.
        job.pagesPerSheet = a / 4;
        imposed = ImposeSignature(job, entries, c, before);
    } else if (!reverse && sectionPages % S == 0) {
        // The signature that the last page completed.
        job.pagesPerSheet = sheets;
        imposed = ImposeSignature(job, entries, c, before + a - S);
    } else if (!reverse) {
        // The full signatures were imposed as they completed; the partial
        // last one is left.
        job.pagesPerSheet = (sectionPages % S + pad) / 4;
        imposed = ImposeSignature(job, entries, c, before + a - 4 * job.pagesPerSheet);
    } else {
        // Last signature first: the partial one, then the full ones down to
        // the first.
        uint32_t g = before + a;
        imposed = 1;
        if (sectionPages % S != 0) {
            job.pagesPerSheet = (sectionPages % S + pad) / 4;
            const uint32_t partial = 4 * job.pagesPerSheet;
            imposed = ImposeSignature(job, entries, c, g - partial);
            job.pagesPerSheet = sheets;
            g -= partial;
        }
        while (imposed && g > before) {
            const uint32_t next = g - before >= S ? g - S : before;
            imposed = ImposeSignature(job, entries, g, next);
            g = next;
        }
    }
    if (!imposed)
        return 0;
    job.imposedEntries = c;
    job.imposedLength = length;
    return 1;
}
