// Random whole jobs from a seed: the settings records and pages that a
// driver's rendering side could send in one job, kept as plain data that the
// job model, the runners and the job description writer share. GenerateJob
// makes the jobs the job model follows page by page; GenerateBatchJob makes
// those and, besides them, jobs of the other roads a spooler sees: direct
// mode, form replay, aborts, closes without a document end, printers that
// fail, job control modules that fail or cannot be loaded.
#pragma once

#include "driver_dir.h"
#include "whole_job.h"

#include <cstdint>
#include <string>
#include <vector>

namespace proptest {

// The settings fields that the generated jobs vary. Every other byte of a
// block is the whole-job harness's default one.
struct Fields {
    uint16_t model = jobtest::kModelPlain; // word 0
    bool turned = false;                   // size pairs swapped and orientation 2 (words 4-16, 36)
    bool duplex = false;                   // 0x04 of 658
    uint16_t layout = 0;            // 0 one-up (layout off), else the code at 682 (layout on)
    uint16_t variant = 0;           // 686
    bool explicitSignature = false; // 0x01 of 1240
    uint16_t signatureSheets = 1;   // 1230
    bool leadingBlank = false;      // 0x10 of 1164
    bool blankTest = false;         // 0x01 of 701
    bool reverse = false;           // 0x08 of 659
    bool overlay = false;           // 0x01 of 659
    bool overlayFirstOnly = false;  // 0x02 of 659
    uint16_t copyMode = 1;          // 46: 1 the system, 2 the printer
    uint16_t copies = 1;            // 40
    uint32_t formValue = 0;         // 704 with form replay (2 at 702); 0: no form replay

    bool operator==(const Fields &) const = default;
};

constexpr uint16_t kTwoUp = 1;
constexpr uint16_t kBooklet = 2;
constexpr uint16_t kFourUp = 3;

struct Step {
    // Direct: a page whose data is the direct marker announcing dataBytes,
    // then that many bytes (DirectBytes), each in a write of its own
    enum class Kind { Record, Page, Direct };
    Kind kind = Kind::Page;
    // a settings record: its type (17 document, 18 page), its tag at 1280
    uint8_t type = 17;
    std::string tag;
    Fields fields;
    // a page: its label (its data up to '#'), the blank flag, the data size
    std::string label;
    bool blank = false;
    uint32_t dataBytes = 0;
};

// How a job ends: DrvSplEndDoc, DrvSplAbort, or DrvSplClose alone; each
// then closes the job.
enum class Ending { Document, Abort, Close };

// What goes wrong in a job besides its data.
enum class Fault {
    None,
    PrinterFails,         // the printer takes faultAt bytes, then fails every write
    ModuleMissing,        // JobConModule names no file
    ModuleWithoutEntries, // JobConModule names a module without ordinals 1 to 5
    ModuleRefusesSession, // the faultAt-th session the module is asked for is 0
    ModuleRefusesPage,    // the faultAt-th page call of the module returns 0
};

struct Job {
    uint64_t seed = 0;
    std::vector<Step> steps;
    Ending ending = Ending::Document;
    bool openPage = false; // the last step, a page, is started and written but not ended
    Fault fault = Fault::None;
    uint32_t faultAt = 0;
};

Job GenerateJob(uint64_t seed);
Job GenerateBatchJob(uint64_t seed);

// The bytes that follow a direct step's marker.
std::string DirectBytes(const Step &step);

// The job as a kvspool job description (docs/job-format.md) that `kvspool
// replay` and `kvspool sheets --job` play the same way.
std::string DescribeJob(const Job &job);

// The settings record of a record step, naming the driver's ini.
jobtest::Record MakeRecord(const kvtest::DriverDir &driver, const Step &step);

} // namespace proptest
