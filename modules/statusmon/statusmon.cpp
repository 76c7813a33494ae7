// STM3Module: the stand-in status monitor and bidirectional library, one
// module for both. KSM_GetInfo names this very file as the bidirectional
// library; the nine ZB functions answer over a simulated device:
//
//   device ID   MFG:KORVA;MDL:<model>;CMD:KJL; with the model from $KVSTM_MODEL
//               (default FS-1020), or the whole ID from $KVSTM_DEVICE_ID
//   channels    a packet channel that answers queries (0x10000006, bit 0x0002)
//               and a plain one that does not (4, bit 0x0001)
//   value       $KVSTM_VALUE (default 0), sent back in bytes 16 and 17 of an
//               18-byte reply to the request "R" 0
//
// The module is loaded for one query at a time; its state lives only as long.
#include "kvspool/modules.h"

#include <cstdlib>
#include <cstring>
#include <string>

#ifndef KVSTM_FILE_NAME
#error "KVSTM_FILE_NAME names the module's own file"
#endif

namespace {

constexpr int32_t kChannel = 1;
const KvBidiChannel kChannels[] = {
    {KV_BIDI_CHANNEL_PACKET, KV_BIDI_CAN_QUERY, 0},
    {KV_BIDI_CHANNEL_PLAIN, 0x0001, 0},
};

bool channelOpen = false;
uint8_t reply[KV_BIDI_REPLY_SIZE];
uint32_t replyHeld = 0;

std::string deviceId() {
    if (const char *id = std::getenv("KVSTM_DEVICE_ID"); id && *id)
        return id;
    const char *model = std::getenv("KVSTM_MODEL");
    return std::string("MFG:KORVA;MDL:") + (model && *model ? model : "FS-1020") + ";CMD:KJL;";
}

uint16_t deviceValue() {
    const char *value = std::getenv("KVSTM_VALUE");
    return value ? static_cast<uint16_t>(std::strtoul(value, nullptr, 0)) : 0;
}

// Copies what fits of a block the caller asks for in two steps: with a null
// buffer it learns the size, then it reads.
int32_t answer(const void *data, uint32_t size, void *buffer, uint32_t *bytes, int32_t sizeResult,
               int32_t readResult) {
    if (!bytes)
        return -1;
    if (!buffer || *bytes < size) {
        *bytes = size;
        return sizeResult;
    }
    std::memcpy(buffer, data, size);
    *bytes = size;
    return readResult;
}

} // namespace

extern "C" {

KV_MODULE_EXPORT int32_t KV_CALL KSM_GetInfo(const char *, const char *, uint32_t level,
                                             void *block, uint32_t blockSize, uint32_t *needed) {
    if (level != KV_STATUS_MONITOR_LEVEL || !needed)
        return 0;
    *needed = sizeof(KvStatusMonitorInfo2);
    if (!block || blockSize < sizeof(KvStatusMonitorInfo2))
        return 0;
    std::memset(block, 0, blockSize);
    static_cast<KvStatusMonitorInfo2 *>(block)->bidiLibrary = KVSTM_FILE_NAME;
    return 1;
}

KV_MODULE_EXPORT int32_t KV_CALL ZBInitialize(void) {
    channelOpen = false;
    replyHeld = 0;
    return 0;
}

KV_MODULE_EXPORT int32_t KV_CALL ZBRelease(void) {
    channelOpen = false;
    return 0;
}

KV_MODULE_EXPORT int32_t KV_CALL ZBGetDeviceID(uint32_t, const char *printer, char *buffer,
                                               uint32_t *bytes) {
    if (!printer)
        return -1;
    std::string id = deviceId();
    return answer(id.c_str(), static_cast<uint32_t>(id.size() + 1), buffer, bytes,
                  KV_BIDI_SIZE_REPORTED, 0);
}

KV_MODULE_EXPORT int32_t KV_CALL ZBGetAvailableChannel(uint32_t, const char *printer, void *buffer,
                                                       uint32_t *bytes) {
    if (!printer)
        return -1;
    return answer(kChannels, sizeof kChannels, buffer, bytes, KV_BIDI_SIZE_REPORTED_TOO,
                  static_cast<int32_t>(sizeof kChannels / sizeof kChannels[0]));
}

KV_MODULE_EXPORT int32_t KV_CALL ZBOpenChannel(uint32_t, const char *printer, uint32_t kind) {
    if (!printer || kind != KV_BIDI_CHANNEL_PACKET || channelOpen)
        return -1;
    channelOpen = true;
    replyHeld = 0;
    return kChannel;
}

KV_MODULE_EXPORT int32_t KV_CALL ZBCloseChannel(int32_t channel) {
    if (channel != kChannel || !channelOpen)
        return -1;
    channelOpen = false;
    return 0;
}

KV_MODULE_EXPORT int32_t KV_CALL ZBGetStatus(int32_t channel, void *, uint32_t *bytes) {
    if (channel != kChannel || !channelOpen || !bytes)
        return -1;
    *bytes = 0;
    return 0;
}

KV_MODULE_EXPORT int32_t KV_CALL ZBSend(int32_t channel, const void *bytes, uint32_t count) {
    if (channel != kChannel || !channelOpen || !bytes)
        return -1;
    const uint8_t *request = static_cast<const uint8_t *>(bytes);
    if (count == 2 && request[0] == 'R' && request[1] == 0) {
        std::memset(reply, 0, sizeof reply);
        uint16_t value = deviceValue();
        reply[16] = static_cast<uint8_t>(value);
        reply[17] = static_cast<uint8_t>(value >> 8);
        replyHeld = sizeof reply;
    }
    return static_cast<int32_t>(count);
}

KV_MODULE_EXPORT int32_t KV_CALL ZBReceive(int32_t channel, void *buffer, uint32_t *bytes,
                                           uint32_t) {
    if (channel != kChannel || !channelOpen || !bytes)
        return -1;
    if (!buffer) {
        *bytes = replyHeld;
        return 0;
    }
    uint32_t n = *bytes < replyHeld ? *bytes : replyHeld;
    std::memcpy(buffer, reply, n);
    *bytes = n;
    replyHeld = 0;
    return 0;
}

} // extern "C"
