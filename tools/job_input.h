// What replay and sheets play: a job description, or a capture file (the
// raw spool stream of a job, "KVCLUE" 1) taken as one. A capture holds no
// page boundaries, so its settings records, direct markers and runs of page
// data are played in their order, each run of page data as one page; the
// same job can be written as a description (kvspool inspect --as-job) for an
// engineer to split the runs where the data shows pages.
#pragma once

#include "capture_walk.h"
#include "job_description.h"

#include <optional>
#include <string>

namespace kvtool {

// What a capture held, for the summary.
struct CaptureSummary {
    uint32_t records = 0, markers = 0, runs = 0;
    uint32_t runsOfSeveralPages = 0;     // runs in whose data page flags stand before their end
    std::vector<std::string> driverInis; // the driver ini paths its records name, once each
    std::string warning;                 // the walk's "probably cut"
};

struct JobInput {
    JobDescription job;
    std::optional<CaptureSummary> capture; // set when the input was a capture
};

// Reads the job replay or sheets plays: as "job" or "capture", else told
// by its content. Throws ToolError for a description with a mistake, a
// damaged capture ("PATH: a damaged capture: cut inside ..."), a capture on
// standard input, or a file of another kind.
JobInput ReadJobInput(const std::string &path, const std::string &as);

// The capture as a job description, as inspect --as-job writes it: the
// records as they stand (the fields that differ from the record before),
// each run of page data as a raw page read from the capture, with a note
// where a run may hold several pages. Throws ToolError as ReadJobInput.
std::string CaptureAsJobText(const std::string &path);

} // namespace kvtool
