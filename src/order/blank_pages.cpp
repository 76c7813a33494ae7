#include "order/blank_pages.h"

#include "order/sheet_entries.h"
#include "records/doc_settings.h"
#include "records/index_entry.h"
#include "records/page_header.h"
#include "records/spool_name.h"
#include "spool/spool_file.h"

#include <cstring>

namespace {

enum class FlagsRead {
    Unopenable, // the file does not open: taken for content
    Failed,     // the path, the size or the read failed, or there are no flags
    Read,
};

// Copies an entry's name into a C string; 0 when it is not a bare spool
// file name, which could lead out of the job's temp directory.
int EntryName(const IndexEntryView &entry, char (&name)[plat::kMaxPath]) {
    if (!IsBareSpoolName(entry.name, entry.nameLength))
        return 0;
    std::memcpy(name, entry.name, entry.nameLength);
    name[entry.nameLength] = '\0';
    return 1;
}

// Reads the page flags, the last four bytes of a page file's data. A page
// file is outside input: one too short to hold a header and four bytes of
// data has no flags.
FlagsRead ReadPageFlags(const JobContext &job, const char *name, uint8_t (&flags)[4]) {
    char path[plat::kMaxPath];
    if (!JoinPath(path, job.tempDir, name))
        return FlagsRead::Failed;
    plat::Handle file = plat::createFile(path, plat::kGenericRead, plat::kShareNone, nullptr,
                                         plat::kOpenExisting, plat::kFileAttributeTemporary);
    if (file == plat::kInvalidHandle)
        return FlagsRead::Unopenable;
    std::memset(flags, 0, sizeof flags);
    FlagsRead result = FlagsRead::Failed;
    uint32_t high = 0;
    plat::setLastError(plat::kErrorSuccess);
    uint32_t size = plat::getFileSize(file, &high);
    bool sized = size != plat::kInvalidFileSize || plat::getLastError() == plat::kErrorSuccess;
    if (sized && (high != 0 || size >= kPageHeaderSize + kPageFlagsSize)) {
        uint32_t read = 0;
        if (plat::setFilePointer(file, -static_cast<int32_t>(kPageFlagsSize), plat::kFileEnd) !=
                plat::kInvalidSetFilePointer &&
            plat::readFile(file, flags, kPageFlagsSize, &read) && read == kPageFlagsSize)
            result = FlagsRead::Read;
    }
    plat::closeHandle(file);
    return result;
}

// Turns n entries off in place: type 6 over each type byte. A named page
// leaves the section's and the job's pages, a blank filler the section's
// blanks; no counter goes below 0.
void TurnOff(JobContext &job, const SheetBytes &bytes, const uint32_t *offsets, uint32_t n,
             int &turnedOff, SheetRewrite &rewrite) {
    auto lower = [](uint32_t &counter) {
        if (counter > 0)
            --counter;
    };
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t *type = bytes.at(offsets[i]);
        *type = kEntrySkipped;
        rewrite.turnedOff[rewrite.turnedOffCount++] = offsets[i];
        if (type[1] != 0) {
            lower(job.sectionPages);
            lower(job.jobPages);
        } else {
            lower(job.sectionBlanks);
        }
    }
    job.sectionSkipped += n;
    if (n > 0)
        turnedOff = 1;
}

} // namespace

void ExamineEntries(const JobContext &job, const SheetBytes &bytes, const uint32_t *offsets,
                    uint32_t n, uint16_t &verdict) {
    verdict = kVerdictNothingExamined;
    for (uint32_t i = 0; i < n; ++i) {
        IndexEntryView entry;
        if (!ReadIndexEntry(bytes.at(offsets[i]), bytes.endOf(offsets[i]), entry)) {
            verdict = kVerdictContent;
            return;
        }
        if (entry.nameLength == 0)
            continue;
        char name[plat::kMaxPath];
        uint8_t flags[4];
        FlagsRead read =
            EntryName(entry, name) ? ReadPageFlags(job, name, flags) : FlagsRead::Failed;
        // A page whose file cannot be opened now (another opener holds it for a
        // moment) may well have content: it is printed, never left out unseen.
        if (read != FlagsRead::Read || (flags[1] & (kPageFlagBlank >> 8)) == 0) {
            verdict = kVerdictContent;
            return;
        }
        verdict = kVerdictAllBlank;
    }
}

