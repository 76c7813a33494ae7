// The job control module: the driver's outside library that turns stored
// pages into printer language and writes it through the job's output stream.
// It is loaded once per job and stays loaded until the job closes; it holds
// at most one session per job, kept in jobControlSession (0: none).
//
// The call wrappers hand each entry point exactly its arguments and keep the
// session value up to date; a missing entry point counts as a failed call.
#pragma once

#include "records/job_context.h"

#include <cstdint>

constexpr uint16_t kJobControlOrdinals = 5;

// Loads the module that the JobConModule key of the driver ini file (named in
// settingsInForce) names, and takes its entry points 1 to 5, all of which
// must exist. Failures are reported as 505. A module loaded already is kept:
// an output thread may be using it.
int LoadJobControlModule(JobContext &job);

// Ordinal 1: opens a session on the job's stream with the settings block;
// the session value is stored and returned (0: failure).
uint32_t OpenJobControlSession(JobContext &job, const uint8_t *settings);

// Ordinal 2: closes the open session; the session value is 0 afterwards.
void CloseJobControlSession(JobContext &job);

// Ordinal 4: hands one page (its full path, or null for a blank page) to the
// session. Non-zero: go on; 0: the module refused the page.
uint32_t PrintJobControlPage(JobContext &job, const char *pagePath, uint32_t lastUse);

// Ordinal 5: changes the settings within the session; the result replaces
// the session value and is returned (0 leaves no session).
uint32_t ChangeJobControlSettings(JobContext &job, const uint8_t *settings);
