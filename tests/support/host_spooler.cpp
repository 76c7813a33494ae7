#include "host_spooler.h"

#ifdef _WIN32

#include "platform.h"

#include <atomic>
#include <cstring>

namespace kvtest {

namespace {

constexpr uint32_t kMaxHosts = 64;
constexpr uint32_t kErrorInvalidLevel = 124;
// bounds the scan of a text whose terminator the host forgot
constexpr uint32_t kMaxTextCharacters = 32767;

std::atomic<const KvHostPrinter *> hosts[kMaxHosts];
plat::PlatformOps routing;

const plat::PlatformOps &backend() {
    return plat::backendOps();
}

const KvHostPrinter *hostOf(plat::Handle handle) {
    if (!handle)
        return nullptr;
    for (auto &slot : hosts) {
        if (slot.load() == handle)
            return static_cast<const KvHostPrinter *>(handle);
    }
    return nullptr;
}

uint32_t textBytes(const uint16_t *text) {
    if (!text)
        return 0;
    uint32_t length = 0;
    while (length < kMaxTextCharacters && text[length] != 0)
        ++length;
    return (length + 1) * sizeof(uint16_t);
}

// Lays texts out behind the record in the caller's buffer.
struct Layout {
    uint8_t *buffer;
    uint32_t used;
    const uint16_t *place(const uint16_t *text) {
        if (!text)
            return nullptr;
        uint32_t bytes = textBytes(text);
        auto *copy = reinterpret_cast<uint16_t *>(buffer + used);
        std::memcpy(copy, text, bytes - sizeof(uint16_t));
        copy[bytes / sizeof(uint16_t) - 1] = 0;
        used += bytes;
        return copy;
    }
};

int fail(uint32_t error) {
    backend().setLastError(error);
    return 0;
}

bool checkQuery(uint32_t level, uint32_t *needed) {
    if (!needed)
        return fail(plat::kErrorInvalidParameter);
    *needed = 0;
    if (level != 2)
        return fail(kErrorInvalidLevel);
    return true;
}

int hostGetPrinter(plat::Handle printer, uint32_t level, uint8_t *buffer, uint32_t size,
                   uint32_t *needed) {
    const KvHostPrinter *host = hostOf(printer);
    if (!host)
        return backend().getPrinterW(printer, level, buffer, size, needed);
    if (!checkQuery(level, needed))
        return 0;
    KvPrinterInfo info{};
    if (!host->getPrinter || !host->getPrinter(host->context, &info))
        return fail(plat::kErrorInvalidPrinterName);
    *needed = sizeof(plat::PrinterInfo2) + textBytes(info.printerName) +
              textBytes(info.driverName) + textBytes(info.comment);
    if (!buffer || size < *needed)
        return fail(plat::kErrorInsufficientBuffer);
    plat::PrinterInfo2 record{};
    Layout layout{buffer, sizeof record};
    record.printerName = layout.place(info.printerName);
    record.driverName = layout.place(info.driverName);
    record.comment = layout.place(info.comment);
    std::memcpy(buffer, &record, sizeof record);
    return 1;
}

int hostGetJob(plat::Handle printer, uint32_t jobId, uint32_t level, uint8_t *buffer, uint32_t size,
               uint32_t *needed) {
    const KvHostPrinter *host = hostOf(printer);
    if (!host)
        return backend().getJobW(printer, jobId, level, buffer, size, needed);
    if (!checkQuery(level, needed))
        return 0;
    KvJobInfo info{};
    if (!host->getJob || !host->getJob(host->context, jobId, &info))
        return fail(plat::kErrorInvalidParameter); // never 122: the job cannot be described
    *needed = sizeof(plat::JobInfo2) + textBytes(info.printerName) + textBytes(info.userName) +
              textBytes(info.document);
    if (!buffer || size < *needed)
        return fail(plat::kErrorInsufficientBuffer);
    plat::JobInfo2 record{};
    Layout layout{buffer, sizeof record};
    record.jobId = jobId;
    record.printerName = layout.place(info.printerName);
    record.userName = layout.place(info.userName);
    record.document = layout.place(info.document);
    record.priority = info.priority;
    record.totalPages = info.totalPages;
    std::memcpy(&record.submitted, info.submitted, sizeof record.submitted);
    std::memcpy(buffer, &record, sizeof record);
    return 1;
}

int hostWritePrinter(plat::Handle printer, const void *bytes, uint32_t count, uint32_t *written) {
    const KvHostPrinter *host = hostOf(printer);
    if (!host)
        return backend().writePrinter(printer, bytes, count, written);
    if (!written || (!bytes && count > 0) || !host->writePrinter)
        return fail(plat::kErrorInvalidParameter);
    *written = 0;
    if (!host->writePrinter(host->context, bytes, count, written))
        return fail(plat::kErrorWriteFault);
    if (*written > count)
        *written = count;
    return 1;
}

void installRouting() {
    static std::atomic<bool> installed{false};
    if (installed.load() || &plat::ops() != &backend())
        return;
    routing = backend();
    routing.getPrinterW = hostGetPrinter;
    routing.getJobW = hostGetJob;
    routing.writePrinter = hostWritePrinter;
    plat::install(&routing);
    installed = true;
}

// In force before main, so that whatever a test installs (an override, the
// fault seam) before it makes its first printer forwards to the routing.
const bool routingAtStart = (installRouting(), true);

} // namespace

void RegisterHost(const KvHostPrinter *host) {
    for (auto &slot : hosts) {
        const KvHostPrinter *none = nullptr;
        if (slot.compare_exchange_strong(none, host))
            break;
    }
    installRouting();
}

void UnregisterHost(const KvHostPrinter *host) {
    for (auto &slot : hosts) {
        const KvHostPrinter *expected = host;
        if (slot.compare_exchange_strong(expected, nullptr))
            break;
    }
}

} // namespace kvtest

#else

namespace kvtest {

void RegisterHost(const KvHostPrinter *) {}
void UnregisterHost(const KvHostPrinter *) {}

} // namespace kvtest

#endif
