// What the spooler side derived from a settings block when it took the block
// in, kept per settings file for the output thread. The thread prints a
// group well after the spooler side has moved on to later settings, so it
// never reads these switches from the job's flag words: it looks them up by
// the settings file that the group's first page header names, and a name
// without a record fails the group.
#pragma once

#include "heap_array.h"

#include <cstdint>

struct OutputSettings {
    bool halvesExchanged; // the sheet's back half stands in front of its front half
    bool booklet;
    bool duplex;
    bool firstPageOnly; // the page overlay belongs to the job's first page only
    uint32_t section;   // the section the settings were taken in for
};

// The records of the job's settings files that still exist, by bare file
// name. Both threads use it under the job's settings lock: the spooler side
// adds a record before any index entry names its file, the output thread
// looks records up and drops them with their files.
class OutputSettingsTable {
public:
    // Keeps the record of a file; a record kept under the same name before
    // (a temp name that came back) is replaced. False without memory.
    bool add(const char *name, const OutputSettings &settings);
    // The record kept for name; false when there is none.
    bool find(const char *name, OutputSettings &out);
    void remove(const char *name);
    uint32_t count() const { return live_; }

private:
    struct Entry {
        char name[32]; // a bare spool file name; empty: removed
        OutputSettings settings;
    };
    int32_t indexOf(const char *name);
    void compact();

    HeapArray<Entry> entries_; // removed ones included
    uint32_t live_ = 0;
    uint32_t hint_ = 0; // where the last search ended: lookups follow the index
};
