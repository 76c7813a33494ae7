// The spooler's GetPrinterW, GetJobW and WritePrinter over the host's
// KvHostPrinter record, answered by the Win32 protocol (host_answers.h).
#include "backend.h"

#include "host_answers.h"
#include "kvspool/host.h"

namespace plat::posix {

namespace {

const KvHostPrinter *hostOf(Handle printer) {
    auto *host = static_cast<const KvHostPrinter *>(printer);
    // The null and kInvalidHandle tests must precede the size test, which dereferences the
    // pointer. A larger record passes; a smaller one is refused, as it could lack fields read
    // later.
    if (!host || host == kInvalidHandle || host->size < sizeof(KvHostPrinter)) {
        setLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return host;
}

// Maps error 0 to a return of 1, leaving the last error as it was; a nonzero code is stored and
// gives 0.
int succeeded(uint32_t error) {
    if (error) {
        setLastError(error);
        return 0;
    }
    return 1;
}

} // namespace

int getPrinterW(Handle printer, uint32_t level, uint8_t *buffer, uint32_t size, uint32_t *needed) {
    const KvHostPrinter *hostPrinter = hostOf(printer);
    // For a rejected handle && stops here, so the error from hostOf stands and *needed stays
    // unwritten.
    return hostPrinter && succeeded(host::getPrinter(*hostPrinter, level, buffer, size, needed));
}

int getJobW(Handle printer, uint32_t jobId, uint32_t level, uint8_t *buffer, uint32_t size,
            uint32_t *needed) {
    const KvHostPrinter *hostPrinter = hostOf(printer);
    return hostPrinter && succeeded(host::getJob(*hostPrinter, jobId, level, buffer, size, needed));
}

int writePrinter(Handle printer, const void *bytes, uint32_t count, uint32_t *written) {
    const KvHostPrinter *hostPrinter = hostOf(printer);
    // *written is likewise left untouched when the handle is rejected.
    return hostPrinter && succeeded(host::writePrinter(*hostPrinter, bytes, count, written));
}

} // namespace plat::posix
