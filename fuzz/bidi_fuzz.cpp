// The device query over a status monitor and a bidirectional library whose
// every answer comes from the fuzz input: results, sizes, the information
// block, the device ID, the channel list and the reply. The two libraries
// are stand-ins in this process, reached through a platform table whose
// loads, unloads and entry points they answer. Whatever they answer, the
// query must stay inside the buffers it hands out, unload what it loaded
// and change the value only on success, to a 16-bit one.
#include "banner/device_query.h"
#include "driver_dir.h"
#include "fuzz_input.h"
#include "kvspool/modules.h"
#include "ops_override.h"
#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What the stand-ins answer from, kept by the platform table that loads them.
struct StandIns {
    kvfuzz::FuzzInput *in = nullptr;
    int loaded = 0;
    uint16_t missing = 0; // entry points the libraries lack, one bit each
    std::string libraryName;
    uint8_t monitor = 0, library = 0; // their module handles
};

StandIns &S() {
    return kvtest::DoubleState<StandIns>();
}

// A result as such libraries give them: success, the two size answers, a
// count, a failure, or any number.
int32_t Result() {
    switch (S().in->byte() % 6) {
    case 0:
        return 0;
    case 1:
        return KV_BIDI_SIZE_REPORTED;
    case 2:
        return KV_BIDI_SIZE_REPORTED_TOO;
    case 3:
        return 1;
    case 4:
        return -1;
    default:
        return static_cast<int32_t>(S().in->u32());
    }
}

// A size to report: mostly small, sometimes any number.
uint32_t Size() {
    const uint8_t kind = S().in->byte();
    return kind & 0x80 ? S().in->u32() : kind;
}

// Fills at most capacity bytes of buffer from the input.
void Fill(void *buffer, uint32_t capacity) {
    if (!buffer)
        return;
    const std::vector<uint8_t> bytes = S().in->bytes(std::min<uint32_t>(capacity, S().in->u16()));
    if (!bytes.empty())
        std::memcpy(buffer, bytes.data(), bytes.size());
}

// A size query (null buffer) or a read into a buffer of *size bytes.
int32_t Answer(void *buffer, uint32_t *size) {
    const int32_t result = Result();
    if (!size)
        return result;
    if (buffer)
        Fill(buffer, *size);
    *size = Size();
    return result;
}

int32_t KV_CALL GetInfo(const char *, const char *, uint32_t, void *block, uint32_t blockSize,
                        uint32_t *needed) {
    const int32_t result = Result();
    if (block && blockSize >= sizeof(KvStatusMonitorInfo2)) {
        Fill(block, blockSize);
        S().libraryName = S().in->flag() ? S().in->text() : "bidi.dll";
        reinterpret_cast<KvStatusMonitorInfo2 *>(block)->bidiLibrary =
            S().in->byte() == 0xFF ? nullptr : S().libraryName.c_str();
    }
    if (needed)
        *needed = S().in->flag() ? Size() : sizeof(KvStatusMonitorInfo2);
    return result;
}
int32_t KV_CALL Initialize() {
    return Result();
}
int32_t KV_CALL Release() {
    return Result();
}
// Starts a buffer with bytes the query looks for, when the input asks for
// them, so that the later steps are reached too; the input's bytes follow.
int32_t Prefixed(void *buffer, uint32_t *size, const void *prefix, uint32_t length) {
    if (!buffer || !size || !S().in->flag())
        return Answer(buffer, size);
    const uint32_t n = std::min(*size, length);
    std::memcpy(buffer, prefix, n);
    uint32_t rest = *size - n;
    const int32_t result = Answer(static_cast<uint8_t *>(buffer) + n, &rest);
    *size = n + rest;
    return result;
}

