/*
 * Plays the printer for one job: the callbacks in a plain record are answered from strings and
 * numbers fixed at construction, and printed bytes go to a stdio stream. The constructor settles
 * every fallback, so the queries only convert text and copy numbers. Each callback finds the
 * object through the record's context pointer and returns 1 for success or 0 for refusal. Strings
 * go out as UTF-16 pointers into buffers the object owns, so it must outlive their use. The first
 * failed write makes all later ones fail.
 */
#include "host_printer.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace kvtool {

std::u16string Utf16(const std::string &text) {
    // Smallest code point that needs each number of continuation bytes; a lower value is an
    // overlong form, so C0 80 is refused instead of decoding to zero.
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        size_t extra = lead < 0x80           ? 0
                       : (lead >> 5) == 0x06 ? 1
                       : (lead >> 4) == 0x0E ? 2
                       : (lead >> 3) == 0x1E ? 3
                                             : 4;
        uint32_t code = 0xFFFD;
        size_t length = 1;
        if (extra == 0) {
            code = lead;
        } else if (extra < 4 && text.size() - i > extra) {
            // The mask keeps the lead's payload bits: 1F, 0F or 07 for one, two or three
            // continuation bytes. E2 82 AC gives 2, then 0x82, then 0x20AC.
            uint32_t value = lead & (0x3Fu >> extra);
            bool ok = true;
            for (size_t k = 1; k <= extra; ++k) {
                auto next = static_cast<unsigned char>(text[i + k]);
                ok = ok && (next & 0xC0) == 0x80;
                value = value << 6 | (next & 0x3F);
            }
            // On refusal length stays 1, so decoding resumes at the very next byte and a cut-off
            // E2 82 yields two U+FFFD.
            if (ok && value >= kSmallest[extra] && value <= 0x10FFFF &&
                (value < 0xD800 || value > 0xDFFF)) {
                code = value;
                length = extra + 1;
            }
        }
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += length;
    }
    return out;
}

HostPrinter::HostPrinter(const JobDescription &job, std::FILE *out)
    : out_(out), printerAvailable_(job.printer.available), jobAvailable_(job.job.describable),
      printerName_(job.printer.name), driverName_(job.printer.driver),
      comment_(job.printer.comment),
      jobPrinter_(job.job.printer ? job.job.printer : job.printer.name), user_(job.job.user),
      priority_(job.job.priority), totalPages_(job.job.totalPages.value_or(job.pages)) {
    document_ = job.job.document;
    if (!document_)
        document_ = std::filesystem::path(job.name).filename().string();
    if (job.job.submittedGiven) {
        std::memcpy(submitted_, job.job.submittedTime, sizeof submitted_);
    } else {
        using namespace std::chrono;
        auto now = system_clock::now();
        std::time_t seconds = system_clock::to_time_t(now);
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
        // The weekday sits between month and day; tm_year counts from 1900 and tm_mon from 0,
        // hence the additions.
        const uint16_t fields[8] = {
            static_cast<uint16_t>(utc.tm_year + 1900), static_cast<uint16_t>(utc.tm_mon + 1),
            static_cast<uint16_t>(utc.tm_wday),        static_cast<uint16_t>(utc.tm_mday),
            static_cast<uint16_t>(utc.tm_hour),        static_cast<uint16_t>(utc.tm_min),
            static_cast<uint16_t>(utc.tm_sec),         static_cast<uint16_t>(ms)};
        std::memcpy(submitted_, fields, sizeof submitted_);
    }
    record_.size = sizeof record_;
    // The record points back at this object, so a copied object would carry a pointer to the one
    // it was copied from; copying is deleted.
    record_.context = this;
    record_.getPrinter = &getPrinterThunk;
    record_.getJob = &getJobThunk;
    record_.writePrinter = &writePrinterThunk;
}

const uint16_t *HostPrinter::text(const std::optional<std::string> &source, std::u16string &store) {
    if (!source)
        return nullptr;
    // The pointer lasts until a later query refills the same store. An absent string gives null,
    // an empty one a pointer to its terminator.
    store = Utf16(*source);
    return reinterpret_cast<const uint16_t *>(store.c_str());
}

int HostPrinter::getPrinterThunk(void *context, KvPrinterInfo *info) {
    auto *self = static_cast<HostPrinter *>(context);
    if (!self->printerAvailable_ || !info)
        return 0;
    info->printerName = self->text(self->printerName_, self->printerName16_);
    info->driverName = self->text(self->driverName_, self->driverName16_);
    info->comment = self->text(self->comment_, self->comment16_);
    return 1;
}

int HostPrinter::getJobThunk(void *context, uint32_t, KvJobInfo *info) {
    auto *self = static_cast<HostPrinter *>(context);
    if (!self->jobAvailable_ || !info)
        return 0;
    info->printerName = self->text(self->jobPrinter_, self->jobPrinter16_);
    info->userName = self->text(self->user_, self->user16_);
    info->document = self->text(self->document_, self->document16_);
    std::memcpy(info->submitted, self->submitted_, sizeof info->submitted);
    info->priority = self->priority_;
    info->totalPages = self->totalPages_;
    return 1;
}

int HostPrinter::writePrinterThunk(void *context, const void *bytes, uint32_t count,
                                   uint32_t *written) {
    auto *self = static_cast<HostPrinter *>(context);
    // Zeroed first so that every refusal below reports nothing written.
    if (written)
        *written = 0;
    if (self->failed_.load() || (!bytes && count > 0))
        return 0;
    // With no sink the write is skipped, yet the bytes are still counted and fed to the frame
    // counter. A short write is a failure and adds nothing to the total.
    if (self->out_ && count > 0 && std::fwrite(bytes, 1, count, self->out_) != count) {
        self->failed_.store(true);
        return 0;
    }
    self->bytes_.fetch_add(count, std::memory_order_relaxed);
    if (count > 0)
        self->frames_.feed(std::string_view(static_cast<const char *>(bytes), count));
    if (written)
        *written = count;
    return 1;
}

} // namespace kvtool
