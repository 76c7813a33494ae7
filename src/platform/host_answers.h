// The spooler's GetPrinterW, GetJobW and WritePrinter answered from a host's
// KvHostPrinter record. The host answers with plain pointers to its texts; the
// answers here follow the Win32 protocol instead: a query into a buffer that
// is too small fails with ERROR_INSUFFICIENT_BUFFER and the size needed, a
// query into a big enough buffer fills the level-2 record at its start and
// the texts behind it.
//
// The posix backend answers every printer this way. The Windows build of the
// tests answers its test printers the same way, so the functions are inline:
// they are compiled only where they are used. Each returns 0, or the error
// the call fails with, which the caller sets as the last error.
#pragma once

#include "kvspool/host.h"
#include "platform.h"

#include <cstdint>
#include <cstring>

namespace plat::host {

constexpr uint32_t kErrorInvalidLevel = 124;

// A host text longer than this is cut: it bounds the scan of a text whose
// terminator the host forgot, and keeps every size within 32 bits.
constexpr uint32_t kMaxTextCharacters = 32767;

inline uint32_t textLength(const uint16_t *text) {
    uint32_t length = 0;
    while (text && length < kMaxTextCharacters && text[length] != 0)
        ++length;
    return length;
}

// Lays a record and its texts out in the caller's buffer. The sizing pass
// (buffer null) and the filling pass walk the same texts the same way.
class RecordLayout {
public:
    RecordLayout(uint8_t *buffer, uint32_t recordSize) : buffer_(buffer), used_(recordSize) {}

    // Places text behind what is placed so far; null stays null.
    WideText place(const uint16_t *text) {
        if (!text)
            return nullptr;
        uint32_t length = textLength(text);
        uint32_t offset = used_;
        used_ += (length + 1) * sizeof(uint16_t);
        if (!buffer_)
            return nullptr;
        auto *copy = reinterpret_cast<uint16_t *>(buffer_ + offset);
        std::memcpy(copy, text, length * sizeof(uint16_t));
        copy[length] = 0;
        return copy;
    }

    uint32_t used() const { return used_; }

private:
    uint8_t *buffer_;
    uint32_t used_;
};

template <typename Record, typename Fill>
uint32_t answerQuery(uint8_t *buffer, uint32_t size, uint32_t *needed, Fill fill) {
    RecordLayout sizing(nullptr, sizeof(Record));
    Record record{};
    fill(sizing, record);
    *needed = sizing.used();
    if (!buffer || size < sizing.used())
        return kErrorInsufficientBuffer;
    RecordLayout layout(buffer, sizeof(Record));
    record = Record{};
    fill(layout, record);
    std::memcpy(buffer, &record, sizeof(Record));
    return kErrorSuccess;
}

inline uint32_t checkQuery(uint32_t level, uint32_t *needed) {
    if (!needed)
        return kErrorInvalidParameter;
    *needed = 0;
    return level == 2 ? kErrorSuccess : kErrorInvalidLevel;
}

inline uint32_t getPrinter(const KvHostPrinter &host, uint32_t level, uint8_t *buffer,
                           uint32_t size, uint32_t *needed) {
    if (uint32_t error = checkQuery(level, needed))
        return error;
    KvPrinterInfo info{};
    if (!host.getPrinter || !host.getPrinter(host.context, &info))
        return kErrorInvalidPrinterName;
    return answerQuery<PrinterInfo2>(buffer, size, needed,
                                     [&info](RecordLayout &layout, PrinterInfo2 &record) {
                                         record.printerName = layout.place(info.printerName);
                                         record.driverName = layout.place(info.driverName);
                                         record.comment = layout.place(info.comment);
                                     });
}

inline uint32_t getJob(const KvHostPrinter &host, uint32_t jobId, uint32_t level, uint8_t *buffer,
                       uint32_t size, uint32_t *needed) {
    if (uint32_t error = checkQuery(level, needed))
        return error;
    KvJobInfo info{};
    // Never ERROR_INSUFFICIENT_BUFFER: the caller then knows the job cannot
    // be described at all and takes its fallback.
    if (!host.getJob || !host.getJob(host.context, jobId, &info))
        return kErrorInvalidParameter;
    return answerQuery<JobInfo2>(
        buffer, size, needed, [&info, jobId](RecordLayout &layout, JobInfo2 &record) {
            record.jobId = jobId;
            record.printerName = layout.place(info.printerName);
            record.userName = layout.place(info.userName);
            record.document = layout.place(info.document);
            record.priority = info.priority;
            record.totalPages = info.totalPages;
            std::memcpy(&record.submitted, info.submitted, sizeof(record.submitted));
        });
}

inline uint32_t writePrinter(const KvHostPrinter &host, const void *bytes, uint32_t count,
                             uint32_t *written) {
    if (!written || (!bytes && count > 0) || !host.writePrinter)
        return kErrorInvalidParameter;
    *written = 0;
    if (!host.writePrinter(host.context, bytes, count, written))
        return kErrorWriteFault;
    // The host cannot have taken more than it was given.
    if (*written > count)
        *written = count;
    return kErrorSuccess;
}

} // namespace plat::host
