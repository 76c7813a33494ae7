// The output settings of each settings file: noted by the spooler side when
// it writes the file, looked up by the output thread when a page names it.
#pragma once

#include "records/job_context.h"
#include "records/output_settings.h"

// Keeps the switches the spooler side holds now (only it may read them) as
// the record of the settings file `name` (bare file name). 0 without memory.
int NoteOutputSettings(JobContext &job, const char *name);

// The record of the settings file `name` into out. False when none is kept:
// a name this job never noted, or one whose file has gone. Nothing stands in
// for a missing record.
bool LookUpOutputSettings(JobContext &job, const char *name, OutputSettings &out);

// The settings file `name` is gone: its record goes too.
void ForgetOutputSettings(JobContext &job, const char *name);
