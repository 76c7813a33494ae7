// User name, computer name, version and times with the Win32 protocols.
#include "platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace {

using NameQuery = int (*)(uint16_t *, uint32_t *);

struct NameCase {
    const char *what;
    NameQuery query;
    uint32_t tooSmallError;
};

// Too small (also no buffer at all): fails with the case's error and the
// count needed with the terminator; big enough: the name and its terminator.
// The computer name reports its length without the terminator on success,
// the user name with it.
TEST(SysInfo, NameSizeProtocol) {
    const NameCase cases[] = {
        {"computer name", plat::getComputerNameW, plat::kErrorBufferOverflow},
        {"user name", plat::getUserNameW, plat::kErrorInsufficientBuffer},
    };
    for (const NameCase &c : cases) {
        uint32_t size = 0;
        plat::setLastError(0);
        ASSERT_EQ(c.query(nullptr, &size), 0) << c.what;
        EXPECT_EQ(plat::getLastError(), c.tooSmallError) << c.what;
        const uint32_t needed = size;
        ASSERT_GE(needed, 2u) << c.what;

        std::vector<uint16_t> buffer(needed + 4, 0xAAAA);
        size = needed - 1;
        plat::setLastError(0);
        EXPECT_EQ(c.query(buffer.data(), &size), 0) << c.what;
        EXPECT_EQ(plat::getLastError(), c.tooSmallError) << c.what;
        EXPECT_EQ(size, needed) << c.what;

        size = needed;
        ASSERT_EQ(c.query(buffer.data(), &size), 1) << c.what;
        const bool computer = c.query == plat::getComputerNameW;
        EXPECT_EQ(size, computer ? needed - 1 : needed) << c.what;
        EXPECT_EQ(buffer[needed - 1], 0) << c.what;
        EXPECT_EQ(buffer[needed], 0xAAAA) << c.what;
        for (uint32_t i = 0; i + 1 < needed; ++i)
            EXPECT_NE(buffer[i], 0) << c.what << " at " << i;
    }
}

#ifndef _WIN32
TEST(SysInfo, ComputerNameIsTheShortHostName) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string expected(host);
    expected = expected.substr(0, expected.find('.'));
    uint16_t buffer[256];
    uint32_t size = 256;
    ASSERT_EQ(plat::getComputerNameW(buffer, &size), 1);
    std::string got;
    for (uint32_t i = 0; i < size; ++i)
        got.push_back(static_cast<char>(buffer[i])); // host names are ASCII
    EXPECT_EQ(got, expected);
}
#endif

TEST(SysInfo, VersionRecords) {
    plat::OsVersionInfo info;
    std::memset(&info, 0xCC, sizeof info);
    info.size = plat::kOsVersionInfoExSize;
    ASSERT_EQ(plat::getVersionEx(&info), 1);
    EXPECT_EQ(info.platformId, 2u);
    EXPECT_GT(info.majorVersion, 0u);
    EXPECT_EQ(info.size, plat::kOsVersionInfoExSize);

    // the basic record: nothing written behind its 148 bytes
    std::memset(&info, 0xCC, sizeof info);
    info.size = plat::kOsVersionInfoSize;
    ASSERT_EQ(plat::getVersionEx(&info), 1);
    EXPECT_EQ(info.platformId, 2u);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&info);
    for (size_t i = plat::kOsVersionInfoSize; i < sizeof info; ++i)
        EXPECT_EQ(bytes[i], 0xCC) << "byte " << i;

    for (uint32_t size : {0u, 100u, 147u, 157u}) {
        info.size = size;
        EXPECT_EQ(plat::getVersionEx(&info), 0) << size;
#ifndef _WIN32
        EXPECT_EQ(plat::getLastError(), plat::kErrorInvalidParameter) << size;
#endif
    }
}

#ifndef _WIN32
TEST(SysInfo, VersionIsTheKernelRelease) {
    utsname system{};
    ASSERT_EQ(uname(&system), 0);
    unsigned major = 0, minor = 0;
    ASSERT_GE(std::sscanf(system.release, "%u.%u", &major, &minor), 1);
    plat::OsVersionInfo info{};
    info.size = plat::kOsVersionInfoExSize;
    ASSERT_EQ(plat::getVersionEx(&info), 1);
    EXPECT_EQ(info.majorVersion, major);
    EXPECT_EQ(info.minorVersion, minor);
}
#endif

