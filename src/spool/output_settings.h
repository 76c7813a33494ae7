// The output settings of each settings file: noted by the spooler side when
// it writes the file, looked up by the output thread when a page names it.
#pragma once

#include "records/job_context.h"
#include "records/output_settings.h"

// The switches of the settings in force, as the spooler side holds them now.
OutputSettings CurrentOutputSettings(const JobContext &job);

// Keeps the settings in force as the record of the settings file `name`
// (bare file name). 0 without memory.
int NoteOutputSettings(JobContext &job, const char *name);

// The record of the settings file `name`. When none is kept (an index not
// written by this job's spooler side), the job's current switches stand in.
OutputSettings LookUpOutputSettings(JobContext &job, const char *name);

// The settings file `name` is gone: its record goes too.
void ForgetOutputSettings(JobContext &job, const char *name);
