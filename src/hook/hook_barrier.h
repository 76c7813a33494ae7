// The exported hook operations are barriers: no C++ exception leaves one
// into the spooler. The core makes no C++ allocation and every platform
// operation of the backend is a barrier of its own; what reaches here came
// through a platform table that a host or a test installed. One caught is a
// failed allocation of the job: 503 reported, the job marked failed, and the
// operation's failure value returned.
#pragma once

#include "kvspool/hooks.h"

// Reports 503 and marks the job of the handle failed (when it has one).
void FailJobAfterException(KvHandle handle) noexcept;

template <class Result, class Body>
Result HookBarrier(KvHandle handle, Result failure, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        FailJobAfterException(handle);
        return failure;
    }
}

template <class Body>
void HookBarrier(KvHandle handle, Body body) noexcept {
    try {
        body();
    } catch (...) {
        FailJobAfterException(handle);
    }
}
