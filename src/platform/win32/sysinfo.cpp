// User, machine, version and time. The records are the system's own:
// SystemTime is SYSTEMTIME and OsVersionInfo is OSVERSIONINFOEXA, and
// wchar_t is 16 bits wide here.
#include "backend.h"

#include <cstddef>
#include <ctime>
#include <windows.h>

namespace plat::win32 {

static_assert(sizeof(wchar_t) == sizeof(uint16_t));
static_assert(sizeof(SystemTime) == sizeof(SYSTEMTIME));
static_assert(offsetof(SystemTime, dayOfWeek) == offsetof(SYSTEMTIME, wDayOfWeek));
static_assert(offsetof(SystemTime, milliseconds) == offsetof(SYSTEMTIME, wMilliseconds));
static_assert(sizeof(OsVersionInfo) == sizeof(OSVERSIONINFOEXA));
static_assert(kOsVersionInfoSize == sizeof(OSVERSIONINFOA));
static_assert(offsetof(OsVersionInfo, platformId) == offsetof(OSVERSIONINFOEXA, dwPlatformId));
static_assert(offsetof(OsVersionInfo, csdVersion) == offsetof(OSVERSIONINFOEXA, szCSDVersion));
static_assert(offsetof(OsVersionInfo, servicePackMajor) ==
              offsetof(OSVERSIONINFOEXA, wServicePackMajor));
static_assert(offsetof(OsVersionInfo, productType) == offsetof(OSVERSIONINFOEXA, wProductType));

int getUserNameW(uint16_t *buffer, uint32_t *size) {
    DWORD characters = size ? *size : 0;
    BOOL ok = GetUserNameW(reinterpret_cast<wchar_t *>(buffer), &characters);
    if (size)
        *size = characters;
    return ok ? 1 : 0;
}

int getComputerNameW(uint16_t *buffer, uint32_t *size) {
    DWORD characters = size ? *size : 0;
    BOOL ok = GetComputerNameW(reinterpret_cast<wchar_t *>(buffer), &characters);
    if (size)
        *size = characters;
    return ok ? 1 : 0;
}

int getVersionEx(OsVersionInfo *info) {
    // the caller's size field says which record it passes (148 or 156 bytes)
    return GetVersionExA(reinterpret_cast<OSVERSIONINFOA *>(info)) ? 1 : 0;
}

void getSystemTime(SystemTime *utc) {
    GetSystemTime(reinterpret_cast<SYSTEMTIME *>(utc));
}

namespace {

// Wine takes 29 February for a date in every year (its table of month lengths
// is picked by "February or a leap year"); Windows refuses it in a common
// year, and so does this wrapper, on both.
bool isFebruary29OfACommonYear(const SystemTime &t) {
    bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    return t.month == 2 && t.day == 29 && !leap;
}

} // namespace

int utcToLocalTime(const SystemTime *utc, SystemTime *local) {
    if (utc && isFebruary29OfACommonYear(*utc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    TIME_ZONE_INFORMATION zone;
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
        return 0;
    return SystemTimeToTzSpecificLocalTime(&zone, reinterpret_cast<const SYSTEMTIME *>(utc),
                                           reinterpret_cast<SYSTEMTIME *>(local))
               ? 1
               : 0;
}

int64_t timeNow() {
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace plat::win32
