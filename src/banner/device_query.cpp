#include "banner/device_query.h"

#include "config/driver_ini.h"
#include "config/loaded_module.h"
#include "records/byte_view.h"
#include "records/global_block.h"
#include "records/text.h"

#include <cstring>

namespace {

constexpr uint32_t kOne = 1; // the constant first argument of the library's device calls
constexpr char kModelField[] = "MDL:";
constexpr uint32_t kModelFieldLength = sizeof kModelField - 1;
// A device ID is an IEEE 1284 text, whose length field has 16 bits. A larger
// size is no ID, and on a 32-bit target the block with its terminator behind
// it could not even be asked for.
constexpr uint32_t kMaxDeviceIdSize = 0x10000;
// The other blocks the two libraries ask for (the information block, the
// channel list, the reply) hold a few bytes each; a size past this one is
// no answer and would have the spooler zero-fill gigabytes.
constexpr uint32_t kMaxAnswerSize = 0x10000;

bool SizeReported(int32_t result) {
    return result == KV_BIDI_SIZE_REPORTED || result == KV_BIDI_SIZE_REPORTED_TOO;
}

// The library's file name as the information block names it, copied into
// name while the status monitor that owns the text is still loaded. A name
// that is empty, too long or holds a directory is refused: the library is
// taken from the driver's own directory only.
bool CopyLibraryName(const uint8_t *block, uint32_t size, char *name) {
    if (size < sizeof(KvStatusMonitorInfo2))
        return false;
    const char *text = reinterpret_cast<const KvStatusMonitorInfo2 *>(block)->bidiLibrary;
    if (!text || !CopyText(name, plat::kMaxPath, text) || name[0] == '\0')
        return false;
    for (const char *c = name; *c; ++c) {
        if (*c == '/' || *c == '\\' || *c == ':')
            return false;
    }
    return true;
}

// Asks the status monitor for the name of the bidirectional library and
// composes its path.
bool FindBidiLibrary(const char *printerName, const char *driverName, const char *iniPath,
                     char *path) {
    char monitorPath[plat::kMaxPath] = {};
    if (!ResolveModulePath(kModuleSTM3Module, monitorPath, iniPath))
        return false;
    LoadedModule monitor(plat::loadLibrary(monitorPath));
    if (!monitor)
        return false;
    auto getInfo =
        reinterpret_cast<KvKsmGetInfo>(plat::getProcAddress(monitor.get(), "KSM_GetInfo"));
    if (!getInfo)
        return false;
    uint32_t needed = 0;
    getInfo(printerName, driverName, KV_STATUS_MONITOR_LEVEL, nullptr, 0, &needed);
    if (needed == 0 || needed > kMaxAnswerSize)
        return false;
    GlobalBlock block(needed);
    if (!block)
        return false;
    uint32_t filled = needed;
    if (getInfo(printerName, driverName, KV_STATUS_MONITOR_LEVEL, block.bytes(), needed, &filled) !=
        1)
        return false;
    char name[plat::kMaxPath] = {};
    if (!CopyLibraryName(block.bytes(), needed, name))
        return false;
    monitor.reset();
    return IniDirectoryPath(iniPath, name, path) != 0;
}

template <typename Function>
bool Take(plat::Module library, const char *name, Function &function) {
    function = reinterpret_cast<Function>(plat::getProcAddress(library, name));
    return function != nullptr;
}

bool TakeFunctions(BidiApi &api) {
    plat::Module m = api.library;
    return Take(m, "ZBInitialize", api.initialize) && Take(m, "ZBRelease", api.release) &&
           Take(m, "ZBGetDeviceID", api.getDeviceId) &&
           Take(m, "ZBGetAvailableChannel", api.getAvailableChannel) &&
           Take(m, "ZBOpenChannel", api.openChannel) &&
           Take(m, "ZBCloseChannel", api.closeChannel) && Take(m, "ZBGetStatus", api.getStatus) &&
           Take(m, "ZBSend", api.send) && Take(m, "ZBReceive", api.receive);
}

// Reads the device ID and checks its model against the driver's.
bool DeviceIsDriversModel(BidiApi *api, const char *printerName, const char *driverName) {
    uint32_t size = 0;
    if (!SizeReported(api->getDeviceId(kOne, printerName, nullptr, &size)) || size == 0 ||
        size > kMaxDeviceIdSize)
        return false;
    // One byte more than asked for, so that the ID always ends inside the block.
    GlobalBlock id(static_cast<size_t>(size) + 1);
    if (!id)
        return false;
    uint32_t read = size;
    if (api->getDeviceId(kOne, printerName, id.as<char>(), &read) != 0)
        return false;
    return DeviceModelMatches(id.as<char>(), read < size ? read : size, driverName) != 0;
}

// Reads the channel list and picks the channel to open; 0 when none fits.
uint32_t DeviceChannelKind(BidiApi *api, const char *printerName, uint32_t mask) {
    uint32_t size = 0;
    if (!SizeReported(api->getAvailableChannel(kOne, printerName, nullptr, &size)) ||
        size < sizeof(KvBidiChannel) || size > kMaxAnswerSize)
        return 0;
    GlobalBlock list(size);
    if (!list)
        return 0;
    uint32_t read = size;
    int32_t count = api->getAvailableChannel(kOne, printerName, list.bytes(), &read);
    if (count < 0)
        return 0;
    uint32_t held = size / sizeof(KvBidiChannel);
    uint32_t entries = static_cast<uint32_t>(count) < held ? static_cast<uint32_t>(count) : held;
    return ChooseDeviceChannel(list.as<KvBidiChannel>(), entries, mask);
}

} // namespace

