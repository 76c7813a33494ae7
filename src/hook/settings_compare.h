// Whether a page-settings record between pages changes the settings in
// force, and whether the change only turns the page (which lets the section
// go on).
#pragma once

#include "records/job_context.h"

#include <cstdint>

// Results of CompareSettings.
constexpr int kSettingsSame = 0;
constexpr int kSettingsChange = 1;
constexpr int kSettingsTurnedOnly = 2; // only turned, but it cannot be merged

// Compares the 1312-byte block with settingsInForce. An orientation-only
// change that can be merged returns kSettingsChange with the job's
// orientation-only flag set; every other result clears that flag.
int CompareSettings(JobContext &job, const uint8_t *block);
