// Every posix handle is a HandleObject made with new; closing one deletes it
// through its virtual destructor, whatever its type (file, mapping, thread,
// search, event).
//
// Where Windows differs: a handle is the object's address, not an index into a
// handle table, so a handle that was already closed or never made cannot be
// told from a live one; only null, INVALID_HANDLE_VALUE and objects of another
// type are refused (ERROR_INVALID_HANDLE). Closing a handle twice is undefined
// here, as using a handle value after CloseHandle is on Windows (the value may
// be reused there too). Closing INVALID_HANDLE_VALUE succeeds and does
// nothing: on Windows that value is the current process's pseudo handle,
// which CloseHandle accepts.
#include "handle.h"
#include "backend.h"

namespace plat::posix {

namespace {

bool knownType(HandleObject::Type type) {
    switch (type) {
    case HandleObject::Type::File:
    case HandleObject::Type::Mapping:
    case HandleObject::Type::Thread:
    case HandleObject::Type::Search:
    case HandleObject::Type::Event:
        return true;
    }
    return false;
}

HandleObject *anyObject(Handle handle) {
    if (!handle || handle == kInvalidHandle ||
        reinterpret_cast<uintptr_t>(handle) % alignof(HandleObject) != 0) {
        setLastError(kErrorInvalidHandle);
        return nullptr;
    }
    auto *object = static_cast<HandleObject *>(handle);
    if (!knownType(object->type)) {
        setLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return object;
}

} // namespace

HandleObject *handleObject(Handle handle, HandleObject::Type type) {
    HandleObject *object = anyObject(handle);
    if (object && object->type != type) {
        setLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return object;
}

int closeHandle(Handle handle) {
    if (handle == kInvalidHandle)
        return 1;
    HandleObject *object = anyObject(handle);
    if (!object)
        return 0;
    delete object;
    return 1;
}

} // namespace plat::posix
