/*
 * Closes a system handle, reducing the result to 1 or 0.
 */
#include "backend.h"

#include <windows.h>

namespace plat::win32 {

int closeHandle(Handle handle) {
    return CloseHandle(handle) ? 1 : 0;
}

} // namespace plat::win32
