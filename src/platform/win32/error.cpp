/*
 * Passes the calling thread's Win32 last-error code through unchanged, both ways.
 */
#include "backend.h"

#include <windows.h>

namespace plat::win32 {

uint32_t getLastError() {
    return GetLastError();
}

void setLastError(uint32_t error) {
    SetLastError(error);
}

} // namespace plat::win32
