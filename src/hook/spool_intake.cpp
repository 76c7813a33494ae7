// Everything the driver's rendering side writes into the job arrives here:
// settings records between pages, page data inside pages, and the marker
// that switches a job into direct mode.
#include "hook/spool_intake.h"
#include "config/driver_root.h"
#include "config/error_report.h"
#include "diagnostic_modes.h"
#include "hook/hook_barrier.h"
#include "hook/open_page.h"
#include "hook/settings_compare.h"
#include "hook/settings_interpretation.h"
#include "job_handle.h"
#include "kvspool/hooks.h"
#include "order/booklet.h"
#include "order/sheet.h"
#include "order/sheet_entries.h"
#include "output/job_control.h"
#include "records/byte_view.h"
#include "records/doc_settings.h"
#include "records/output_wake.h"
#include "records/page_header.h"
#include "records/settings_lock.h"
#include "records/text.h"
#include "spool/output_settings.h"
#include "spool/spool_file.h"
#include "stream/output_stream.h"

#include <cstring>

namespace {

// Record types of the driver's spool records.
constexpr uint8_t kRecordDocumentSettings = 17;
constexpr uint8_t kRecordPageSettings = 18;
constexpr uint8_t kRecordDirectMarker = 23;

// A settings record: type, a byte not read, the 16-bit tail length, the
// settings block, then the tail.
constexpr uint32_t kSettingsRecordHead = 4;
constexpr uint32_t kSettingsRecordSize = kSettingsRecordHead + kDocSettingsSize; // 1316

// The direct-mode marker: type, three bytes not read, the count of direct
// bytes that follow, then "KORVA" and its NUL within eight bytes.
constexpr uint32_t kMarkerSize = 16;
constexpr uint32_t kMarkerCountEnd = 8; // the count is read from these bytes
constexpr uint32_t kMarkerTextOffset = 8;
inline constexpr char kMarkerText[] = "KORVA";

// The bytes a marker announces, as the signed count the job keeps.
int32_t MarkerCount(const uint8_t *record) {
    const uint32_t count = LittleEndian32(record + 4);
    return count > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(count);
}

bool IsValidMarker(const uint8_t *record, uint32_t count) {
    return count == kMarkerSize && record[0] == kRecordDirectMarker &&
           std::memcmp(record + kMarkerTextOffset, kMarkerText, sizeof kMarkerText) == 0;
}

// The bytes a settings record takes: its fixed part and its tail, rounded
// up to a multiple of 4 on 16 bits (so a tail length of 0xFFFD to 0xFFFF
// rounds to 0). 0 when the record is shorter than its fixed part or claims
// more bytes than were written, which refuses it.
uint32_t SettingsRecordLength(const uint8_t *record, uint32_t count) {
    if (count < kSettingsRecordSize)
        return 0;
    const uint16_t tail = LittleEndian16(record + 2);
    const uint16_t padded = static_cast<uint16_t>((tail + 3u) & 0xFFFCu);
    const uint32_t length = kSettingsRecordSize + padded;
    return length <= count ? length : 0;
}

void DeleteSettingsFile(JobContext &job) {
    if (job.settingsFilePath[0] == '\0')
        return;
    char name[plat::kMaxPath];
    BareFileName(name, job.settingsFilePath);
    // no page started from here on names a file that is gone
    auto &header = *reinterpret_cast<PageHeader *>(job.pageHeaderTemplate);
    if (std::strncmp(header.settingsFileName, name, sizeof header.settingsFileName) == 0)
        std::memset(header.settingsFileName, 0, sizeof header.settingsFileName);
    ForgetOutputSettings(job, name);
    DeleteSpoolFile(job, job.settingsFilePath);
    job.settingsFilePath[0] = '\0';
    job.settingsFileNamed = 0;
}

// The settings file in force goes to the output side only through the page
// headers that name it; one that no page has named is nobody else's to
// remove once newer settings take over.
void RetireUnnamedSettingsFile(JobContext &job) {
    if (!job.settingsFileNamed)
        DeleteSettingsFile(job);
}

// A settings file holding the block in force, named in the page-header
// template.
int WriteSettingsFile(JobContext &job) {
    RetireUnnamedSettingsFile(job);
    plat::Handle file = CreateSpoolFile(job, job.settingsFilePath, kSpoolFilePrefix,
                                        plat::kGenericWrite, SpoolSignature::With);
    if (file == plat::kInvalidHandle) {
        job.settingsFilePath[0] = '\0';
        return 0;
    }
    job.settingsFileNamed = 0;
    uint32_t written = 0;
    const bool stored = plat::writeFile(file, job.settingsInForce, kDocSettingsSize, &written) &&
                        written == kDocSettingsSize;
    plat::closeHandle(file);
    char name[plat::kMaxPath];
    BareFileName(name, job.settingsFilePath);
    auto &header = *reinterpret_cast<PageHeader *>(job.pageHeaderTemplate);
    char field[sizeof header.settingsFileName] = {};
    if (!stored || !CopyText(field, sizeof field, name)) {
        DeleteSettingsFile(job);
        ReportJobError(job, kErrorTempFile);
        return 0;
    }
    // The output side prints the pages that name this file with these
    // switches: the record comes first, and without it no page may name the
    // file, so the job fails.
    if (!NoteOutputSettings(job, name)) {
        DeleteSettingsFile(job);
        ReportJobError(job, kErrorNoMemory);
        MarkJobFailed(job);
        return 0;
    }
    std::memcpy(header.settingsFileName, field, sizeof field);
    return 1;
}

// Document-level switches that only a document-level record sets. The order
// of the job's pages is fixed once the first page is listed: its entries
// already stand in the index that order chose.
void TakeDocumentSwitches(JobContext &job, const DocSettings &settings) {
    job.copies = settings.copyCount();
    const uint8_t layout = settings.layoutByte();
    if (job.listedPages == 0)
        job.jobFlags.assign(kReverseOrder, layout & DocSettings::kLayoutByteReverseOrder);
    job.jobFlags.assign(kPageOverlay, layout & DocSettings::kLayoutBytePageOverlay);
    job.jobFlags.assign(kFirstPageOnly, layout & DocSettings::kLayoutByteFirstPageOnly);
}

} // namespace

