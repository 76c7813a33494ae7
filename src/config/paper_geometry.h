// The geometry of a paper in tenths of a millimetre: its size and the size
// of its printable area, from the settings' custom size or the resource
// module's paper table, less the model's unprintable margins.
#pragma once

#include "kvspool/form.h"
#include "records/job_context.h"

#include <cstdint>

// Paper ids of custom sizes: 256, and every id from 1000 on.
constexpr uint16_t kCustomPaperId = 256;
constexpr uint16_t kFirstCustomPaperId = 1000;
// Unit kind of a custom size already in 0.1 mm; every other kind is 0.01 inch.
constexpr uint16_t kCustomUnitTenthMillimetre = 1;

// Fills out for the paper on the model; the resource module is the one the
// ini file of the job's settings in force names. Missing resources, and
// resources that cannot be divided by (a resolution or table base of 0, a
// model record too short to hold its margins), are reported as 505 and
// fail. A standard paper that the table does not list has the sizes 0.
int ComputePaperGeometry(uint16_t paperId, JobContext &job, PaperGeometry *out, uint16_t modelId,
                         uint16_t unitKind, uint16_t customWidth, uint16_t customHeight);
