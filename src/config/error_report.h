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

// Reports code for the job, with the ini path of the settings in force.
int ReportJobError(JobContext &job, uint32_t code);

// What a barrier does with the job once it has caught an exception: marks
// it failed and reports 503 (a report that throws too is lost).
void FailJobAfterException(JobContext &job) noexcept;

// 0 when iniPath is empty; otherwise 1, whether or not a program was started.
int ReportError(const char *iniPath, uint32_t value);
