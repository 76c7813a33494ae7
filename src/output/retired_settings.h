// Settings files that are no longer in force but may still be named by pages
// that print later: in a job printed in reverse order or as a booklet, the
// sheets do not come in the order in which their settings were taken in, so
// a settings file is removed only when the job's output ends.
#pragma once

#include "output/spool_names.h"
#include "records/heap_array.h"
#include "records/job_context.h"

#include <cstdint>

class RetiredSettings {
public:
    // Keeps a bare settings file name for later. A name that cannot be kept
    // (no memory) is left alone: the file stays rather than going too early.
    void add(const char *name);
    // The file went by another way: it is not deleted again, for by then its
    // name may be another file's.
    void forget(const char *name);
    // Deletes every kept file the job still owns (tempDir joined with its
    // name) and forgets them.
    void deleteAll(JobContext &job);
    uint32_t count() const { return names_.count(); }

private:
    struct Name {
        char text[kSettingsNameSize];
    };
    HeapArray<Name> names_;
};
