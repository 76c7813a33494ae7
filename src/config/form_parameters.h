// The form parameters that the form module receives, computed from a
// settings block.
#pragma once

#include "kvspool/form.h"
#include "records/job_context.h"

#include <cstdint>

// Scaling limits applied when the settings ask for a limited scaling.
constexpr uint16_t kMinimumScaling = 50;
constexpr uint16_t kMaximumScaling = 200;

// Fills out from the settings block (kDocSettingsSize bytes). Both papers'
// geometries come from the resource module of the job's settings in force;
// when either cannot be computed (reported there) the result is 0.
int ComputeFormParameters(JobContext &job, FormParameters *out, const uint8_t *settings);
