// A status monitor that records its calls (KV_SPY_BIDI_LOG, shared with
// spy_bidi so that one log shows the order of all calls). KSM_GetInfo
// reports the needed size KV_SPY_KSM_NEEDED (default: the level-2 block),
// answers KV_SPY_KSM_RESULT (default 1) and names KV_SPY_KSM_LIBRARY as the
// bidirectional library (default spy_bidi); KV_SPY_KSM_NULLNAME names none.
#include "kvspool/modules.h"
#include "spy_common.h"

#include <cstring>

namespace {
#ifdef _WIN32
constexpr char kDefaultLibrary[] = "spy_bidi.dll";
#else
constexpr char kDefaultLibrary[] = "spy_bidi.so";
#endif
// The name handed out by the last call. A loader may keep the module mapped
// after its last unload, so each call takes its setting afresh rather than
// building on what an earlier call left here.
std::string name;
} // namespace

extern "C" KV_MODULE_EXPORT int32_t KV_CALL KSM_GetInfo(const char *printer, const char *driver,
                                                        uint32_t level, void *block,
                                                        uint32_t blockSize, uint32_t *needed) {
    spy::log("KV_SPY_BIDI_LOG", "KSM_GetInfo " + spy::text(printer) + " " + spy::text(driver) +
                                    " " + std::to_string(level) + " " + (block ? "block" : "null") +
                                    " " + std::to_string(blockSize));
    uint32_t size =
        static_cast<uint32_t>(spy::number("KV_SPY_KSM_NEEDED", sizeof(KvStatusMonitorInfo2)));
    if (needed)
        *needed = size;
    if (!block)
        return 0;
    name = spy::setting("KV_SPY_KSM_LIBRARY", kDefaultLibrary);
    if (blockSize >= sizeof(KvStatusMonitorInfo2)) {
        auto *info = static_cast<KvStatusMonitorInfo2 *>(block);
        info->bidiLibrary = spy::isSet("KV_SPY_KSM_NULLNAME") ? nullptr : name.c_str();
    }
    return static_cast<int32_t>(spy::number("KV_SPY_KSM_RESULT", 1));
}
