// The job-language header before the first page of a job and the footer
// after its last, written through the job's output stream with the
// operations that the banner record hands on to the job control module;
// and the finish of a form-replay job.
#pragma once

#include "records/job_context.h"

#include <cstdint>

// The job packet after the header: "@", 0, the device value, and the
// machine name padded with spaces.
constexpr uint32_t kJobPacketSize = 68;
constexpr uint32_t kJobPacketNameSize = 64;

// The two ends of a job's output.
enum class BannerPart {
    Header, // fills the record; the header is skipped for a form-replay job
    Footer, // written only when a header call filled the record
};

// Writes one end of the job's output. 0 when the resource module or the
// model resource is missing (reported as 505); nothing is written then.
int WriteJobBanner(JobContext &job, BannerPart part);

// Closes the replay file and hands the finished form to the form module.
// Reports nothing.
void FinishFormReplay(JobContext &job);

// The job packet for a machine name and device value.
void BuildJobPacket(uint8_t (&packet)[kJobPacketSize], const char *machineName,
                    uint16_t deviceValue);
