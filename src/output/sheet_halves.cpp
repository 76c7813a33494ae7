/*
 * Tracks which half of the sheets a page belongs to when a group has its halves exchanged. The
 * group's pages are counted once into halfCount, and comparing pageOrdinal with it picks the half.
 * For each page NoteHalfSettings has to run before MarkSheetHalf, which moves the ordinal on.
 */
#include "output/group_state.h"
#include "output/page_output.h"
#include "records/text.h"

#include <atomic>
#include <cstring>

uint16_t CountGroupPages(const ReplayCursor &replay, const uint8_t *groupStart) {
    uint32_t pages = 0;
    IndexEntryView e;
    for (const uint8_t *at = groupStart; ReadReplayEntry(replay, at, e); at += e.size) {
        // Five page entries give 2: ordinals 0 and 1 are the first half, 2 to 4 the second.
        if (e.type == kEntryEndGroup)
            return static_cast<uint16_t>(pages / 2);
        if (e.type == kEntryPage)
            ++pages;
    }
    return 0;
}

void NoteHalfSettings(JobContext &job, ReplayCursor &replay, GroupState &group,
                      const char *headerName) {
    if (group.pageOrdinal < group.halfCount) {
        CopyText(group.pendingSettingsName, kSettingsNameSize, headerName);
        // CheckSettings has not yet taken over the header's name, so this is still the name in
        // force before the page.
        CopyText(group.previousSettingsName, kSettingsNameSize, replay.currentSettingsName);
        // the next page is looked at too: the halves may differ
        group.firstPage = true;
    } else if (group.lastUse && group.previousSettingsName[0] != '\0' &&
               std::strcmp(group.previousSettingsName, headerName) != 0) {
        DeleteSettingsFile(job, replay, group.previousSettingsName);
    }
}

void MarkSheetHalf(JobContext &job, GroupState &group) {
    if (group.halfCount == 0)
        return;
    // the spooler side changes other bits of this word while the thread runs
    std::atomic_ref<uint32_t> flags(job.bannerParameters.thirdFlags);
    if (group.pageOrdinal < group.halfCount)
        flags.fetch_or(kBannerFirstHalf, std::memory_order_relaxed);
    else
        flags.fetch_and(~kBannerFirstHalf, std::memory_order_relaxed);
    ++group.pageOrdinal;
}
