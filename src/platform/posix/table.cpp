// The posix backend's table: every operation of the list under its name.
#include "backend.h"

namespace plat {

const PlatformOps &backendOps() {
    static const PlatformOps table = {
        .version = kPlatformOpsVersion,
        .size = sizeof(PlatformOps),
        .context = nullptr,
#define KV_OP(result, name, parameters, arguments) .name = posix::name,
#include "platform_ops.def"
    };
    return table;
}

} // namespace plat