int SkipBlankPages(JobContext &job, HeldEntry *held, int &turnedOff, SheetRewrite &rewrite) {
    turnedOff = 0;
    if (job.jobFlags.has(kBooklet))
        return 1;
    PagesIndex index = SheetIndex(job);
    const bool withHeld = held && held->length > 0;
    if (!IsOpen(index.file) || (index.length == 0 && !withHeld))
        return 0;
    uint32_t pages = SheetSize(job);
    if (pages > kMaxSheetEntries)
        return 0;
    // an index with nothing in it yet has no view: the held entry is the sheet
    SpoolView view(index.length > 0 ? index.file : nullptr, plat::kPageReadwrite,
                   plat::kFileMapWrite);
    if (index.length > 0 && !view)
        return 0;
    const SheetBytes bytes{view.data(), view ? ViewedLength(view, index.length) : 0,
                           withHeld ? held : nullptr};
    uint32_t offsets[kMaxSheetEntries];
    if (!FindSheetEntries(bytes, pages, offsets))
        return 0;

    if (job.jobFlags.has(kDuplex) && pages >= 2) {
        // Front and back: a side with content always stays, a blank side
        // always goes, and a sheet with nothing to examine goes whole.
        uint32_t half = pages / 2;
        uint16_t front, back;
        ExamineEntries(job, bytes, offsets, half, front);
        ExamineEntries(job, bytes, offsets + half, half, back);
        bool frontOff = front == kVerdictAllBlank ||
                        (front == kVerdictNothingExamined && back == kVerdictNothingExamined);
        bool backOff = back == kVerdictAllBlank ||
                       (back == kVerdictNothingExamined && front != kVerdictContent);
        if (frontOff)
            TurnOff(job, bytes, offsets, half, turnedOff, rewrite);
        if (backOff)
            TurnOff(job, bytes, offsets + half, half, turnedOff, rewrite);
    } else {
        uint16_t verdict;
        ExamineEntries(job, bytes, offsets, pages, verdict);
        if (verdict == kVerdictAllBlank)
            TurnOff(job, bytes, offsets, pages, turnedOff, rewrite);
    }
    return 1;
}

uint16_t FirstPageMark(JobContext &job, const HeldEntry *held) {
    if (DocSettings(job.settingsInForce).formKind() == 1)
        return 0;
    plat::Handle file = job.indexFile;
    uint32_t length = job.indexLength.load(std::memory_order_acquire);
    // the held entry goes to the first index only outside reverse order
    const bool withHeld = held && held->length > 0 && !job.jobFlags.has(kReverseOrder);
    if (!IsOpen(file) || (length == 0 && !withHeld))
        return 0;
    char name[plat::kMaxPath] = {};
    {
        SpoolView view(length > 0 ? file : nullptr, plat::kPageReadonly, plat::kFileMapRead);
        if (length > 0 && !view)
            return 0;
        // The first page entry with a name: settings entries and blank
        // fillers may come before it.
        const uint8_t *at = view.data();
        const uint8_t *end = at + (view ? ViewedLength(view, length) : 0);
        IndexEntryView entry;
        bool found = false;
        while (!found && ReadIndexEntry(at, end, entry) && entry.known) {
            found = entry.type == kEntryPage && entry.nameLength > 0;
            at += entry.size;
        }
        if (!found && withHeld && at == end)
            found = ReadIndexEntry(held->bytes, held->bytes + held->length, entry) &&
                    entry.type == kEntryPage && entry.nameLength > 0;
        if (!found || !EntryName(entry, name))
            return 0;
    }
    uint8_t flags[4];
    if (ReadPageFlags(job, name, flags) != FlagsRead::Read)
        return 0;
    uint8_t second = flags[1];
    if ((second & (kPageFlagFirstPage1 >> 8)) && !(second & (kPageFlagFirstPage2 >> 8)))
        return kFirstPageMark;
    return 0;
}
