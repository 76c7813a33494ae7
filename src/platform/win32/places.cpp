#include "backend.h"

#include <windows.h>

namespace plat::win32 {

uint32_t getTempPath(uint32_t size, char *out) {
    return GetTempPathA(size, out);
}

uint32_t getWindowsDirectory(char *out, uint32_t size) {
    return GetWindowsDirectoryA(out, size);
}

uint32_t getSystemDirectory(char *out, uint32_t size) {
    return GetSystemDirectoryA(out, size);
}

uint32_t getEnvironmentVariable(const char *name, char *out, uint32_t size) {
    return GetEnvironmentVariableA(name, out, size);
}

uint32_t getDriveType(const char *rootPath) {
    return GetDriveTypeA(rootPath);
}

} // namespace plat::win32
