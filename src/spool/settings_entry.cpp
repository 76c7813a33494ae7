// The settings entry: the settings in force, stored in a settings file and
// named in the first index.
#include "spool/page_index.h"

#include "config/error_report.h"
#include "records/index_entry.h"
#include "records/output_wake.h"
#include "spool/output_settings.h"
#include "spool/spool_file.h"

#include <cstring>

int AppendSettingsEntry(JobContext &job) {
    char path[plat::kMaxPath] = {};
    plat::Handle file =
        CreateSpoolFile(job, path, kSpoolFilePrefix, plat::kGenericWrite, SpoolSignature::With);
    if (file == plat::kInvalidHandle) {
        ReportJobError(job, kErrorTempFile);
        return 0;
    }
    uint32_t written = 0;
    const bool stored = plat::writeFile(file, job.settingsInForce, kDocSettingsSize, &written) &&
                        written == kDocSettingsSize;
    plat::closeHandle(file);
    if (!stored) {
        // no entry will name it, so nothing else would remove it
        DeleteSpoolFile(job, path);
        ReportJobError(job, kErrorTempFile);
        return 0;
    }

    uint8_t entry[1 + plat::kMaxPath] = {kEntrySettings};
    char *name = reinterpret_cast<char *>(entry + 1);
    BareFileName(name, path);
    const uint32_t nameLength = static_cast<uint32_t>(std::strlen(name));
    if (nameLength == 0) {
        ReportJobError(job, kErrorTempFile);
        DeleteSpoolFile(job, path);
        return 0;
    }
    // no entry may name a file without its record: the job fails instead
    if (!NoteOutputSettings(job, name)) {
        ReportJobError(job, kErrorNoMemory);
        MarkJobFailed(job);
        DeleteSpoolFile(job, path);
        return 0;
    }
    if (!AppendIndex(job, entry, nameLength + 2, kTargetFirst)) {
        ForgetOutputSettings(job, name);
        DeleteSpoolFile(job, path);
        return 0;
    }
    return 1;
}
