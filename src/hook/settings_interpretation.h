// Turning a settings block into the job's working values: who makes the
// copies, duplex, pages per sheet, booklet order, the blank-page test, the
// values the job header carries, and, for a form-replay job, the switch from
// the printer to a replay file named by the form module.
#pragma once

#include "records/job_context.h"

#include <cstdint>

// The level a settings record is taken in at.
enum SettingsLevel : uint32_t {
    kSettingsDocument = 0,
    kSettingsPage = 1,
};

// Interprets the settings record whose block has been copied into
// settingsInForce already (the block is read from there). Returns 1, or 0 on
// a failure; a failure that matters has marked the job failed.
int InterpretSettings(JobContext &job, const uint8_t *record, SettingsLevel level);
