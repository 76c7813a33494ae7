// A bidirectional library over a simulated device that records its calls
// (KV_SPY_BIDI_LOG). Settings:
//   KV_SPY_BIDI_INIT           result of ZBInitialize (default 0)
//   KV_SPY_BIDI_ID             the device ID (default MFG:KORVA;MDL:FS-1020;)
//   KV_SPY_BIDI_ID_SIZE        the size the size query reports (default the ID and its NUL)
//   KV_SPY_BIDI_ID_QUERY       result of the size query (default -4)
//   KV_SPY_BIDI_ID_READ        result of the read (default 0)
//   KV_SPY_BIDI_ID_NOTERM      the ID is copied without its terminator, filling the buffer
//   KV_SPY_BIDI_CHANNELS       "kind:capabilities,..." (default 0x10000006:2)
//   KV_SPY_BIDI_CHANNELS_QUERY result of the size query (default -15)
//   KV_SPY_BIDI_CHANNELS_COUNT the count the read returns (default the entries)
//   KV_SPY_BIDI_OPEN           result of ZBOpenChannel (default 7)
//   KV_SPY_BIDI_SEND           result of ZBSend (default 2)
//   KV_SPY_BIDI_REPLY          the reply as hex bytes (default 18 bytes, value 0x0102)
//   KV_SPY_BIDI_REPLY_SIZE     the size the reply's size query reports
//   KV_SPY_BIDI_RECV_QUERY     result of the reply's size query (default -4)
//   KV_SPY_BIDI_RECV_READ      result of the read (default 0)
//   KV_SPY_BIDI_RECV_CLAIM     the size the read claims to have received
#include "kvspool/modules.h"
#include "spy_common.h"

#include <cstring>
#include <vector>

namespace {

constexpr const char *kLog = "KV_SPY_BIDI_LOG";

void log(const std::string &line) {
    spy::log(kLog, line);
}

std::string deviceId() {
    return spy::setting("KV_SPY_BIDI_ID", "MFG:KORVA;MDL:FS-1020;CMD:KJL;");
}

std::vector<KvBidiChannel> channels() {
    std::string text = spy::setting("KV_SPY_BIDI_CHANNELS", "0x10000006:2");
    std::vector<KvBidiChannel> list;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t colon = item.find(':');
        KvBidiChannel c{};
        c.kind = static_cast<uint32_t>(std::strtoul(item.c_str(), nullptr, 0));
        if (colon != std::string::npos)
            c.capabilities =
                static_cast<uint16_t>(std::strtoul(item.c_str() + colon + 1, nullptr, 0));
        list.push_back(c);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return list;
}

std::vector<uint8_t> reply() {
    std::string text = spy::setting("KV_SPY_BIDI_REPLY", "00000000000000000000000000000000"
                                                         "0201");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

std::string size(const uint32_t *s) {
    return s ? std::to_string(*s) : "null";
}

} // namespace

extern "C" {

KV_MODULE_EXPORT int32_t KV_CALL ZBInitialize(void) {
    log("ZBInitialize");
    return static_cast<int32_t>(spy::number("KV_SPY_BIDI_INIT", 0));
}

KV_MODULE_EXPORT int32_t KV_CALL ZBRelease(void) {
    log("ZBRelease");
    return 0;
}

KV_MODULE_EXPORT int32_t KV_CALL ZBGetDeviceID(uint32_t one, const char *printer, char *buffer,
                                               uint32_t *bytes) {
    log("ZBGetDeviceID " + std::to_string(one) + " " + spy::text(printer) + " " +
        (buffer ? "buffer" : "null") + " " + size(bytes));
    std::string id = deviceId();
    if (!buffer) {
        *bytes = static_cast<uint32_t>(spy::number("KV_SPY_BIDI_ID_SIZE", id.size() + 1));
        return static_cast<int32_t>(spy::number("KV_SPY_BIDI_ID_QUERY", -4));
    }
    size_t n = spy::isSet("KV_SPY_BIDI_ID_NOTERM") ? *bytes : id.size() + 1;
    for (size_t i = 0; i < n && i < *bytes; ++i)
        buffer[i] = i < id.size() ? id[i] : (spy::isSet("KV_SPY_BIDI_ID_NOTERM") ? 'X' : '\0');
    return static_cast<int32_t>(spy::number("KV_SPY_BIDI_ID_READ", 0));
}

KV_MODULE_EXPORT int32_t KV_CALL ZBGetAvailableChannel(uint32_t one, const char *printer,
                                                       void *buffer, uint32_t *bytes) {
    log("ZBGetAvailableChannel " + std::to_string(one) + " " + spy::text(printer) + " " +
        (buffer ? "buffer" : "null") + " " + size(bytes));
    std::vector<KvBidiChannel> list = channels();
    uint32_t all = static_cast<uint32_t>(list.size() * sizeof(KvBidiChannel));
    if (!buffer) {
        *bytes = static_cast<uint32_t>(spy::number("KV_SPY_BIDI_CHANNELS_SIZE", all));
        return static_cast<int32_t>(spy::number("KV_SPY_BIDI_CHANNELS_QUERY", -15));
    }
    std::memcpy(buffer, list.data(), all < *bytes ? all : *bytes);
    return static_cast<int32_t>(spy::number("KV_SPY_BIDI_CHANNELS_COUNT", list.size()));
}

KV_MODULE_EXPORT int32_t KV_CALL ZBOpenChannel(uint32_t one, const char *printer, uint32_t kind) {
    log("ZBOpenChannel " + std::to_string(one) + " " + spy::text(printer) + " " +
        std::to_string(kind));
    return static_cast<int32_t>(spy::number("KV_SPY_BIDI_OPEN", 7));
}

KV_MODULE_EXPORT int32_t KV_CALL ZBCloseChannel(int32_t channel) {
    log("ZBCloseChannel " + std::to_string(channel));
    return 0;
}

KV_MODULE_EXPORT int32_t KV_CALL ZBGetStatus(int32_t channel, void *, uint32_t *) {
    log("ZBGetStatus " + std::to_string(channel));
    return 0;
}

KV_MODULE_EXPORT int32_t KV_CALL ZBSend(int32_t channel, const void *bytes, uint32_t count) {
    log("ZBSend " + std::to_string(channel) + " " + (bytes ? spy::hex(bytes, count) : "null") +
        " " + std::to_string(count));
    return static_cast<int32_t>(spy::number("KV_SPY_BIDI_SEND", 2));
}

KV_MODULE_EXPORT int32_t KV_CALL ZBReceive(int32_t channel, void *buffer, uint32_t *bytes,
                                           uint32_t timeoutMs) {
    log("ZBReceive " + std::to_string(channel) + " " + (buffer ? "buffer" : "null") + " " +
        size(bytes) + " " + std::to_string(timeoutMs));
    std::vector<uint8_t> data = reply();
    if (!buffer) {
        *bytes = static_cast<uint32_t>(spy::number("KV_SPY_BIDI_REPLY_SIZE", data.size()));
        return static_cast<int32_t>(spy::number("KV_SPY_BIDI_RECV_QUERY", -4));
    }
    uint32_t n =
        static_cast<uint32_t>(data.size()) < *bytes ? static_cast<uint32_t>(data.size()) : *bytes;
    std::memcpy(buffer, data.data(), n);
    *bytes = static_cast<uint32_t>(spy::number("KV_SPY_BIDI_RECV_CLAIM", n));
    return static_cast<int32_t>(spy::number("KV_SPY_BIDI_RECV_READ", 0));
}

} // extern "C"
