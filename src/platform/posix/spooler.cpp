// The spooler's GetPrinterW, GetJobW and WritePrinter over the host's
// KvHostPrinter record. The host answers with plain pointers to its texts; the
// calls here give the core the Win32 protocol instead: a query into a buffer
// that is too small fails with ERROR_INSUFFICIENT_BUFFER and the size needed,
// a query into a big enough buffer fills the level-2 record at its start and
// the texts behind it.
#include "backend.h"

#include "kvspool/host.h"

#include <cstring>

namespace plat::posix {

namespace {

constexpr uint32_t kErrorInvalidLevel = 124;

// A host text longer than this is cut: it bounds the scan of a text whose
// terminator the host forgot, and keeps every size within 32 bits.
constexpr uint32_t kMaxTextCharacters = 32767;

const KvHostPrinter *hostOf(Handle printer) {
    auto *host = static_cast<const KvHostPrinter *>(printer);
    if (!host || host == kInvalidHandle || host->size < sizeof(KvHostPrinter)) {
        setLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return host;
}

uint32_t textLength(const uint16_t *text) {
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
int answerQuery(uint8_t *buffer, uint32_t size, uint32_t *needed, Fill fill) {
    RecordLayout sizing(nullptr, sizeof(Record));
    Record record{};
    fill(sizing, record);
    *needed = sizing.used();
    if (!buffer || size < sizing.used()) {
        setLastError(kErrorInsufficientBuffer);
        return 0;
    }
    RecordLayout layout(buffer, sizeof(Record));
    record = Record{};
    fill(layout, record);
    std::memcpy(buffer, &record, sizeof(Record));
    return 1;
}

bool checkQuery(uint32_t level, uint32_t *needed) {
    if (!needed) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    *needed = 0;
    if (level != 2) {
        setLastError(kErrorInvalidLevel);
        return false;
    }
    return true;
}

} // namespace

int getPrinterW(Handle printer, uint32_t level, uint8_t *buffer, uint32_t size, uint32_t *needed) {
    const KvHostPrinter *host = hostOf(printer);
    if (!host || !checkQuery(level, needed))
        return 0;
    KvPrinterInfo info{};
    if (!host->getPrinter || !host->getPrinter(host->context, &info)) {
        setLastError(kErrorInvalidPrinterName);
        return 0;
    }
    return answerQuery<PrinterInfo2>(buffer, size, needed,
                                     [&info](RecordLayout &layout, PrinterInfo2 &record) {
                                         record.printerName = layout.place(info.printerName);
                                         record.driverName = layout.place(info.driverName);
                                         record.comment = layout.place(info.comment);
                                     });
}

int getJobW(Handle printer, uint32_t jobId, uint32_t level, uint8_t *buffer, uint32_t size,
            uint32_t *needed) {
    const KvHostPrinter *host = hostOf(printer);
    if (!host || !checkQuery(level, needed))
        return 0;
    KvJobInfo info{};
    if (!host->getJob || !host->getJob(host->context, jobId, &info)) {
        // Never ERROR_INSUFFICIENT_BUFFER: the caller then knows the job
        // cannot be described at all and takes its fallback.
        setLastError(kErrorInvalidParameter);
        return 0;
    }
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

int writePrinter(Handle printer, const void *bytes, uint32_t count, uint32_t *written) {
    const KvHostPrinter *host = hostOf(printer);
    if (!host)
        return 0;
    if (!written || (!bytes && count > 0) || !host->writePrinter) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    *written = 0;
    if (!host->writePrinter(host->context, bytes, count, written)) {
        setLastError(kErrorWriteFault);
        return 0;
    }
    // The host cannot have taken more than it was given.
    if (*written > count)
        *written = count;
    return 1;
}

} // namespace plat::posix
