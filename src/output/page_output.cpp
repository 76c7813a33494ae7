#include "output/page_output.h"

#include "output/group_state.h"
#include "output/job_control.h"
#include "records/doc_settings.h"
#include "records/page_header.h"
#include "records/text.h"
#include "spool/spool_file.h"

#include <cstddef>
#include <cstring>

namespace {

// Results of the search for the page file behind a blank entry.
enum class Behind { Found, GroupEnds, Damaged };

// A blank page is printed with the settings of the next named page of its
// group: its path goes into pagePath.
Behind FindPageBehind(const JobContext &job, const ReplayCursor &replay, const uint8_t *from,
                      char *pagePath) {
    IndexEntryView e;
    for (const uint8_t *at = from; ReadReplayEntry(replay, at, e); at += e.size) {
        if (e.type == kEntryEndGroup)
            return Behind::GroupEnds;
        if (e.type == kEntryPage && e.nameLength != 0)
            return JoinPath(pagePath, job.tempDir, e.name) ? Behind::Found : Behind::Damaged;
    }
    return Behind::Damaged;
}

// The settings check of a page whose header is in the cursor record.
GroupResult CheckSettings(JobContext &job, ReplayCursor &replay, GroupState &group) {
    PageHeader header;
    std::memcpy(&header, replay.headerCopy, sizeof header);
    const bool orientationOnly = (header.headerFlags & kHeaderOrientationOnly) != 0;
    if (group.firstPage || orientationOnly) {
        group.firstPage = false;
        if (!IsBareSpoolNameField(header.settingsFileName, sizeof header.settingsFileName))
            return GroupResult::Failed;
        const char *name = header.settingsFileName;
        if (group.halves)
            NoteHalfSettings(job, replay, group, name);
        if (std::strcmp(name, replay.currentSettingsName) != 0) {
            CopyText(replay.currentSettingsName, kSettingsNameSize, name);
            if (!ReadSettingsFile(job, name, replay.settingsBlock)) {
                replay.currentSettingsName[0] = '\0';
                return GroupResult::Failed;
            }
            const uint32_t sessionSection = replay.blockSettings.section;
            replay.blockSettings = replay.headerSettings;
            const OutputSwitches &output = job.outputSwitches;
            if (output.copies == 1 || !output.systemCopies || group.remaining == 0) {
                if (!group.halves || group.pageOrdinal >= group.halfCount || output.reverse)
                    DeleteSettingsFile(job, replay, name);
                else
                    // the sheet's other half, or the next sheet, may name it
                    // again; it goes when the job's output ends
                    replay.retired.add(name);
            }
            if (job.jobControlSession) {
                // a session changes its settings only within its section:
                // in reverse order the page before may be another's
                const bool change = (orientationOnly || group.pendingSettingsName[0] != '\0') &&
                                    replay.headerSettings.section == sessionSection;
                if (!change) {
                    CloseJobControlSession(job);
                } else {
                    PrepareModuleSettings(job, replay.blockSettings, replay.settingsBlock);
                    ChangeJobControlSettings(job, replay.settingsBlock);
                }
            }
        }
    }
    if (!job.jobControlSession) {
        PrepareModuleSettings(job, replay.blockSettings, replay.settingsBlock);
        if (!OpenJobControlSession(job, replay.settingsBlock))
            return GroupResult::Failed;
    }
    return GroupResult::Done;
}

// The group is printed with the switches of its first page's settings, as
// the spooler side took them in; a group without a page file to read takes
// those of the settings in force.
void TakeGroupSettings(const ReplayCursor &replay, GroupState &group,
                       const OutputSettings &settings) {
    group.settingsKnown = true;
    group.halves = settings.halvesExchanged;
    if (group.halves)
        group.halfCount = CountGroupPages(replay, group.start);
}

GroupResult PrintPageEntry(JobContext &job, ReplayCursor &replay, GroupState &group,
                           const IndexEntryView &e) {
    char pagePath[plat::kMaxPath] = {};
    const char *pageArgument = nullptr;
    if (e.nameLength != 0) {
        if (!JoinPath(pagePath, job.tempDir, e.name))
            return GroupResult::Failed;
        pageArgument = pagePath;
    } else if (group.headers == PageHeaders::Read) {
        switch (FindPageBehind(job, replay, replay.cursor + e.size, pagePath)) {
        case Behind::Found:
            break;
        case Behind::GroupEnds:
            group.headers = PageHeaders::Skip;
            break;
        case Behind::Damaged:
            return GroupResult::Failed;
        }
    }
    if (group.headers == PageHeaders::Read) {
        GroupResult result = ReadPageHeader(job, replay, pagePath);
        if (result != GroupResult::Done)
            return result;
        if (!group.settingsKnown)
            TakeGroupSettings(replay, group, replay.headerSettings);
        result = CheckSettings(job, replay, group);
        if (result != GroupResult::Done)
            return result;
    }
    if (!group.settingsKnown)
        TakeGroupSettings(replay, group, replay.blockSettings);
    if (group.halves)
        MarkSheetHalf(job, group);
    uint32_t lastUse = !job.jobFlags.has(kKeepFilesMode) && group.lastUse ? 1 : 0;
    return PrintJobControlPage(job, pageArgument, lastUse) ? GroupResult::Done : GroupResult::Stop;
}

// A settings entry inside a group: during a replay of the whole job one may
// stand before the group's first page.
GroupResult SwitchInGroup(JobContext &job, ReplayCursor &replay, const GroupState &group,
                          const IndexEntryView &e) {
    if (group.lastUse && replay.currentSettingsName[0] != '\0')
        DeleteSettingsFile(job, replay, replay.currentSettingsName);
    return SwitchSettings(job, &replay, e.name, SettingsChange::NewSession) ? GroupResult::Done
                                                                            : GroupResult::Failed;
}

// Every page of the group has been handed over for the last time.
void DeletePageFiles(JobContext &job, const ReplayCursor &replay, const uint8_t *groupStart) {
    IndexEntryView e;
    for (const uint8_t *at = groupStart; at < replay.cursor && ReadReplayEntry(replay, at, e);
         at += e.size) {
        char path[plat::kMaxPath];
        if (e.type == kEntryPage && e.nameLength != 0 && JoinPath(path, job.tempDir, e.name))
            DeleteOwnedSpoolFile(job, path);
    }
}

GroupResult EndGroup(JobContext &job, ReplayCursor &replay, const GroupState &group,
                     const uint8_t *groupStart) {
    // the printer makes the copies the group's own settings ask for
    const int16_t copies = DocSettings(replay.settingsBlock).copyCount();
    replay.printerPages +=
        job.outputSwitches.systemCopies || copies < 1 ? 1 : static_cast<uint32_t>(copies);
    if (group.pendingSettingsName[0] != '\0' &&
        std::strcmp(group.pendingSettingsName, replay.currentSettingsName) != 0) {
        if (group.lastUse && replay.currentSettingsName[0] != '\0')
            DeleteSettingsFile(job, replay, replay.currentSettingsName);
        if (!job.outputSwitches.reverse)
            SwitchSettings(job, &replay, group.pendingSettingsName, SettingsChange::WithinSession);
    }
    job.printedPages.fetch_add(1, std::memory_order_relaxed);
    if (group.lastUse)
        DeletePageFiles(job, replay, groupStart);
    return GroupResult::Done;
}

} // namespace

GroupResult PrintGroup(JobContext &job, ReplayCursor &replay, PageHeaders headers,
                       uint32_t remaining) {
    GroupState group;
    group.headers = headers;
    group.remaining = remaining;
    group.lastUse = AtLastUse(job, remaining);
    const uint8_t *groupStart = replay.cursor;
    group.start = groupStart;
    for (;;) {
        IndexEntryView e;
        if (!ReadReplayEntry(replay, replay.cursor, e))
            return GroupResult::Failed;
        GroupResult result = GroupResult::Done;
        switch (e.type) {
        case kEntryPage:
            result = PrintPageEntry(job, replay, group, e);
            break;
        case kEntrySettings:
            result = SwitchInGroup(job, replay, group, e);
            break;
        case kEntrySkipped:
            break;
        default:
            // a group holds page, skipped-page and settings entries only
            return GroupResult::Failed;
        }
        if (result != GroupResult::Done)
            return result;
        replay.cursor += e.size;
        if (replay.cursor > replay.groupLimit)
            return GroupResult::Failed;
        if (*replay.cursor == kEntryEndGroup)
            return EndGroup(job, replay, group, groupStart);
    }
}
