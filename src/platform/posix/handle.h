// Every posix handle is one of these objects; closeHandle releases any kind.
#pragma once

#include "platform.h"

namespace plat::posix {

struct HandleObject {
    enum class Type : uint32_t {
        File = 0x46494C45,
        Mapping = 0x4D415050,
        Thread = 0x54485244,
        Search = 0x46494E44,
        Event = 0x45564E54
    };
    explicit HandleObject(Type t) : type(t) {}
    virtual ~HandleObject() = default;
    HandleObject(const HandleObject &) = delete;
    HandleObject &operator=(const HandleObject &) = delete;
    Type type;
};

// The object behind a handle when it is of that type, else null (last error
// kErrorInvalidHandle). Null and kInvalidHandle are never objects.
HandleObject *handleObject(Handle handle, HandleObject::Type type);

template <typename T>
T *handleAs(Handle handle) {
    return static_cast<T *>(handleObject(handle, T::kType));
}

} // namespace plat::posix