int TakeSettings(JobContext &job, const uint8_t *record, SettingsLevel level) {
    // A new section begins, unless the change only turned the page.
    if (!job.jobFlags.has(kOrientationOnlyChange)) {
        if (job.sectionPages != 0)
            job.completedSheets += (job.sectionPages + job.sectionBlanks) / SheetSize(job);
        job.sectionPages = 0;
        job.sectionBlanks = 0;
        job.sectionSkipped = 0;
        job.sectionListed = 0;
        job.sectionNumber += 1;
    }
    // The record's block becomes the one in force.
    {
        LockScope lock(job.settingsLock);
        std::memcpy(job.settingsInForce, record + kSettingsRecordHead, kDocSettingsSize);
    }
    const DocSettings settings(job.settingsInForce);
    // The ini path names every library and program of the job: one outside
    // the printer-driver directory fails the job here, before the ini file
    // is read; what is resolved from it later fails as a missing path.
    DriverPathScope refusals(job);
    const char *iniPath = settings.driverIniPath();
    if (iniPath && iniPath[0] != '\0' && !InsideDriverDirectory(iniPath))
        RefuseDriverPath(iniPath);
    // A document-level record sets the document switches too.
    if (level == kSettingsDocument)
        TakeDocumentSwitches(job, settings);
    // The page-header template carries the block's option values, twice.
    auto &header = *reinterpret_cast<PageHeader *>(job.pageHeaderTemplate);
    const uint16_t values[3] = {settings.optionMode(), settings.optionValueA(),
                                settings.optionValueB()};
    for (uint32_t i = 0; i < 6; ++i)
        header.settingsValues[i] = values[i % 3];
    // The block is interpreted for the job (its result is not looked at: a
    // failure that matters has marked the job failed).
    InterpretSettings(job, record, level);
    if (job.jobFlags.has(kBooklet))
        job.jobFlags2.set(kBookletTaken);
    // The template carries the block's overlay to the pages that follow.
    std::memcpy(header.overlayBlock, settings.overlayBlock(), kOverlayBlockSize);
    // The block goes into a settings file of its own, named in the
    // template, whose switches the output side notes.
    return WriteSettingsFile(job);
}

