#include "config/error_report.h"
#include "output/group_state.h"
#include "records/open_handle.h"
#include "records/page_header.h"
#include "records/spool_name.h"
#include "spool/output_settings.h"

#include <cstddef>
#include <cstring>

namespace {

// The overlay fields, one run of bytes: the switch and the block behind it.
constexpr uint32_t kOverlayStart = offsetof(PageHeader, overlaySwitch);
constexpr uint32_t kOverlayBytes =
    offsetof(PageHeader, overlayBlock) + kOverlayBlockSize - offsetof(PageHeader, overlaySwitch);
static_assert(offsetof(PageHeader, overlayBlock) == kOverlayStart + sizeof(uint32_t));

// The switches of the settings a header names: those of the block in force
// when it is that one (its file may be gone already), else its record. False
// when it names no settings file that this job noted.
bool HeaderSettings(JobContext &job, const ReplayCursor &replay, const uint8_t *header,
                    OutputSettings &out) {
    char name[kSettingsNameSize] = {};
    const char *field =
        reinterpret_cast<const char *>(header + offsetof(PageHeader, settingsFileName));
    if (IsBareSpoolNameField(field, kSettingsNameSize))
        std::memcpy(name, field, std::strlen(field));
    if (name[0] != '\0' && std::strcmp(name, replay.currentSettingsName) == 0) {
        out = replay.blockSettings;
        return true;
    }
    return LookUpOutputSettings(job, name, out);
}

// The job's overlay goes onto every page, unless it belongs to the first page
// only and this page's header has it switched off.
void PatchOverlay(const JobContext &job, const OutputSettings &settings, uint8_t *header) {
    uint32_t overlaySwitch = 0;
    std::memcpy(&overlaySwitch, header + offsetof(PageHeader, overlaySwitch), sizeof overlaySwitch);
    if (settings.firstPageOnly && overlaySwitch == 0)
        return;
    std::memcpy(header + offsetof(PageHeader, overlaySwitch), &job.firstOverlaySwitch,
                sizeof job.firstOverlaySwitch);
    std::memcpy(header + offsetof(PageHeader, overlayBlock), job.firstOverlayBlock,
                kOverlayBlockSize);
}

// Writes the patched overlay fields over those of the file, when the patch
// changed them (the spooler side wrote the job's own values already, as a
// rule): the file then holds what a write through a mapping would leave.
bool WriteBackOverlay(plat::Handle file, const uint8_t *read, const uint8_t *patched) {
    if (std::memcmp(read + kOverlayStart, patched + kOverlayStart, kOverlayBytes) == 0)
        return true;
    uint32_t written = 0;
    return plat::setFilePointer(file, kOverlayStart, plat::kFileBegin) == kOverlayStart &&
           plat::writeFile(file, patched + kOverlayStart, kOverlayBytes, &written) &&
           written == kOverlayBytes;
}

// Opens the page file, reads its header and patches it, in the copy and in
// the file. Failed when the file cannot be opened, is shorter than its header
// or names settings without a record; Stop when the header cannot be read or
// written back (the mapping a header is read through on the platform this was
// made for: its failure stops the job, and so does this one). Nothing is
// reported here.
GroupResult PatchPageFile(JobContext &job, ReplayCursor &replay, const char *pagePath) {
    OwnedHandle file(plat::createFile(pagePath, plat::kGenericRead | plat::kGenericWrite,
                                      plat::kShareNone, nullptr, plat::kOpenExisting,
                                      plat::kFileAttributeTemporary));
    if (!file)
        return GroupResult::Failed;
    uint8_t header[kPageHeaderSize];
    uint32_t read = 0;
    if (!plat::readFile(file.get(), header, kPageHeaderSize, &read))
        return GroupResult::Stop;
    if (read != kPageHeaderSize)
        return GroupResult::Failed;
    if (!HeaderSettings(job, replay, header, replay.headerSettings))
        return GroupResult::Failed;
    std::memcpy(replay.headerCopy, header, kPageHeaderSize);
    PatchOverlay(job, replay.headerSettings, replay.headerCopy);
    if (!WriteBackOverlay(file.get(), header, replay.headerCopy))
        return GroupResult::Stop;
    return GroupResult::Done;
}

} // namespace

GroupResult ReadPageHeader(JobContext &job, ReplayCursor &replay, const char *pagePath) {
    const GroupResult result = PatchPageFile(job, replay, pagePath);
    // reported once the file is closed
    if (result == GroupResult::Stop)
        ReportJobError(job, kErrorNoMemory);
    return result;
}
