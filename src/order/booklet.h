// Booklet order. Every page entry of a booklet goes to the second index; the
// pages of a booklet, or of one signature, are imposed together: padded to a
// multiple of 4 and copied into the first index in sheet order, four entries
// and a group end per sheet, so that the folded stack reads in page order.
#pragma once

#include "records/job_context.h"

#include <cstdint>

// FindEntry's n that asks for the number of page entries.
constexpr uint32_t kCountEntries = 0xFFFFFFFFu;

// The page entries of the second index by number, found in one pass over
// the entries not imposed yet, so that an imposition is linear in its pages.
// Entries up to job.imposedEntries have been copied into the first index by
// an earlier imposition and are not handed out again.
class BookletEntries {
public:
    // view and length: the second index behind its signature, as counted.
    BookletEntries(JobContext &job, const uint8_t *view, uint32_t length);
    ~BookletEntries();
    BookletEntries(const BookletEntries &) = delete;
    BookletEntries &operator=(const BookletEntries &) = delete;

    // Whether the table could be built (its memory obtained).
    explicit operator bool() const { return ready_; }
    // Page entries of the whole second index.
    uint32_t count() const { return imposed_ + newCount_; }
    // Entry n (from 1): its type byte and its length up to its NUL inclusive.
    // 0 when n is not an entry that is still to be imposed.
    int find(uint32_t n, const uint8_t *&entry, uint32_t &length) const;

private:
    const uint8_t *view_;
    uint32_t length_;
    uint32_t imposed_;
    uint32_t newCount_ = 0;
    uint32_t *offsets_ = nullptr;
    bool ready_ = false;
};

// Pads and imposes the entries of the current section that are not imposed
// yet: its pages and its leading blank half sheet, in signatures of
// pagesPerSheet sheets when the size is explicit, else as one signature.
// Returns 0 when the second index is not open or empty, a group end fails,
// the index cannot be mapped, an entry cannot be found or copied; else 1.
int ImposeBooklet(JobContext &job);

// Writes the `sheets` sheets of one signature, entries s + 1 to N, middle
// sheet first: into the first index, or for a reverse-order job into the
// second, which the document end turns. Returns 0 at the first entry that
// is not found or append that fails, and when N - s is not four entries per
// sheet.
int ImposeSignature(JobContext &job, const BookletEntries &entries, uint32_t N, uint32_t s,
                    uint32_t sheets);

// Finds the n-th page entry (from 1) of the second index within its byte
// counter: its address and its length from the type byte to the NUL. n = 0
// does nothing and returns 0; when there is no n-th entry, n becomes the
// number of page entries, the outputs stay as they were, and 0 is returned.
int FindEntry(JobContext &job, const uint8_t *view, uint32_t &n, const uint8_t *&entryOut,
              uint32_t &lengthOut);
