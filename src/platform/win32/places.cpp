#include "backend.h"

#include <windows.h>
#include <winspool.h>

namespace plat::win32 {

// GetTempPath2A is newer than the headers of this build and than the Wine it
// is tested on, so it is looked up: where the system has it, the SYSTEM
// account (the spooler's) gets C:\Windows\SystemTemp, which users cannot
// write, instead of C:\Windows\Temp, where every user may create files.
TempPath2Function findTempPath2() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel)
        return nullptr;
    return reinterpret_cast<TempPath2Function>(
        reinterpret_cast<void *>(GetProcAddress(kernel, "GetTempPath2A")));
}

uint32_t tempPathThrough(TempPath2Function found, uint32_t size, char *out) {
    return found ? found(size, out) : GetTempPathA(size, out);
}

uint32_t getTempPath(uint32_t size, char *out) {
    return tempPathThrough(findTempPath2(), size, out);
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

// The local machine's driver directory of the environment the library runs
// in, converted to the ANSI code page as every other text of the layer.
uint32_t getDriverDirectory(char *out, uint32_t size) {
    wchar_t wide[MAX_PATH + 1] = {};
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(wide),
                                    sizeof wide - sizeof(wchar_t), &needed))
        return 0;
    const int length = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return 0;
    if (!out || size < static_cast<uint32_t>(length))
        return static_cast<uint32_t>(length);
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, out, static_cast<int>(size), nullptr, nullptr) <=
        0)
        return 0;
    return static_cast<uint32_t>(length - 1);
}

uint32_t getDriveType(const char *rootPath) {
    return GetDriveTypeA(rootPath);
}

} // namespace plat::win32
