#include "host_spooler.h"

#ifdef _WIN32

#include "host_answers.h"
#include "platform.h"

#include <atomic>

namespace kvtest {

namespace {

constexpr uint32_t kMaxHosts = 64;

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

int succeeded(uint32_t error) {
    if (error) {
        backend().setLastError(error);
        return 0;
    }
    return 1;
}

int hostGetPrinter(plat::Handle printer, uint32_t level, uint8_t *buffer, uint32_t size,
                   uint32_t *needed) {
    const KvHostPrinter *host = hostOf(printer);
    if (!host)
        return backend().getPrinterW(printer, level, buffer, size, needed);
    return succeeded(plat::host::getPrinter(*host, level, buffer, size, needed));
}

int hostGetJob(plat::Handle printer, uint32_t jobId, uint32_t level, uint8_t *buffer, uint32_t size,
               uint32_t *needed) {
    const KvHostPrinter *host = hostOf(printer);
    if (!host)
        return backend().getJobW(printer, jobId, level, buffer, size, needed);
    return succeeded(plat::host::getJob(*host, jobId, level, buffer, size, needed));
}

int hostWritePrinter(plat::Handle printer, const void *bytes, uint32_t count, uint32_t *written) {
    const KvHostPrinter *host = hostOf(printer);
    if (!host)
        return backend().writePrinter(printer, bytes, count, written);
    return succeeded(plat::host::writePrinter(*host, bytes, count, written));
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
