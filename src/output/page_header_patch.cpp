#include "config/error_report.h"
#include "output/group_state.h"
#include "records/open_handle.h"
#include "records/page_header.h"
#include "records/spool_name.h"
#include "spool/output_settings.h"

#include <cstddef>
#include <cstring>

namespace {

bool HoldsHeader(plat::Handle file) {
    uint32_t high = 0;
    plat::setLastError(plat::kErrorSuccess);
    uint32_t size = plat::getFileSize(file, &high);
    if (size == plat::kInvalidFileSize && plat::getLastError() != plat::kErrorSuccess)
        return false;
    return high != 0 || size >= kPageHeaderSize;
}

// The switches of the settings a header names: those of the block in force
// when it is that one (its file may be gone already), else its record.
OutputSettings HeaderSettings(JobContext &job, const ReplayCursor &replay, const uint8_t *header) {
    char name[kSettingsNameSize] = {};
    const char *field =
        reinterpret_cast<const char *>(header + offsetof(PageHeader, settingsFileName));
    if (IsBareSpoolNameField(field, kSettingsNameSize))
        std::memcpy(name, field, std::strlen(field));
    if (name[0] != '\0' && std::strcmp(name, replay.currentSettingsName) == 0)
        return replay.blockSettings;
    return LookUpOutputSettings(job, name);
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

// Opens the page file and patches its header through a mapping. Failed when
// the file cannot be opened or is shorter than its header, Stop when it
// cannot be mapped; nothing is reported here.
GroupResult PatchPageFile(JobContext &job, ReplayCursor &replay, const char *pagePath) {
    // the header is read through the mapping: nothing is read from the file itself
    OwnedHandle file(plat::createFile(pagePath, plat::kGenericRead | plat::kGenericWrite,
                                      plat::kShareNone, nullptr, plat::kOpenExisting,
                                      plat::kFileAttributeTemporary));
    // a mapping longer than the file would grow it
    if (!file || !HoldsHeader(file.get()))
        return GroupResult::Failed;
    OwnedHandle mapping(
        plat::ops().createFileMapping(file.get(), plat::kPageReadwrite, 0, kPageHeaderSize));
    MappedView view(mapping ? plat::ops().mapViewOfFile(mapping.get(),
                                                        plat::kFileMapRead | plat::kFileMapWrite, 0,
                                                        0, kPageHeaderSize)
                            : nullptr);
    if (!view)
        return GroupResult::Stop;
    replay.headerSettings = HeaderSettings(job, replay, view.get());
    PatchOverlay(job, replay.headerSettings, view.get());
    std::memcpy(replay.headerCopy, view.get(), kPageHeaderSize);
    return GroupResult::Done;
}

} // namespace

GroupResult ReadPageHeader(JobContext &job, ReplayCursor &replay, const char *pagePath) {
    const GroupResult result = PatchPageFile(job, replay, pagePath);
    // reported once the file and its mapping are closed
    if (result == GroupResult::Stop)
        ReportJobError(job, kErrorNoMemory);
    return result;
}
