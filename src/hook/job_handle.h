// The hook handle is the job's context.
#pragma once

#include "kvspool/hooks.h"
#include "platform.h"
#include "records/job_context.h"
#include "records/open_handle.h"

inline JobContext *JobOf(KvHandle handle) {
    return static_cast<JobContext *>(handle);
}

// Closes the handle if it is open and leaves it null.
inline void CloseAndClear(plat::Handle &handle) {
    if (IsOpen(handle))
        plat::closeHandle(handle);
    handle = nullptr;
}
