// The posix backend's table: every operation of the list under its name,
// each behind its exception barrier.
#include "backend.h"

#define KV_BACKEND posix
#include "barrier.h"
#undef KV_BACKEND

namespace plat {

const PlatformOps &backendOps() {
    static const PlatformOps table = {
        .version = kPlatformOpsVersion,
        .size = sizeof(PlatformOps),
        .context = nullptr,
#define KV_OP(result, name, parameters, arguments) .name = barrier::name,
#include "platform_ops.def"
    };
    return table;
}

} // namespace plat
