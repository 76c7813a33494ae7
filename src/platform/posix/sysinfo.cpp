// User, machine, version and time, answered with the Win32 size protocols.
//
// What POSIX cannot give as Windows does:
// - the computer name is the host name up to its first dot, not a NetBIOS name
//   of at most 15 upper-case characters;
// - the version is the kernel's (uname release "6.1.0-18" gives 6.1, build 0),
//   on platform 2 (the NT family), without a service pack text;
// - the user name is the effective user's login name.
#include "backend.h"
#include "utf16.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace plat::posix {

namespace {

std::string effectiveUserName() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> scratch(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
    passwd entry{};
    passwd *found = nullptr;
    int rc;
    while ((rc = getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(), &found)) == ERANGE &&
           scratch.size() < (1u << 20))
        scratch.resize(scratch.size() * 2);
    if (rc == 0 && found && found->pw_name && *found->pw_name)
        return found->pw_name;
    // A user without a passwd entry (a container's arbitrary uid) still has a name.
    if (const char *user = std::getenv("USER"); user && *user)
        return user;
    return std::to_string(geteuid());
}

std::string shortHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    std::string host(name);
    return host.substr(0, host.find('.'));
}

bool validTime(const SystemTime &time) {
    static const uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (time.year < 1601 || time.year > 30827 || time.month < 1 || time.month > 12 ||
        time.hour > 23 || time.minute > 59 || time.second > 59 || time.milliseconds > 999)
        return false;
    bool leap = (time.year % 4 == 0 && time.year % 100 != 0) || time.year % 400 == 0;
    unsigned days = kDays[time.month - 1] + (time.month == 2 && leap ? 1 : 0);
    return time.day >= 1 && time.day <= days;
}

void fromTm(const std::tm &tm, uint16_t milliseconds, SystemTime *out) {
    out->year = static_cast<uint16_t>(tm.tm_year + 1900);
    out->month = static_cast<uint16_t>(tm.tm_mon + 1);
    out->dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    out->day = static_cast<uint16_t>(tm.tm_mday);
    out->hour = static_cast<uint16_t>(tm.tm_hour);
    out->minute = static_cast<uint16_t>(tm.tm_min);
    out->second = static_cast<uint16_t>(tm.tm_sec);
    out->milliseconds = milliseconds;
}

// Leading decimal number of text, moving text past it and one separator.
uint32_t takeNumber(const char *&text) {
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') {
        if (value < 100000000)
            value = value * 10 + static_cast<uint32_t>(*text - '0');
        ++text;
    }
    if (*text == '.' || *text == '-')
        ++text;
    return value;
}

// A name into the caller's buffer of *size characters. Too small a buffer
// fails with shortError and the size needed, terminator included; on success
// *size is the length written, with the terminator when countTerminator.
int answerName(const std::u16string &name, uint16_t *buffer, uint32_t *size, uint32_t shortError,
               bool countTerminator) {
    if (!size) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    auto needed = static_cast<uint32_t>(name.size() + 1);
    if (*size < needed) {
        *size = needed;
        setLastError(shortError);
        return 0;
    }
    if (!buffer) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    std::memcpy(buffer, name.c_str(), needed * sizeof(uint16_t));
    *size = countTerminator ? needed : needed - 1;
    return 1;
}

} // namespace

int getUserNameW(uint16_t *buffer, uint32_t *size) {
    return answerName(utf8ToUtf16(effectiveUserName()), buffer, size, kErrorInsufficientBuffer,
                      true);
}

int getComputerNameW(uint16_t *buffer, uint32_t *size) {
    return answerName(utf8ToUtf16(shortHostName()), buffer, size, kErrorBufferOverflow, false);
}

int getVersionEx(OsVersionInfo *info) {
    if (!info || (info->size != kOsVersionInfoExSize && info->size != kOsVersionInfoSize)) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    utsname system{};
    if (uname(&system) != 0)
        return failWithErrno(errno);
    uint32_t size = info->size;
    // The basic record ends before the service pack fields: never write past it.
    std::memset(reinterpret_cast<uint8_t *>(info) + sizeof info->size, 0, size - sizeof info->size);
    const char *release = system.release;
    info->majorVersion = takeNumber(release);
    info->minorVersion = takeNumber(release);
    info->buildNumber = takeNumber(release);
    info->platformId = 2;
    if (size == kOsVersionInfoExSize)
        info->productType = 1; // a workstation
    return 1;
}

void getSystemTime(SystemTime *utc) {
    if (!utc)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm tm{};
    gmtime_r(&now.tv_sec, &tm);
    fromTm(tm, static_cast<uint16_t>(now.tv_nsec / 1000000), utc);
}

namespace {

std::mutex zoneLock;

} // namespace

int utcToLocalTime(const SystemTime *utc, SystemTime *local) {
    if (!utc || !local || !validTime(*utc)) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    std::tm tm{};
    tm.tm_year = utc->year - 1900;
    tm.tm_mon = utc->month - 1;
    tm.tm_mday = utc->day;
    tm.tm_hour = utc->hour;
    tm.tm_min = utc->minute;
    tm.tm_sec = utc->second;
    time_t seconds = timegm(&tm);
    std::tm converted{};
    bool convertedOk;
    {
        // The zone in force now, as Windows reads it for each call;
        // localtime_r alone keeps whatever zone the process saw first.
        // tzset replaces the zone state that a conversion on another thread
        // may be reading: one conversion at a time.
        std::lock_guard<std::mutex> zone(zoneLock);
        tzset();
        convertedOk = localtime_r(&seconds, &converted) != nullptr;
    }
    if (!convertedOk) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    fromTm(converted, utc->milliseconds, local);
    return 1;
}

// The clock of getSystemTime: glibc's time() reads a coarser one, which can
// still show the second before.
int64_t timeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}

} // namespace plat::posix
