// Settings blocks from the driver, arbitrary: the comparison with the
// settings in force and their interpretation into the job's values. The ini
// path inside the block is either the fuzz bytes' own or a driver directory
// whose modules are missing, so that nothing outside is loaded.
#include "fuzz_input.h"
#include "hook/settings_compare.h"
#include "hook/settings_interpretation.h"
#include "records/doc_settings.h"
#include "records/job_context.h"
#include "temp_dir.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static kvtest::TempDir dir;
    kvfuzz::FuzzInput in(data, size);
    const uint8_t choice = in.byte();
    std::vector<uint8_t> first = in.bytes(kDocSettingsSize);
    std::vector<uint8_t> second = in.bytes(kDocSettingsSize);
    first.resize(kDocSettingsSize, 0);
    second.resize(kDocSettingsSize, 0);
    if (!(choice & 1)) { // a path that names no ini file
        const std::string none = dir.file("none.ini");
        for (auto *block : {&first, &second}) {
            std::memset(block->data() + 56, 0, 260);
            std::memcpy(block->data() + 56, none.c_str(), none.size());
        }
    }
    auto job = std::make_unique<JobContext>();
    std::strncpy(job->tempDir, dir.path().c_str(), sizeof job->tempDir - 1);
    std::vector<uint8_t> record(4, 0);
    record[0] = choice & 2 ? 18 : 17;
    std::memcpy(job->settingsInForce, first.data(), kDocSettingsSize);
    InterpretSettings(*job, record.data(), kSettingsDocument);
    CompareSettings(*job, second.data());
    std::memcpy(job->settingsInForce, second.data(), kDocSettingsSize);
    InterpretSettings(*job, record.data(), kSettingsPage);
    if (job->printerHandle && job->printerHandle != plat::kInvalidHandle &&
        job->jobFlags.has(kFormReplay))
        plat::closeHandle(job->printerHandle);
    if (job->tempFileAcl)
        plat::freeTempFileSecurity(job->tempFileAcl);
    return 0;
}
