// What the spooler and the system tell about a starting job: the driver's
// registry key, the submission time, the printer's name and the names, times
// and numbers of the job banner.
#pragma once

#include "records/job_context.h"

#include <cstdint>

// The driver keys of every printer hang below this one.
inline constexpr char kDriverKeyRoot[] = "SOFTWARE\\KORVA\\PRINTER\\";

// Fills the job's information; the spooler queries are made inside the job
// lock. Whatever cannot be had stays empty or 0.
void GatherJobInfo(JobContext &job);

// Converts a terminated UTF-16 text to the ANSI code page into destination,
// cut at a character boundary so that at most limit - 1 bytes and the
// terminator are written. A missing or empty source leaves destination
// alone; a conversion that fails empties it.
void CopyWideText(char *destination, const uint16_t *source, uint32_t limit);

// The same, appended to the text already in destination, the whole text kept
// within limit - 1 bytes.
void AppendWideText(char *destination, const uint16_t *source, uint32_t limit);

// "Windows NT 5.01" and its kin, from the version the system reports; nothing
// when it reports none or an unknown platform.
void FormatSystemVersion(char *destination, uint32_t size);
