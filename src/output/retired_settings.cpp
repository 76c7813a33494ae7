#include "output/retired_settings.h"

#include "records/text.h"
#include "spool/output_settings.h"
#include "spool/spool_file.h"

#include <cstring>

void RetiredSettings::add(const char *name) {
    if (!name || name[0] == '\0')
        return;
    // a run of pages on the same settings names it once
    const uint32_t count = names_.count();
    // Looks at the last name only: A, A, B, A is kept as A, B, A.
    if (count != 0 && std::strncmp(names_[count - 1].text, name, kSettingsNameSize) == 0)
        return;
    Name kept{};
    if (CopyText(kept.text, sizeof kept.text, name))
        names_.push(kept);
}

void RetiredSettings::forget(const char *name) {
    if (!name || name[0] == '\0')
        return;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < names_.count(); ++i)
        if (std::strncmp(names_[i].text, name, kSettingsNameSize) != 0)
            names_[kept++] = names_[i];
    names_.truncate(kept);
}

void RetiredSettings::deleteAll(JobContext &job) {
    for (uint32_t i = 0; i < names_.count(); ++i) {
        char path[plat::kMaxPath];
        if (JoinPath(path, job.tempDir, names_[i].text))
            DeleteOwnedSpoolFile(job, path);
        ForgetOutputSettings(job, names_[i].text);
    }
    names_.truncate(0);
}
