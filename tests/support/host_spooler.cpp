/*
 * Keeps a table of live printer records and answers three spooler calls from it on Windows. The
 * table is the state of one routing double, and a record's own address serves as its handle. Each
 * replacement looks the handle up there, then either passes the record to the plat::host functions
 * or forwards the call to the table below. RegisterHost fills a slot and UnregisterHost empties
 * it, so a handle is answered from its record only between the two.
 */
#include "host_spooler.h"

#ifdef _WIN32

#include "host_answers.h"
#include "ops_override.h"

#include <atomic>

namespace kvtest {

namespace {

constexpr uint32_t kMaxHosts = 64;

struct Hosts {
    // Null marks a free slot.
    std::atomic<const KvHostPrinter *> live[kMaxHosts];
};

const plat::PlatformOps &next() {
    return DoubleNext<Hosts>();
}

const KvHostPrinter *hostOf(plat::Handle handle) {
    // Free slots hold null, so without this check a null handle would match one.
    if (!handle)
        return nullptr;
    for (auto &slot : DoubleState<Hosts>().live) {
        // Only addresses are compared; a handle of the real spooler is never dereferenced here.
        if (slot.load() == handle)
            return static_cast<const KvHostPrinter *>(handle);
    }
    return nullptr;
}

// Turns an error code into the Win32 result: 0 gives 1, while 5 sets the last error to 5 and gives
// 0.
int succeeded(uint32_t error) {
    if (error) {
        next().setLastError(error);
        return 0;
    }
    return 1;
}

int hostGetPrinter(plat::Handle printer, uint32_t level, uint8_t *buffer, uint32_t size,
                   uint32_t *needed) {
    const KvHostPrinter *host = hostOf(printer);
    if (!host)
        return next().getPrinterW(printer, level, buffer, size, needed);
    return succeeded(plat::host::getPrinter(*host, level, buffer, size, needed));
}

int hostGetJob(plat::Handle printer, uint32_t jobId, uint32_t level, uint8_t *buffer, uint32_t size,
               uint32_t *needed) {
    const KvHostPrinter *host = hostOf(printer);
    if (!host)
        return next().getJobW(printer, jobId, level, buffer, size, needed);
    return succeeded(plat::host::getJob(*host, jobId, level, buffer, size, needed));
}

int hostWritePrinter(plat::Handle printer, const void *bytes, uint32_t count, uint32_t *written) {
    const KvHostPrinter *host = hostOf(printer);
    if (!host)
        return next().writePrinter(printer, bytes, count, written);
    return succeeded(plat::host::writePrinter(*host, bytes, count, written));
}

// The routing double, made over the backend's table and kept for the life of
// the program (tables installed later forward to it); null until then.
std::atomic<Double<Hosts> *> routing{nullptr};

Double<Hosts> *installRouting() {
    if (Double<Hosts> *made = routing.load())
        return made;
    // The routing is never taken out again, so it may only sit on the backend's table; a test's
    // double below it could go away while calls are still forwarded to it.
    if (&plat::ops() != &plat::backendOps())
        return nullptr;
    auto *made = new Double<Hosts>();
    made->table().getPrinterW = hostGetPrinter;
    made->table().getJobW = hostGetJob;
    made->table().writePrinter = hostWritePrinter;
    made->install();
    routing = made;
    return made;
}

// In force before main, so that whatever a test installs (an override, the
// fault seam) before it makes its first printer forwards to the routing.
const bool routingAtStart = (installRouting(), true);

} // namespace

void RegisterHost(const KvHostPrinter *host) {
    Double<Hosts> *hosts = installRouting();
    if (!hosts)
        return;
    for (auto &slot : hosts->state().live) {
        // Reset for each slot, because a failed exchange overwrites it with what the slot holds.
        const KvHostPrinter *none = nullptr;
        if (slot.compare_exchange_strong(none, host))
            break;
    }
}

// Empties the first slot that holds the record; a record that was never entered changes nothing.
void UnregisterHost(const KvHostPrinter *host) {
    Double<Hosts> *hosts = routing.load();
    if (!hosts)
        return;
    for (auto &slot : hosts->state().live) {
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
