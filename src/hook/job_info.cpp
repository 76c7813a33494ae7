#include "job_info.h"

#include "job_lock.h"
#include "records/global_block.h"
#include "records/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t kInfoLevel = 2;

// A record the spooler sizes larger than this is refused: the size comes
// from outside, and no level-2 record comes near it.
constexpr uint32_t kMaxRecordSize = 1u << 20;

// Longest user or computer name taken, in UTF-16 characters.
constexpr uint32_t kMaxNameCharacters = 32767;

constexpr uint32_t kFirstComputerNameCharacters = 16;

// The answer of one spooler query by the size protocol.
enum class Answer {
    NotSized, // the size query did not report a size: the spooler cannot describe it
    Failed,   // sized, but no buffer or no record
    Given,
};

struct SpoolerRecord {
    Answer answer = Answer::NotSized;
    GlobalBlock buffer;
};

// Asks the size first, then for the record into a buffer of that size. The
// job lock is entered and left around each single call.
template <typename Query>
SpoolerRecord AskSpooler(JobContext &job, size_t recordSize, Query query) {
    SpoolerRecord record;
    uint32_t needed = 0;
    uint32_t error = plat::kErrorSuccess;
    int given;
    {
        JobLockScope lock(job.jobLock);
        given = query(nullptr, 0, &needed);
        error = plat::getLastError();
    }
    if (given || needed == 0 || error != plat::kErrorInsufficientBuffer)
        return record;
    record.answer = Answer::Failed;
    if (needed < recordSize || needed > kMaxRecordSize)
        return record;
    GlobalBlock buffer(needed);
    if (!buffer)
        return record;
    {
        JobLockScope lock(job.jobLock);
        uint32_t again = 0;
        given = query(buffer.bytes(), needed, &again);
    }
    if (!given)
        return record;
    record.answer = Answer::Given;
    record.buffer = std::move(buffer);
    return record;
}

SpoolerRecord AskPrinterRecord(JobContext &job) {
    return AskSpooler(
        job, sizeof(plat::PrinterInfo2), [&job](uint8_t *buffer, uint32_t size, uint32_t *needed) {
            return plat::getPrinterW(job.printerHandle, kInfoLevel, buffer, size, needed);
        });
}

SpoolerRecord AskJobRecord(JobContext &job) {
    return AskSpooler(
        job, sizeof(plat::JobInfo2), [&job](uint8_t *buffer, uint32_t size, uint32_t *needed) {
            return plat::getJobW(job.printerHandle, job.jobId, kInfoLevel, buffer, size, needed);
        });
}

// A text of a spooler record is taken only when it lies inside the record's
// buffer and ends there: the record comes from outside.
plat::WideText TextInRecord(plat::WideText text, const GlobalBlock &buffer) {
    if (!text)
        return nullptr;
    auto first = reinterpret_cast<uintptr_t>(buffer.bytes());
    auto end = first + buffer.size();
    auto at = reinterpret_cast<uintptr_t>(text);
    if (at < first || at >= end || (at - first) % sizeof(uint16_t) != 0)
        return nullptr;
    size_t characters = (end - at) / sizeof(uint16_t);
    for (size_t i = 0; i < characters; ++i) {
        if (text[i] == 0)
            return text;
    }
    return nullptr;
}

// The driver's name from the printer record, and the job's driver key,
// which is built from it.
void TakeDriver(JobContext &job, const plat::PrinterInfo2 &info, const GlobalBlock &buffer) {
    plat::WideText driverName = TextInRecord(info.driverName, buffer);
    CopyWideText(job.bannerParameters.driverName, driverName,
                 sizeof job.bannerParameters.driverName);
    CopyText(job.driverKey, sizeof job.driverKey, kDriverKeyRoot);
    AppendWideText(job.driverKey, driverName, sizeof job.driverKey);
}

bool CarriesNoTime(const plat::SystemTime &time) {
    static constexpr plat::SystemTime kNoTime{};
    return std::memcmp(&time, &kNoTime, sizeof time) == 0;
}

// The local time of a UTC time; the UTC time itself when the time zone or
// the conversion fails.
plat::SystemTime LocalTimeOf(const plat::SystemTime &utc) {
    plat::SystemTime local{};
    if (!plat::utcToLocalTime(&utc, &local))
        local = utc;
    return local;
}

void TakeJobRecord(JobContext &job, const plat::JobInfo2 &record, const GlobalBlock &buffer) {
    BannerParameters &banner = job.bannerParameters;
    // A record without a time (some spoolers leave Submitted zero) gets the
    // current time, so that the clean-up date rule still sees a date.
    plat::SystemTime submitted = record.submitted;
    if (CarriesNoTime(submitted))
        plat::getSystemTime(&submitted);
    job.submittedTime = submitted;
    CopyWideText(banner.printerName, TextInRecord(record.printerName, buffer),
                 sizeof banner.printerName);
    CopyWideText(banner.userName, TextInRecord(record.userName, buffer), sizeof banner.userName);
    CopyWideText(banner.documentName, TextInRecord(record.document, buffer),
                 sizeof banner.documentName);
    FormatSystemVersion(banner.systemVersion, sizeof banner.systemVersion);
    banner.priority = record.priority;
    banner.totalPages = record.totalPages;
    banner.localSubmitted = LocalTimeOf(submitted);
}

// A name asked for by the size protocol of the user and computer name
// services, in a block one character larger than the service is told, so
// that the name ends inside it whatever the service wrote.
GlobalBlock NameBlock(uint32_t characters) {
    GlobalBlock block((static_cast<size_t>(characters) + 1) * sizeof(uint16_t));
    return block;
}

