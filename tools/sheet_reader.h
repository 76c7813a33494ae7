// The sheets of a job as the library orders them. The job's settings and the
// flags of its pages run once more through the hook operations, on a
// registry and temp directory of their own with the temp files kept; the
// first page index the job leaves is then read back, and each page entry is
// matched to its page by the number its page file carries. Nothing here
// decides an order: the sheets are the groups the library wrote.
#pragma once

#include "hook_library.h"
#include "job_description.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvtool {

struct SheetEntry {
    enum class Kind { Page, Blank, Skipped };
    Kind kind = Kind::Page;
    uint32_t page = 0;   // the page's number in the description (Page, Skipped with a file)
    bool filler = false; // a blank entry with no page behind it (Blank, or Skipped turned off)
};

struct Sheet {
    std::vector<SheetEntry> entries;
};

struct SheetLayout {
    bool ok = false;
    std::string problem;                  // why there is no layout
    std::vector<Sheet> sheets;            // the page groups, in print order
    std::vector<SheetEntry> skippedAtEnd; // pages turned off at the end of the job
    bool lastSheetOpen = false;           // the last sheet's entries have no group end after them
    uint32_t settingsEntries = 0;
    uint32_t repeats = 0;      // the system prints the job this many more times
    int16_t printerCopies = 1; // the copy count the printer is left to make
    uint32_t sheetsPrinted() const { return static_cast<uint32_t>(sheets.size()) * (repeats + 1); }
    // Pages the blank-page test turned off, once each whatever the copies
    // (not the fillers turned off with them).
    uint32_t pagesLeftOut() const;
};

// Runs the job's settings and page flags through the library and reads the
// first index back. library and driverIni as for RunOptions.
SheetLayout ReadSheets(const JobDescription &job, const HookLibrary &library,
                       const std::string &driverIni);

// Reads a first page index left in tempDir by a job whose page files begin
// with their page number (RunOptions::pageNumbersOnly).
SheetLayout ReadFirstIndex(const std::string &tempDir);

} // namespace kvtool
