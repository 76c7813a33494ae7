// Wine writes the number in lower-case hexadecimal, Windows in upper case;
// callers compare temp names without regard to case.
#include "backend.h"

#include <windows.h>

namespace plat::win32 {

uint32_t getTempFileName(const char *dir, const char *prefix, uint32_t unique, char *out) {
    return GetTempFileNameA(dir, prefix, unique, out);
}

} // namespace plat::win32
