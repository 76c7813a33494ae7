// The intake of the driver's spool records: settings records between pages,
// page data inside pages, the marker that switches a job into direct mode.
#pragma once

#include "hook/settings_interpretation.h"
#include "records/job_context.h"

#include <cstdint>

// Takes a settings record (type, a byte, the tail length, the 1312-byte
// settings block) in at document or page level: a new section unless the
// change only turned the page, the settings in force, the page-header
// template, the interpretation, and a settings file of the block. 1, or 0
// when the settings file cannot be created (reported by its creation) or
// written (504), or when its record cannot be kept (503, and the job fails).
int TakeSettings(JobContext &job, const uint8_t *record, SettingsLevel level);