int DeviceModelMatches(const char *deviceId, uint32_t length, const char *driverName) {
    if (!deviceId || !driverName || TextLength(driverName, kDriverNamePrefix) < kDriverNamePrefix)
        return 0;
    const char *model = driverName + kDriverNamePrefix;
    uint32_t end = TextLength(deviceId, length);
    for (uint32_t at = 0; at + kModelFieldLength <= end; ++at) {
        if (std::memcmp(deviceId + at, kModelField, kModelFieldLength) != 0)
            continue;
        uint32_t start = at + kModelFieldLength;
        uint32_t stop = start;
        while (stop < end && deviceId[stop] != ';')
            ++stop;
        uint32_t n = stop - start;
        if (n != 0 && TextLength(model, n) == n && std::memcmp(model, deviceId + start, n) == 0)
            return 1;
    }
    return 0;
}

uint32_t ChooseDeviceChannel(const KvBidiChannel *channels, uint32_t count, uint32_t mask) {
    for (uint32_t i = 0; channels && i < count; ++i) {
        const KvBidiChannel &c = channels[i];
        bool usable = c.kind == KV_BIDI_CHANNEL_PACKET || c.kind == KV_BIDI_CHANNEL_PLAIN;
        if (usable && (c.capabilities & mask))
            return c.kind;
    }
    return 0;
}

int OpenBidiLibrary(BidiApi **out, const char *printerName, const char *driverName,
                    const char *iniPath) {
    if (!out || !printerName || !driverName || !iniPath)
        return 0;
    char path[plat::kMaxPath] = {};
    if (!FindBidiLibrary(printerName, driverName, iniPath, path))
        return 0;
    auto *api = static_cast<BidiApi *>(plat::globalAlloc(sizeof(BidiApi)));
    if (!api)
        return 0;
    api->library = plat::loadLibrary(path);
    if (!api->library || !TakeFunctions(*api) || api->initialize() != 0) {
        FreeModule(api->library);
        plat::globalFree(api);
        return 0;
    }
    *out = api;
    return 1;
}

int OpenDeviceChannel(BidiApi *api, const char *printerName, const char *driverName,
                      int32_t *channel, uint32_t mask) {
    if (!api || !printerName || !driverName || !channel)
        return 0;
    if (!DeviceIsDriversModel(api, printerName, driverName))
        return 0;
    uint32_t kind = DeviceChannelKind(api, printerName, mask);
    if (kind == 0)
        return 0;
    *channel = api->openChannel(kOne, printerName, kind);
    return *channel >= 0 ? 1 : 0;
}

void CloseBidiLibrary(BidiApi *api) {
    if (!api)
        return;
    if (api->release) {
        api->release();
        api->release = nullptr;
    }
    FreeModule(api->library);
    api->library = nullptr;
    plat::globalFree(api);
}

int CloseDeviceChannel(BidiApi *api, int32_t channel) {
    if (!api || !api->closeChannel)
        return 0;
    api->closeChannel(channel);
    return 1;
}

int SendToDevice(BidiApi *api, int32_t channel, const void *bytes, uint32_t count) {
    return api && api->send && api->send(channel, bytes, count) >= 0 ? 1 : 0;
}

int ReceiveFromDevice(BidiApi *api, int32_t channel, void *buffer, uint32_t *size) {
    if (!api || !api->receive || !size)
        return 0;
    int32_t result = api->receive(channel, buffer, size, KV_BIDI_RECEIVE_TIMEOUT_MS);
    return result >= 0 || (!buffer && result == KV_BIDI_SIZE_REPORTED) ? 1 : 0;
}

int QueryDeviceValue(const char *printerName, const char *driverName, const char *iniPath,
                     uint32_t *value) {
    if (!printerName || !driverName || !iniPath || !value)
        return 1;
    BidiApi *api = nullptr;
    if (!OpenBidiLibrary(&api, printerName, driverName, iniPath))
        return 0;
    int32_t channel = 0;
    if (!OpenDeviceChannel(api, printerName, driverName, &channel, KV_BIDI_CAN_QUERY)) {
        CloseBidiLibrary(api);
        return 0;
    }
    int result = 0;
    uint32_t size = 0;
    if (SendToDevice(api, channel, kDeviceRequest, sizeof kDeviceRequest) &&
        ReceiveFromDevice(api, channel, nullptr, &size) && size != 0 && size <= kMaxAnswerSize) {
        GlobalBlock reply(size);
        uint32_t received = size;
        if (reply && ReceiveFromDevice(api, channel, reply.bytes(), &received) &&
            received == KV_BIDI_REPLY_SIZE && size >= KV_BIDI_REPLY_SIZE) {
            *value = LittleEndian16(reply.bytes() + 16);
            result = 1;
        }
    }
    CloseDeviceChannel(api, channel);
    CloseBidiLibrary(api);
    return result;
}
