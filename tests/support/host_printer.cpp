/*
 * Plays the spooler's side of a print job. The constructor fills a record with three static
 * callbacks and its own address as context; calls through the record come back to the object,
 * which answers from stored texts or takes the bytes written. Texts, output and file name are
 * guarded by one lock, while switches and counters are atomics that a test can change or read
 * without it.
 */
#include "host_printer.h"

#include "host_spooler.h"
#include "utf16.h"

#include <cstdio>

namespace kvtest {

std::u16string utf16(const std::string &text) {
    return plat::utf8ToUtf16(text);
}

namespace {

// Presence is kept apart from the text, so that a null text and an empty one can be told apart
// when textOf hands them out again.
void store(const char *text, bool &present, std::u16string &wideText) {
    present = text != nullptr;
    wideText = text ? utf16(text) : std::u16string();
}

const uint16_t *textOf(bool present, const std::u16string &text) {
    return present ? wide(text) : nullptr;
}

// The state lock bypasses whatever table is installed: a test's fault rules
// are meant for the library, not for its host.
struct Locked {
    explicit Locked(plat::CriticalSection *lock) : lock_(lock) {
        plat::backendOps().enterCriticalSection(lock_);
    }
    ~Locked() { plat::backendOps().leaveCriticalSection(lock_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    plat::CriticalSection *lock_;
};

} // namespace

// The record is registered last, when its callbacks, texts and job are all in place. It holds this
// object's address, which is why the class cannot be copied.
HostPrinter::HostPrinter() : lock_(plat::backendOps().createCriticalSection()) {
    record_.size = sizeof(KvHostPrinter);
    record_.context = this;
    record_.getPrinter = getPrinterThunk;
    record_.getJob = getJobThunk;
    record_.writePrinter = writePrinterThunk;
    setPrinter("KV Test Printer", "KV Test Driver", "a printer of the tests");
    setJob(Job{});
    RegisterHost(&record_);
}

HostPrinter::~HostPrinter() {
    // Unregistered before the lock goes, since the callbacks take that lock.
    UnregisterHost(&record_);
    plat::backendOps().deleteCriticalSection(lock_);
}

void HostPrinter::setPrinter(const char *printerName, const char *driverName, const char *comment) {
    Locked locked(lock_);
    store(printerName, hasPrinterName_, printerName_);
    store(driverName, hasDriverName_, driverName_);
    store(comment, hasComment_, comment_);
}

void HostPrinter::setJob(const Job &job) {
    Locked locked(lock_);
    store(job.printerName, hasJobPrinter_, jobPrinter_);
    store(job.userName, hasUser_, user_);
    store(job.document, hasDocument_, document_);
    job_ = job;
    // The caller's pointers may not outlive this call, so none of them is kept.
    job_.printerName = job_.userName = job_.document = nullptr; // kept above, as UTF-16
}

void HostPrinter::failWrite(uint32_t nth) {
    // Turns a relative count into an absolute call number: after 5 writes, nth = 1 stores 6, which
    // the next write reaches. Calls are numbered from 1, so 0 matches none.
    failAt_ = nth == 0 ? 0 : writeCalls_ + nth;
}

void HostPrinter::recordToFile(const std::string &path) {
    Locked locked(lock_);
    file_ = path;
}

std::string HostPrinter::output() const {
    Locked locked(lock_);
    return output_;
}

void HostPrinter::clearOutput() {
    Locked locked(lock_);
    output_.clear();
}

int HostPrinter::getPrinterThunk(void *context, KvPrinterInfo *info) {
    auto *self = static_cast<HostPrinter *>(context);
    // Counted before the availability check, so refused queries count too.
    ++self->printerQueries_;
    if (!self->printerAvailable_)
        return 0;
    Locked locked(self->lock_);
    // These pointers lead into the host's own strings; the lock covers filling the record, not
    // later reads through it.
    info->printerName = textOf(self->hasPrinterName_, self->printerName_);
    info->driverName = textOf(self->hasDriverName_, self->driverName_);
    info->comment = textOf(self->hasComment_, self->comment_);
    return 1;
}

int HostPrinter::getJobThunk(void *context, uint32_t jobId, KvJobInfo *info) {
    auto *self = static_cast<HostPrinter *>(context);
    ++self->jobQueries_;
    self->lastJobId_ = jobId;
    if (!self->jobAvailable_)
        return 0;
    Locked locked(self->lock_);
    info->printerName = textOf(self->hasJobPrinter_, self->jobPrinter_);
    info->userName = textOf(self->hasUser_, self->user_);
    info->document = textOf(self->hasDocument_, self->document_);
    const plat::SystemTime &t = self->job_.submitted;
    const uint16_t submitted[8] = {t.year, t.month,  t.dayOfWeek, t.day,
                                   t.hour, t.minute, t.second,    t.milliseconds};
    for (int i = 0; i < 8; ++i)
        info->submitted[i] = submitted[i];
    info->priority = self->job_.priority;
    info->totalPages = self->job_.totalPages;
    return 1;
}

int HostPrinter::writePrinterThunk(void *context, const void *bytes, uint32_t count,
                                   uint32_t *written) {
    return static_cast<HostPrinter *>(context)->write(bytes, count, written);
}

int HostPrinter::write(const void *bytes, uint32_t count, uint32_t *written) {
    const uint32_t call = ++writeCalls_;
    *written = 0;
    if (failAll_ || call == failAt_)
        return 0;
    const uint32_t limit = writeLimit_;
    uint32_t take = limit != 0 && count > limit ? limit : count;
    Locked locked(lock_);
    // With a bound of 10 and 8 bytes taken, a write of 5 takes 2 and succeeds; the next non-empty
    // write fails. An empty write still succeeds at the bound. The bound is read once, so a change
    // made meanwhile cannot upset the subtraction.
    if (const uint64_t bound = bound_; bound != kNoBound) {
        if (bytes_ >= bound && take > 0)
            return 0;
        if (take > bound - bytes_)
            take = static_cast<uint32_t>(bound - bytes_);
    }
    if (!file_.empty()) {
        std::FILE *file = std::fopen(file_.c_str(), "ab");
        if (!file)
            return 0;
        const bool ok = std::fwrite(bytes, 1, take, file) == take;
        // fclose comes first in the condition so that the file is closed even after a short
        // fwrite; its own failure counts because buffered bytes may be lost there.
        if (std::fclose(file) != 0 || !ok)
            return 0;
    } else {
        output_.append(static_cast<const char *>(bytes), take);
    }
    // Reached only when the bytes were stored, in the file or in memory, so failed writes do not
    // move the total towards the bound.
    bytes_ += take;
    *written = take;
    return 1;
}

} // namespace kvtest