namespace {

// Settings that end the section: the sheet in progress is completed, once
// between the same two pages.
int EndSection(JobContext &job) {
    job.jobFlags2.set(kSettingsChanged);
    if (job.jobFlags.has(kChangeHandled))
        return 1;
    return job.jobFlags.has(kBooklet) ? ImposeBooklet(job) : FillSheet(job);
}

// A settings record between two pages of the job.
int TakeChangedSettings(JobContext &job, const uint8_t *record, SettingsLevel level) {
    if (level == kSettingsDocument) {
        // document settings always begin a new section
        job.jobFlags.clear(kOrientationOnlyChange);
    } else if (CompareSettings(job, record + kSettingsRecordHead) == kSettingsSame) {
        return 1;
    }
    if (!job.jobFlags.has(kOrientationOnlyChange) && !EndSection(job))
        return 0;
    // a second change between the same two pages replaces the first one's file
    if (job.jobFlags.has(kChangeHandled))
        DeleteSettingsFile(job);
    if (!TakeSettings(job, record, level))
        return 0;
    // A change merged as a turn of the page has completed no sheet: a real
    // change after it between the same two pages still completes one.
    if (!job.jobFlags.has(kOrientationOnlyChange))
        job.jobFlags.set(kChangeHandled);
    return 1;
}

// Settings records outside pages. 0 refuses the record, with nothing
// reported unless taking it in failed.
int TakeSettingsRecord(JobContext &job, const uint8_t *record, uint32_t count, uint32_t &written) {
    const uint32_t length = SettingsRecordLength(record, count);
    if (length == 0)
        return 0;
    if (record[0] == kRecordDocumentSettings) {
        const int taken = job.listedPages == 0
                              ? TakeSettings(job, record, kSettingsDocument)
                              : TakeChangedSettings(job, record, kSettingsDocument);
        if (!taken)
            return 0;
        LockScope lock(job.settingsLock);
        std::memcpy(job.documentSettings, record + kSettingsRecordHead, kDocSettingsSize);
    } else if (job.listedPages == 0) {
        // no page has ended yet: these settings replace the job's
        DeleteSettingsFile(job);
        const SettingsLevel level =
            job.jobFlags.has(kFormReplay) ? kSettingsPage : kSettingsDocument;
        if (!TakeSettings(job, record, level))
            return 0;
    } else if (!TakeChangedSettings(job, record, kSettingsPage)) {
        return 0;
    }
    written = length;
    return 1;
}

// From the marker on, page data goes straight to a stream of the spooler
// side; the job makes no more page files.
int SwitchToDirectMode(JobContext &job, const uint8_t *record, uint32_t &written) {
    job.jobFlags.clear(kSystemCopies | kReverseOrder);
    job.jobFlags.set(kDirectMode);
    job.copies = 1;
    job.pagesPerSheet = 1;
    if (!LoadJobControlModule(job)) {
        ReportJobError(job, kErrorNotAvailable);
        return 0;
    }
    OutputStreamParams params{};
    params.kindBits = KV_STREAM_KIND_PRINTER;
    params.outputHandle = job.printerHandle;
    params.jobLock = job.jobLock;
    const int32_t status = CreateOutputStream(&params, &job.outputStream);
    if (static_cast<int16_t>(status) <= 0) {
        job.outputStream = nullptr;
        ReportJobError(job, kErrorNotAvailable);
        return 0;
    }
    CloseAndClear(job.pageFile);
    if (job.pageFileName[0] != '\0') {
        DeleteSpoolFile(job, job.pageFileName);
        job.pageFileName[0] = '\0';
    }
    DeleteSettingsFile(job);
    job.directBytesLeft = MarkerCount(record);
    written = kMarkerSize;
    return 1;
}

// Inside a page of a direct-mode job: the bytes each marker announces go to
// the stream; anything else is dropped.
int WriteDirect(JobContext &job, const uint8_t *bytes, uint32_t count, uint32_t &written) {
    if (job.directBytesLeft > 0) {
        if (!WriteStream(job.outputStream, bytes, count)) {
            ReportJobError(job, kErrorNotAvailable);
            return 0;
        }
        const int64_t left = static_cast<int64_t>(job.directBytesLeft) - count;
        job.directBytesLeft = left < INT32_MIN ? INT32_MIN : static_cast<int32_t>(left);
        written = count;
        return 1;
    }
    // a record too short to hold its count is dropped like other data
    if (count >= kMarkerCountEnd && bytes[0] == kRecordDirectMarker) {
        job.directBytesLeft = MarkerCount(bytes);
        written = count < kMarkerSize ? count : kMarkerSize;
        return 1;
    }
    written = count;
    return 1;
}

int WritePageData(JobContext &job, const uint8_t *bytes, uint32_t count, uint32_t &written) {
    // Two streams never write to one printer: once the output thread runs,
    // a marker is page data like any other.
    if (IsValidMarker(bytes, count) && !job.outputThread)
        return SwitchToDirectMode(job, bytes, written);
    if (!IsOpen(job.pageFile)) {
        plat::setLastError(plat::kErrorInvalidHandle);
        return 0;
    }
    if (plat::writeFile(job.pageFile, bytes, count, &written))
        return 1;
    // A page short of some of its data would print as if whole: it goes,
    // reported, and its end finds no page file.
    const uint32_t error = plat::getLastError();
    ReportJobError(job, kErrorTempFile);
    AbandonPage(job);
    PageNotKept(job);
    plat::setLastError(error);
    return 0;
}

} // namespace

static int WritePrinter(KvHandle handle, void *buffer, uint32_t count, uint32_t *written) {
    JobContext *job = JobOf(handle);
    if (!job || !written || (!buffer && count > 0))
        return 0;
    *written = 0;
    if (job->jobFlags.has(kCaptureMode))
        return CaptureSpoolData(*job, buffer, count, *written);
    if (job->jobFlags.has(kJobFailed | kReplayPageTaken)) {
        *written = count;
        return 1;
    }
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    if (job->jobFlags.has(kPageOpen)) {
        if (job->jobFlags.has(kDirectMode))
            return WriteDirect(*job, bytes, count, *written);
        return WritePageData(*job, bytes, count, *written);
    }
    // Outside pages only settings records are taken; a write without a
    // record type is refused like an unknown record.
    if (count == 0 || (bytes[0] != kRecordDocumentSettings && bytes[0] != kRecordPageSettings))
        return 0;
    return TakeSettingsRecord(*job, bytes, count, *written);
}

// The exports, each behind the hook barrier.

extern "C" int KV_HOOK_CALL DrvSplWritePrinter(KvHandle handle, void *buffer, uint32_t count,
                                               uint32_t *written) {
    return HookBarrier(handle, 0, [&] { return WritePrinter(handle, buffer, count, written); });
}
