#include "output/job_control.h"
#include "output/page_output.h"
#include "records/doc_settings.h"
#include "records/text.h"
#include "spool/output_settings.h"
#include "spool/spool_file.h"

#include <cstring>

namespace {

// Sheets of these jobs do not print in the order in which their settings
// were taken in.
bool PrintsOutOfOrder(const JobContext &job) {
    return job.outputSwitches.reverse || job.jobFlags2.has(kBookletTaken);
}

} // namespace

bool AtLastUse(const JobContext &job, uint32_t remaining) {
    return job.outputSwitches.copies == 1 || remaining == 0;
}

void PrepareModuleSettings(const JobContext &job, const OutputSettings &taken, uint8_t *settings) {
    // copies the system makes itself, and form replays, print once each
    if (job.outputSwitches.systemCopies || job.jobFlags.has(kFormReplay)) {
        // The count is stored low byte first, so the bytes 1 and 0 read as one copy.
        settings[DocSettings::kCopyCount] = 1;
        settings[DocSettings::kCopyCount + 1] = 0;
    }
    if ((taken.duplex && job.outputSwitches.reverse) || taken.booklet)
        settings[DocSettings::kExtraFlags] &=
            static_cast<uint8_t>(~DocSettings::kExtraBlankPageTest);
}

int ReadSettingsFile(JobContext &job, const char *name, uint8_t (&block)[kDocSettingsSize]) {
    char path[plat::kMaxPath];
    if (!JoinPath(path, job.tempDir, name))
        return 0;
    plat::Handle file = OpenSpoolFile(path, plat::kGenericRead, plat::kShareNone, nullptr,
                                      plat::kOpenExisting, plat::kFileAttributeTemporary, nullptr);
    if (file == plat::kInvalidHandle)
        return 0;
    // read aside: a short file must not leave half of it over the block in force
    uint8_t read[kDocSettingsSize];
    uint32_t count = 0;
    // A read that succeeds but ends early counts as a failure too; of a longer file only the first
    // kDocSettingsSize bytes are taken.
    int whole = plat::readFile(file, read, sizeof read, &count) && count == sizeof read;
    plat::closeHandle(file);
    if (whole)
        std::memcpy(block, read, sizeof read);
    return whole;
}

void DeleteSettingsFile(JobContext &job, ReplayCursor &replay, const char *name) {
    if (!name || name[0] == '\0')
        return;
    if (PrintsOutOfOrder(job)) {
        replay.retired.add(name);
        return;
    }
    replay.retired.forget(name);
    char path[plat::kMaxPath];
    if (JoinPath(path, job.tempDir, name))
        DeleteOwnedSpoolFile(job, path);
    ForgetOutputSettings(job, name);
}

bool SwitchSettings(JobContext &job, ReplayCursor *replay, const char *name,
                    SettingsChange change) {
    if (!replay || !job.jobControlEntry[0] || !job.jobControlEntry[1])
        return false;
    if (!IsBareSpoolNameField(name, kSettingsNameSize) ||
        !CopyText(replay->currentSettingsName, kSettingsNameSize, name))
        return false;
    OutputSettings taken{};
    if (!LookUpOutputSettings(job, name, taken) ||
        !ReadSettingsFile(job, name, replay->settingsBlock)) {
        // the block in force is not the named one
        replay->currentSettingsName[0] = '\0';
        return false;
    }
    replay->blockSettings = taken;
    PrepareModuleSettings(job, replay->blockSettings, replay->settingsBlock);
    if (change == SettingsChange::NewSession) {
        if (job.jobControlSession)
            CloseJobControlSession(job);
        OpenJobControlSession(job, replay->settingsBlock);
    } else {
        ChangeJobControlSettings(job, replay->settingsBlock);
    }
    return job.jobControlSession != 0;
}
