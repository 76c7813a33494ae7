// The position of the output thread in the first page index and the settings
// last handed to the job control module, shared by the thread and page
// output. Belongs to the thread; zero at its start.
#pragma once

#include "output/retired_settings.h"
#include "output/spool_names.h"
#include "records/index_entry.h"
#include "records/job_context.h"

#include <cstdint>

struct ReplayCursor {
    const uint8_t *cursor;     // current byte of the mapped index
    const uint8_t *viewStart;  // first entry byte of the mapping, behind the signature
    const uint8_t *groupLimit; // last 255 or 254 of the current poll; nothing behind it is read
    uint8_t headerCopy[kPageHeaderSize];         // header of the page file last opened, patched
    uint8_t settingsBlock[kDocSettingsSize];     // the block the module receives
    char currentSettingsName[kSettingsNameSize]; // whose block is in settingsBlock; empty: none
    OutputSettings blockSettings;                // the switches settingsBlock was taken in with
    OutputSettings headerSettings;               // those of the settings headerCopy names
    // Pages the printer puts out for the groups printed so far: each group
    // times the copies its settings ask of the printer.
    uint32_t printerPages;
    // Settings files whose deletion waits for the end of the job's output,
    // because pages printed later may still name them.
    RetiredSettings retired;
};

// One past the last byte a reader may look at.
inline const uint8_t *ReadableEnd(const ReplayCursor &replay) {
    return replay.groupLimit + 1;
}

// The entry at `at`, read no further than the current poll allows. 0 when it
// is not whole there, or when it names a file by anything but a bare spool
// file name (a settings entry must name one; a page entry may be blank).
inline int ReadReplayEntry(const ReplayCursor &replay, const uint8_t *at, IndexEntryView &e) {
    if (!replay.groupLimit || at > replay.groupLimit || !ReadIndexEntry(at, ReadableEnd(replay), e))
        return 0;
    switch (e.type) {
    case kEntryPage:
    case kEntrySkipped:
        return e.nameLength == 0 || IsBareSpoolName(e.name, e.nameLength);
    case kEntrySettings:
        return IsBareSpoolName(e.name, e.nameLength);
    default:
        return 1;
    }
}
