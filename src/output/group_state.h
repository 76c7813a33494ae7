// What page output keeps while it prints one group.
#pragma once

#include "output/page_output.h"
#include "output/replay_cursor.h"
#include "records/job_context.h"

#include <cstdint>

struct GroupState {
    bool firstPage = true;                   // the next page goes through the settings check
    PageHeaders headers = PageHeaders::Read; // page headers are read (and patched)
    uint32_t remaining;                      // repetitions of the group still to follow
    bool lastUse;                            // the group's files are at their last use
    const uint8_t *start = nullptr;          // the group's first entry
    bool settingsKnown = false;              // the switches below are those of the group's settings
    bool halves = false;                     // sheet-halves mode
    char pendingSettingsName[kSettingsNameSize] = {};
    char previousSettingsName[kSettingsNameSize] = {};
    uint16_t pageOrdinal = 0; // page entries handed over so far
    uint16_t halfCount = 0;   // page entries of the group's first half
};

// Sheet-halves mode: page entries of the group (blanks included, skipped
// pages not), halved; 0 when the group's 255 is not within reach.
uint16_t CountGroupPages(const ReplayCursor &replay, const uint8_t *groupStart);

// Sheet-halves mode, at each settings check of a page whose header names
// headerName.
void NoteHalfSettings(JobContext &job, ReplayCursor &replay, GroupState &group,
                      const char *headerName);

// Sheet-halves mode, before each page goes to the module: the first half of
// the group's page entries carries the first-half bit of the banner record.
void MarkSheetHalf(JobContext &job, GroupState &group);

// Opens the page file, copies its header into the cursor record and writes
// the job's overlay values over the header's, in the file too. Done, or
// Failed when the file cannot be opened, is shorter than its header or names
// settings the job has no record of, or Stop when it cannot be mapped (503
// reported).
GroupResult ReadPageHeader(JobContext &job, ReplayCursor &replay, const char *pagePath);
