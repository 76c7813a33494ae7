// Page output: prints one page group of the first index through the job
// control module. For each page it opens the page file, brings its header up
// to date, decides whether the settings in force change and how the module
// learns of it (a new session, or a change within the session), hands the
// page over, and removes page files and settings files that will not be
// needed again.
#pragma once

#include "output/replay_cursor.h"
#include "records/job_context.h"

#include <cstdint>

// Results of PrintGroup and of the steps it takes for each page.
enum class GroupResult {
    Failed, // the thread reports 505
    Done,   // the cursor stands on the group's 255 (a step: go on)
    Stop,   // 503 was reported here, or the module refused a page
};

// Whether the pages of a group have their headers read (and patched) before
// they go to the module.
enum class PageHeaders { Skip, Read };

// How SwitchSettings hands the named block to the module.
enum class SettingsChange {
    NewSession,    // any session is closed and a new one opened with the block
    WithinSession, // the session in force changes its settings
};

// Prints the group whose first entry is under the cursor. remaining is the
// number of repetitions of the group still to follow (0: this is its last
// use).
GroupResult PrintGroup(JobContext &job, ReplayCursor &replay, PageHeaders headers,
                       uint32_t remaining);

// Makes the named settings file's block the one in force at the module, as
// change says. True when a session exists afterwards; false also when the
// file cannot be read or the job has no record of it, which leaves no
// settings named in force.
bool SwitchSettings(JobContext &job, ReplayCursor *replay, const char *name, SettingsChange change);

// Adjusts a settings block just before it goes to the module.
void PrepareModuleSettings(const JobContext &job, const OutputSettings &taken, uint8_t *settings);

// The group's files are at their last use: one copy, or the last repetition.
bool AtLastUse(const JobContext &job, uint32_t remaining);

// Deletes a settings file named without directory, or keeps it for the end of
// the job's output when pages printed later may still name it.
void DeleteSettingsFile(JobContext &job, ReplayCursor &replay, const char *name);

// Reads the block of the named settings file. 0 when the file cannot be
// opened or holds less than a whole block; the block is then unchanged.
int ReadSettingsFile(JobContext &job, const char *name, uint8_t (&block)[kDocSettingsSize]);
