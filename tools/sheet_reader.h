// The sheets of a job as the library orders them: the groups of the first
// page index the job wrote, read back once its document has ended, with
// each page entry matched to the page the job control module was handed
// for it. Nothing here decides an order: the sheets are the groups the
// library wrote.
#pragma once

#include "hook_library.h"
#include "job_description.h"

#include <cstdint>
#include <set>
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
    bool pagesKnown = true;               // every printed entry's page number could be told
    bool leftOutKnown = true;             // and every page left out, from its page file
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

// The spool files a job still has in its temp directory once its document
// has ended, kept by hard links in a directory of the command's own. A link
// opens nothing (the job holds its first index without sharing) and keeps
// alive only what the job itself holds at that moment; the links are read
// once DrvSplClose has removed the job's own names.
class SpoolFileLinks {
public:
    // before: the spool files that were in tempDir before the job started.
    // The links go into a directory of their own beside the spool files
    // (removed with the object), else into linkDir.
    SpoolFileLinks(std::string tempDir, std::string linkDir, std::vector<std::string> before);
    ~SpoolFileLinks();
    SpoolFileLinks(const SpoolFileLinks &) = delete;
    SpoolFileLinks &operator=(const SpoolFileLinks &) = delete;
    // Adds the spool files there now: between DrvSplEndDoc and DrvSplClose
    // (and before DrvSplEndDoc for files the document end removes).
    void take();
    // The files to read, those of later takes after those of earlier ones:
    // each link, or the job's own file where no link could be made (another
    // file system: read if the job kept it).
    const std::vector<std::string> &files() const { return files_; }

private:
    std::string tempDir_, linkDir_, own_;
    std::vector<std::string> before_; // sorted
    std::vector<std::string> files_;
    std::set<std::pair<uint64_t, uint64_t>> linked_; // device and inode of each link
    unsigned takes_ = 0;
};

// Reads the first page index among files. The named page entries of the
// first pass take their numbers from printedNumbers, the numbers of the
// pages the job control module was handed, in order (null: not wanted);
// skipped pages take theirs from their page files, which stay until the
// close. printerCopies comes from the caller.
SheetLayout ReadFirstIndex(const std::vector<std::string> &files,
                           const std::vector<uint32_t> *printedNumbers);

// The copy count the printer is left to make: the copies field of the
// settings the description's last page is spooled with.
int16_t PrinterCopies(const JobDescription &job);

// Runs the job's settings and page flags through the library once more,
// each page carrying only its number, and reads its sheets back: the page
// index from SpoolFileLinks, the pages from the page frames of the example
// job control module. library and driverIni as for RunOptions.
// progress shows a line on a terminal while a long job runs.
SheetLayout ReadSheets(const JobDescription &job, const HookLibrary &library,
                       const std::string &driverIni, bool progress = false);

} // namespace kvtool