int64_t secondsOf(const plat::SystemTime &t) {
    // days from civil (proleptic Gregorian), for comparing with time()
    const int y = t.year - (t.month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (t.month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + t.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

TEST(SysInfo, SystemTimeIsUtcNow) {
    const int64_t before = plat::timeNow();
    plat::SystemTime now{};
    plat::getSystemTime(&now);
    const int64_t after = plat::timeNow();
    EXPECT_GE(secondsOf(now), before);
    EXPECT_LE(secondsOf(now), after);
    EXPECT_LE(now.milliseconds, 999);
    EXPECT_LE(now.dayOfWeek, 6);
    EXPECT_LE(std::abs(plat::timeNow() - static_cast<int64_t>(std::time(nullptr))), 1);
}

TEST(SysInfo, InvalidTimesAreNotConverted) {
    const plat::SystemTime invalid[] = {
        {2024, 13, 0, 1, 0, 0, 0, 0}, // month 13
#ifndef _WIN32                        // Wine takes every February for a leap one
        {2023, 2, 0, 29, 0, 0, 0, 0}, // 29 February of a common year
#endif
        {2024, 4, 0, 31, 0, 0, 0, 0}, // 31 April
        {2024, 1, 0, 1, 24, 0, 0, 0}, // hour 24
        {2024, 1, 0, 0, 0, 0, 0, 0},  // day 0
    };
    for (const auto &t : invalid) {
        plat::SystemTime local{};
        EXPECT_EQ(plat::utcToLocalTime(&t, &local), 0)
            << t.year << "-" << t.month << "-" << t.day << " " << t.hour;
    }
}

// Conversions on several threads at once all give the time a single one
// gives; under the thread sanitizer the zone state they share is checked
// as well.
struct ConversionRun {
    plat::SystemTime local[40];
    int converted = 0;
};
constexpr plat::SystemTime kConvertedUtc = {2024, 2, 4, 29, 23, 30, 15, 250};

uint32_t KV_STDCALL ConvertRepeatedly(void *argument) {
    auto *run = static_cast<ConversionRun *>(argument);
    for (plat::SystemTime &local : run->local)
        run->converted += plat::utcToLocalTime(&kConvertedUtc, &local);
    return 0;
}

TEST(SysInfo, UtcToLocalTimeOnSeveralThreadsAtOnce) {
    plat::SystemTime expected{};
    ASSERT_EQ(plat::utcToLocalTime(&kConvertedUtc, &expected), 1);
    ConversionRun runs[6];
    plat::Handle threads[6] = {};
    for (int i = 0; i < 6; ++i) {
        uint32_t id = 0;
        threads[i] = plat::createThread(ConvertRepeatedly, &runs[i], &id);
        ASSERT_NE(threads[i], nullptr);
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(plat::waitForSingleObject(threads[i], plat::kInfinite), plat::kWaitObject0);
        plat::closeHandle(threads[i]);
        EXPECT_EQ(runs[i].converted, 40);
        for (const plat::SystemTime &local : runs[i].local)
            EXPECT_EQ(std::memcmp(&local, &expected, sizeof local), 0);
    }
}

#ifndef _WIN32
// The conversion follows the zone in force at the call, across a day and a
// month boundary of a leap year.
TEST(SysInfo, UtcToLocalTimeInTheCurrentZone) {
    const char *old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    const plat::SystemTime utc = {2024, 2, 4, 29, 23, 30, 15, 250}; // Thursday
    const struct {
        const char *zone;
        plat::SystemTime local;
    } cases[] = {
        {"UTC0", {2024, 2, 4, 29, 23, 30, 15, 250}},
        {"XYZ-2", {2024, 3, 5, 1, 1, 30, 15, 250}},  // two hours east: Friday 1 March
        {"ABC5", {2024, 2, 4, 29, 18, 30, 15, 250}}, // five hours west
    };
    for (const auto &c : cases) {
        setenv("TZ", c.zone, 1);
        plat::SystemTime local{};
        ASSERT_EQ(plat::utcToLocalTime(&utc, &local), 1) << c.zone;
        EXPECT_EQ(std::memcmp(&local, &c.local, sizeof local), 0)
            << c.zone << ": " << local.year << "-" << local.month << "-" << local.day << " "
            << local.hour << ":" << local.minute << " dow " << local.dayOfWeek;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
#endif

} // namespace
