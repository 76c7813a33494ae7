// The two diagnostic modes an administrator switches on in the registry:
// capture of one job's raw spool stream into a file, and keeping every temp
// file of every job.
#pragma once

#include "records/job_context.h"

#include <cstdint>

inline constexpr char kCaptureKey[] = "SOFTWARE\\KORVA\\PRINTER\\KVCLUE";
inline constexpr char kCaptureModeValue[] = "KVCLUE";
inline constexpr char kCaptureFileValue[] = "KVCLUEFILE";

// Values of "KVCLUE"; any other means no mode.
constexpr uint32_t kClueCapture = 1;
constexpr uint32_t kClueKeepFiles = 2;

// Sets KeepFilesMode or CaptureMode from the registry; a capture request is
// consumed ("KVCLUE" back to 0) and opens the capture file it names. Returns
// 0 only when a capture file is named but cannot be created.
int ReadDiagnosticModes(JobContext &job);

// The spooler's bytes, unchanged, into the capture file. 1 with written set,
// or 0 after reporting 504.
int CaptureSpoolData(JobContext &job, const void *buffer, uint32_t count, uint32_t &written);

void CloseCaptureFile(JobContext &job);
