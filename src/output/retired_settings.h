// Settings files that are no longer in force but may still be named by pages
// that print later: in a job printed in reverse order or as a booklet, the
// sheets do not come in the order in which their settings were taken in, so
// a settings file is removed only when the job's output ends.
#pragma once

#include "output/spool_names.h"
#include "records/job_context.h"

#include <cstdint>

class RetiredSettings {
public:
    RetiredSettings() = default;
    ~RetiredSettings();
    RetiredSettings(const RetiredSettings &) = delete;
    RetiredSettings &operator=(const RetiredSettings &) = delete;

    // Keeps a bare settings file name for later. A name that cannot be kept
    // (no memory) is left alone: the file stays rather than going too early.
    void add(const char *name);
    // Deletes every kept file (tempDir joined with its name) and forgets them.
    void deleteAll(JobContext &job);
    uint32_t count() const { return count_; }

private:
    char (*names_)[kSettingsNameSize] = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};