void EndName(GlobalBlock &block, uint32_t capacity, uint32_t length) {
    block.as<uint16_t>()[std::min(length, capacity)] = 0;
}

void TakeUserName(JobContext &job) {
    uint32_t length = 0;
    plat::getUserNameW(nullptr, &length);
    if (length == 0 || length > kMaxNameCharacters)
        return;
    GlobalBlock name = NameBlock(length);
    if (!name)
        return;
    uint32_t size = length;
    if (!plat::getUserNameW(name.as<uint16_t>(), &size))
        return;
    EndName(name, length, size);
    CopyWideText(job.bannerParameters.userName, name.as<uint16_t>(),
                 sizeof job.bannerParameters.userName);
}

void TakeMachineName(JobContext &job) {
    uint32_t capacity = kFirstComputerNameCharacters;
    GlobalBlock name = NameBlock(capacity);
    if (!name)
        return;
    uint32_t size = capacity;
    if (!plat::getComputerNameW(name.as<uint16_t>(), &size)) {
        if (plat::getLastError() != plat::kErrorBufferOverflow || size == 0 ||
            size > kMaxNameCharacters)
            return;
        capacity = size;
        name = NameBlock(capacity);
        if (!name)
            return;
        size = capacity;
        if (!plat::getComputerNameW(name.as<uint16_t>(), &size))
            return;
    }
    EndName(name, capacity, size);
    if (name.as<uint16_t>()[0] == 0)
        return;
    char *machine = job.bannerParameters.machineName;
    CopyText(machine, sizeof job.bannerParameters.machineName, "\\\\");
    AppendWideText(machine, name.as<uint16_t>(), sizeof job.bannerParameters.machineName);
}

// The fallback for a job the spooler cannot describe: the printer record
// again, the user that runs this side, and the current time.
void TakeFallbackInfo(JobContext &job) {
    BannerParameters &banner = job.bannerParameters;
    SpoolerRecord printer = AskPrinterRecord(job);
    if (printer.answer == Answer::Given) {
        const auto &info = *printer.buffer.as<plat::PrinterInfo2>();
        CopyWideText(banner.printerName, TextInRecord(info.printerName, printer.buffer),
                     sizeof banner.printerName);
        TakeDriver(job, info, printer.buffer);
    }
    TakeUserName(job);
    // The banner shows the current time; the submission time stays unknown.
    plat::SystemTime now{};
    plat::getSystemTime(&now);
    banner.localSubmitted = LocalTimeOf(now);
    CopyText(banner.systemVersion, sizeof banner.systemVersion, "Windows 2000");
}

// The ANSI form of a terminated UTF-16 text in a block of its own; an empty
// block when the conversion fails.
GlobalBlock ConvertWideText(const uint16_t *source) {
    int needed = plat::wideToAnsi(source, -1, nullptr, 0);
    if (needed <= 0)
        return {};
    GlobalBlock text(static_cast<size_t>(needed) + 1);
    if (!text || plat::wideToAnsi(source, -1, text.as<char>(), needed) <= 0)
        return {};
    return text;
}

void PlaceWideText(char *destination, uint32_t used, const uint16_t *source, uint32_t limit) {
    if (!destination || limit == 0 || !source || source[0] == 0)
        return;
    GlobalBlock text = ConvertWideText(source);
    if (!text) {
        destination[0] = '\0';
        return;
    }
    CopyTextCut(destination + used, limit - used, text.as<char>());
}

} // namespace

void CopyWideText(char *destination, const uint16_t *source, uint32_t limit) {
    PlaceWideText(destination, 0, source, limit);
}

void AppendWideText(char *destination, const uint16_t *source, uint32_t limit) {
    if (!destination || limit == 0)
        return;
    PlaceWideText(destination, TextLength(destination, limit - 1), source, limit);
}

void FormatSystemVersion(char *destination, uint32_t size) {
    plat::OsVersionInfo info{};
    info.size = plat::kOsVersionInfoExSize;
    if (!plat::getVersionEx(&info)) {
        info = {};
        info.size = plat::kOsVersionInfoSize;
        if (!plat::getVersionEx(&info))
            return;
    }
    static const char *const kPlatformNames[] = {"Windows 32s ", "Windows ", "Windows NT "};
    if (info.platformId >= std::size(kPlatformNames) || !destination || size == 0)
        return;
    std::snprintf(destination, size, "%s%d.%02d", kPlatformNames[info.platformId],
                  static_cast<int>(info.majorVersion), static_cast<int>(info.minorVersion));
}

void GatherJobInfo(JobContext &job) {
    BannerParameters &banner = job.bannerParameters;
    banner.copyCounter = 1;

    SpoolerRecord printer = AskPrinterRecord(job);
    if (printer.answer == Answer::Given) {
        const auto &info = *printer.buffer.as<plat::PrinterInfo2>();
        CopyWideText(banner.printerComment, TextInRecord(info.comment, printer.buffer),
                     sizeof banner.printerComment);
        CopyWideText(job.printerName, TextInRecord(info.printerName, printer.buffer),
                     sizeof job.printerName);
        TakeDriver(job, info, printer.buffer);
    }

    SpoolerRecord record = AskJobRecord(job);
    if (record.answer == Answer::Given)
        TakeJobRecord(job, *record.buffer.as<plat::JobInfo2>(), record.buffer);
    else if (record.answer == Answer::NotSized)
        TakeFallbackInfo(job);

    TakeMachineName(job);
}
