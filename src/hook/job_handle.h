// The hook handle is the job's context; handles of files and threads that the
// context names are "none" when null or the invalid handle.
#pragma once

#include "kvspool/hooks.h"
#include "platform.h"
#include "records/job_context.h"

inline JobContext *JobOf(KvHandle handle) {
    return static_cast<JobContext *>(handle);
}

inline bool IsOpen(plat::Handle handle) {
    return handle != nullptr && handle != plat::kInvalidHandle;
}

// Closes the handle if it is open and leaves it null.
inline void CloseAndClear(plat::Handle &handle) {
    if (IsOpen(handle))
        plat::closeHandle(handle);
    handle = nullptr;
}
