// Reporting a job's failure: the driver's message program is started with a
// command line that carries the failure code. Fire and forget: the report
// never blocks, and whatever happens to it, the failing operation goes on
// with its own failure path.
#pragma once

#include "records/job_context.h"

#include <cstdint>

// The only codes the system reports.
constexpr uint32_t kErrorNoMemory = 503;     // working memory cannot be obtained
constexpr uint32_t kErrorTempFile = 504;     // a temp file cannot be created or written
constexpr uint32_t kErrorNotAvailable = 505; // a module, entry, resource, index or thread
constexpr uint32_t kErrorFormRefused = 508;  // the form module refused the replay file

// Marks a report from the spool side of the driver; every report has it.
constexpr uint32_t kReportFromSpooler = 0x80000000u;

// The fixed tokens of the command line.
inline constexpr char kReportProduct[] = "TOLMERA";
inline constexpr char kReportSource[] = "KORVA/PrinterDriver";
inline constexpr char kReportZero[] = "0";

// The message program gets six tokens.
constexpr uint32_t kReportTokenCount = 6;

// The four codes in the order in which a job counts them.
constexpr uint32_t kReportCodeCount = 4;
inline constexpr uint32_t kReportCodes[kReportCodeCount] = {kErrorNoMemory, kErrorTempFile,
                                                            kErrorNotAvailable, kErrorFormRefused};

// Reports code for the job, with the ini path of the settings in force. The
// job starts the message program once per code, at the first report that
// names an ini file; every report is counted in the job, so that one broken
// job of many pages starts one program per cause, not one per page.
int ReportJobError(JobContext &job, uint32_t code);

// How often the job reported each code of kReportCodes so far. False, times
// untouched, while the job has reported nothing: the counts are also read by
// a host through the job's handle, and a job record of a library built from
// other sources never has the mark.
bool JobReportCounts(const JobContext &job, uint32_t (&times)[kReportCodeCount]);

// How many message programs the job has started (0 without the mark, as
// above): a host that waits for what they show knows how many to wait for,
// for the programs are not its children.
uint32_t JobProgramsStarted(const JobContext &job);

// What a barrier does with the job once it has caught an exception: marks
// it failed and reports 503 (a report that throws too is lost).
void FailJobAfterException(JobContext &job) noexcept;

// 0 when iniPath is empty; otherwise 1, whether or not a program was started.
int ReportError(const char *iniPath, uint32_t value);

// ReportError's work: whether the message program was started.
bool StartMessageProgram(const char *iniPath, uint32_t value);
