// Handles that a job keeps (files, the printer, the output thread) are "none"
// when null or the invalid handle: fields start null, while the platform's
// create calls answer a failure with the invalid handle.
#pragma once

#include "platform.h"

inline bool IsOpen(plat::Handle handle) {
    return handle != nullptr && handle != plat::kInvalidHandle;
}