int32_t KV_CALL GetDeviceId(uint32_t, const char *, char *buffer, uint32_t *size) {
    static const char kId[] = "MFG:KORVA;MDL:FS-1020;";
    return Prefixed(buffer, size, kId, sizeof kId - 1);
}
int32_t KV_CALL GetAvailableChannel(uint32_t, const char *, void *buffer, uint32_t *size) {
    static const KvBidiChannel kChannel = {KV_BIDI_CHANNEL_PLAIN, KV_BIDI_CAN_QUERY, 0};
    return Prefixed(buffer, size, &kChannel, sizeof kChannel);
}
int32_t KV_CALL OpenChannel(uint32_t, const char *, uint32_t) {
    return Result();
}
int32_t KV_CALL CloseChannel(int32_t) {
    return Result();
}
int32_t KV_CALL GetStatus(int32_t, void *buffer, uint32_t *size) {
    return Answer(buffer, size);
}
int32_t KV_CALL Send(int32_t, const void *, uint32_t) {
    return Result();
}
int32_t KV_CALL Receive(int32_t, void *buffer, uint32_t *size, uint32_t) {
    return Answer(buffer, size);
}

struct Entry {
    const char *name;
    plat::Proc proc;
};
const Entry kEntries[] = {
    {"KSM_GetInfo", reinterpret_cast<plat::Proc>(GetInfo)},
    {"ZBInitialize", reinterpret_cast<plat::Proc>(Initialize)},
    {"ZBRelease", reinterpret_cast<plat::Proc>(Release)},
    {"ZBGetDeviceID", reinterpret_cast<plat::Proc>(GetDeviceId)},
    {"ZBGetAvailableChannel", reinterpret_cast<plat::Proc>(GetAvailableChannel)},
    {"ZBOpenChannel", reinterpret_cast<plat::Proc>(OpenChannel)},
    {"ZBCloseChannel", reinterpret_cast<plat::Proc>(CloseChannel)},
    {"ZBGetStatus", reinterpret_cast<plat::Proc>(GetStatus)},
    {"ZBSend", reinterpret_cast<plat::Proc>(Send)},
    {"ZBReceive", reinterpret_cast<plat::Proc>(Receive)},
};

plat::Module Load(const char *path) {
    if (!path || S().in->byte() == 0xFF)
        return nullptr;
    ++S().loaded;
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    return std::strcmp(name, "monitor.dll") == 0 ? &S().monitor : &S().library;
}

int Free(plat::Module module) {
    if (module != &S().monitor && module != &S().library) {
        std::fprintf(stderr, "unload of a module never loaded\n");
        std::abort();
    }
    --S().loaded;
    return 1;
}

plat::Proc ProcByName(plat::Module module, const char *name) {
    for (size_t i = 0; i < std::size(kEntries); ++i) {
        if (std::strcmp(kEntries[i].name, name) != 0)
            continue;
        const bool monitorEntry = i == 0;
        if ((module == &S().monitor) != monitorEntry || (S().missing & (1u << i)))
            return nullptr;
        return kEntries[i].proc;
    }
    return nullptr;
}

struct Setup {
    kvtest::DriverDir driver;
    kvtest::Double<StandIns> table;
    Setup() {
        driver.setValue("STM3Module", "monitor.dll");
        table.table().loadLibrary = Load;
        table.table().freeLibrary = Free;
        table.table().getProcAddressByName = ProcByName;
        table.install();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Setup setup;
    kvfuzz::FuzzInput in(data, size);
    S().in = &in;
    S().loaded = 0;
    S().missing = in.flag() ? in.u16() : 0;
    uint32_t value = 0xABCD0000u;
    const int result =
        QueryDeviceValue("PrinterX", "KORVA FS-1020", setup.driver.iniPath().c_str(), &value);
    if (S().loaded != 0) {
        std::fprintf(stderr, "%d module loads not undone\n", S().loaded);
        std::abort();
    }
    if ((result == 1 && value > 0xFFFF) || (result != 1 && value != 0xABCD0000u)) {
        std::fprintf(stderr, "result %d with value %#x\n", result, value);
        std::abort();
    }
    S().in = nullptr;
    return 0;
}
