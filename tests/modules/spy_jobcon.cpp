// A job control module that records every call with its arguments and the
// settings block it received, and fails the calls it is told to.
//
// Read through the exported functions: SpyJobconReset clears the record and
// the configuration, SpyJobconConfigure sets failures and a callback run at
// the start of each page call (a job in another process names the page call
// to fail in $KV_SPY_JOBCON_FAIL_PAGE_AT), SpyJobconCalls counts the calls of
// one ordinal (safe while the job's thread runs), SpyJobconLog gives the
// record, one line per call (read it once the thread has ended):
//
//   1 tag=S1 copies=1 x701=00 zeros=0,0,0 stream=open          -> session
//   2 session=1
//   4 session=1 page=<path>|null last=1 zero=0 job=7 flags=0 copy=1 exists=1
//   5 session=1 tag=S2 copies=1 x701=00 zeros=0,0,0 stream=open -> session
//
// tag is the text at byte 1280 of the settings block (the tests put a name
// there), copies the 16-bit field at 40, x701 the byte at 701; copy is the
// copy counter of the banner record behind the job id. The spy also
// writes a short marker for each call through the stream, so that the
// printer output shows where the module wrote between header and footer.
#include "spy_jobcon.h"
#include "kvspool/modules.h"
#include "kvspool/stream.h"
#include "spy_common.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The banner record's copy counter, counted in words from its job id field.
constexpr uint32_t kCopyCounterWord = (2008 - 28) / 4;

SpyJobconConfig config{};
std::atomic<uint32_t> calls[6];
std::atomic<uint32_t> lastSession{0};
std::string record;
std::string reply;

std::string settingsText(const uint8_t *settings) {
    if (!settings)
        return "settings=null";
    char tag[kSpyTagSize + 1] = {};
    std::memcpy(tag, settings + kSpyTagOffset, kSpyTagSize);
    char text[80];
    std::snprintf(text, sizeof text, "tag=%s copies=%u x701=%02x", tag,
                  static_cast<unsigned>(settings[40] | settings[41] << 8), settings[701]);
    return text;
}

std::string streamText(const OutputStream *stream) {
    if (!stream)
        return "stream=null";
    return (stream->capacity == KV_STREAM_CAPACITY && (stream->state & KV_STREAM_OPEN))
               ? "stream=open"
               : "stream=closed";
}

std::string zeros(uint32_t a, uint32_t b, uint32_t c) {
    return "zeros=" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
}

void mark(OutputStream *stream, const std::string &text) {
    if (stream && stream->writeString)
        stream->writeString(stream, ("{" + text + "}").c_str());
}

uint32_t count(uint32_t ordinal) {
    return calls[ordinal].fetch_add(1) + 1;
}

// The page call to fail when no configuration names one: the number in
// $KV_SPY_JOBCON_FAIL_PAGE_AT, for a job run in another process.
uint32_t failPageAt() {
    if (config.failPageAt != 0)
        return config.failPageAt;
    static const uint32_t fromEnvironment = [] {
        const char *text = std::getenv("KV_SPY_JOBCON_FAIL_PAGE_AT");
        return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 0u;
    }();
    return fromEnvironment;
}

} // namespace

extern "C" {

KV_MODULE_EXPORT void KV_CALL SpyJobconReset(void) {
    config = SpyJobconConfig{};
    for (auto &c : calls)
        c.store(0);
    lastSession.store(0);
    record.clear();
}

KV_MODULE_EXPORT void KV_CALL SpyJobconConfigure(const SpyJobconConfig *c) {
    config = c ? *c : SpyJobconConfig{};
}

KV_MODULE_EXPORT uint32_t KV_CALL SpyJobconCalls(uint32_t ordinal) {
    return ordinal < 6 ? calls[ordinal].load() : 0;
}

KV_MODULE_EXPORT const char *KV_CALL SpyJobconLog(void) {
    reply = record;
    return reply.c_str();
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal1(const uint8_t *settings, uint32_t zero,
                                             OutputStream *stream, uint32_t zero2, uint32_t zero3) {
    uint32_t n = count(1);
    uint32_t session = n == config.failOpenAt ? 0 : lastSession.fetch_add(1) + 1;
    record += "1 " + settingsText(settings) + " " + zeros(zero, zero2, zero3) + " " +
              streamText(stream) + "\n";
    mark(stream, "open");
    return session;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal2(uint32_t session) {
    count(2);
    record += "2 session=" + std::to_string(session) + "\n";
    return 1;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal3(void) {
    count(3);
    record += "3\n";
    return 0;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal4(uint32_t session, const char *pagePath,
                                             uint32_t lastUse, uint32_t zero,
                                             const uint32_t *jobIdAndFlags) {
    uint32_t n = count(4);
    if (config.onPage)
        config.onPage(n, config.context);
    bool exists = false;
    if (pagePath) {
        if (std::FILE *file = std::fopen(pagePath, "rb")) {
            exists = true;
            std::fclose(file);
        }
    }
    std::string jobText = jobIdAndFlags
                              ? "job=" + std::to_string(jobIdAndFlags[0]) +
                                    " flags=" + std::to_string(jobIdAndFlags[1]) +
                                    " copy=" + std::to_string(jobIdAndFlags[kCopyCounterWord])
                              : "job=null";
    record += "4 session=" + std::to_string(session) +
              " page=" + (pagePath ? std::string(pagePath) : "null") +
              " last=" + std::to_string(lastUse) + " zero=" + std::to_string(zero) + " " + jobText +
              (pagePath ? " exists=" + std::to_string(exists ? 1 : 0) : "") + "\n";
    return n == failPageAt() ? 0 : 1;
}

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal5(uint32_t session, const uint8_t *settings,
                                             uint32_t zero, OutputStream *stream, uint32_t zero2,
                                             uint32_t zero3) {
    uint32_t n = count(5);
    record += "5 session=" + std::to_string(session) + " " + settingsText(settings) + " " +
              zeros(zero, zero2, zero3) + " " + streamText(stream) + "\n";
    mark(stream, "change");
    return n == config.failChangeAt ? 0 : session;
}

} // extern "C"
