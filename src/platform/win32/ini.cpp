/*
 * Reads one INI value through the system; the result counts the characters copied, without the
 * terminator.
 */
#include "backend.h"

#include <windows.h>

namespace plat::win32 {

uint32_t getPrivateProfileString(const char *section, const char *key, const char *defaultText,
                                 char *out, uint32_t size, const char *file) {
    return GetPrivateProfileStringA(section, key, defaultText, out, size, file);
}

} // namespace plat::win32
