// The registry. Types and sizes go through local DWORDs: the caller's are
// uint32_t, the service's DWORD (unsigned long here).
#include "backend.h"

#include <windows.h>

namespace plat::win32 {

namespace {
HKEY key(HKey k) {
    return static_cast<HKEY>(k);
}
} // namespace

int32_t regOpenKeyEx(HKey root, const char *subKey, uint32_t options, uint32_t access, HKey *out) {
    HKEY opened = nullptr;
    LONG result = RegOpenKeyExA(key(root), subKey, options, access, &opened);
    if (out)
        *out = result == ERROR_SUCCESS ? opened : nullptr;
    return result;
}

int32_t regCreateKeyEx(HKey root, const char *subKey, uint32_t access, HKey *out) {
    HKEY created = nullptr;
    LONG result = RegCreateKeyExA(key(root), subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                  nullptr, &created, nullptr);
    if (out)
        *out = result == ERROR_SUCCESS ? created : nullptr;
    return result;
}

// A failed query (other than "more data", which reports the size needed)
// leaves the caller's type and size as they were, as on POSIX; Wine's
// RegQueryValueExA zeroes both for a missing value.
int32_t regQueryValueEx(HKey k, const char *name, uint32_t *type, uint8_t *data, uint32_t *size) {
    DWORD valueType = 0;
    DWORD valueSize = size ? *size : 0;
    LONG result = RegQueryValueExA(key(k), name, nullptr, type ? &valueType : nullptr, data,
                                   size ? &valueSize : nullptr);
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA)
        return result;
    if (type)
        *type = valueType;
    if (size)
        *size = valueSize;
    return result;
}

// Sizes go through local DWORDs; a name that does not fit leaves the size
// as it was.
int32_t regEnumKeyEx(HKey k, uint32_t index, char *name, uint32_t *nameSize) {
    DWORD size = nameSize ? *nameSize : 0;
    LONG result = RegEnumKeyExA(key(k), index, name, nameSize ? &size : nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    if (result == ERROR_SUCCESS && nameSize)
        *nameSize = size;
    return result;
}

int32_t regEnumValue(HKey k, uint32_t index, char *name, uint32_t *nameSize, uint32_t *type) {
    DWORD size = nameSize ? *nameSize : 0;
    DWORD valueType = 0;
    LONG result = RegEnumValueA(key(k), index, name, nameSize ? &size : nullptr, nullptr,
                                type ? &valueType : nullptr, nullptr, nullptr);
    if (result == ERROR_SUCCESS) {
        if (nameSize)
            *nameSize = size;
        if (type)
            *type = valueType;
    }
    return result;
}

int32_t regSetValueEx(HKey k, const char *name, uint32_t type, const uint8_t *data, uint32_t size) {
    return RegSetValueExA(key(k), name, 0, type, data, size);
}

int32_t regDeleteValue(HKey k, const char *name) {
    return RegDeleteValueA(key(k), name);
}

int32_t regDeleteKey(HKey root, const char *subKey) {
    return RegDeleteKeyA(key(root), subKey);
}

int32_t regCloseKey(HKey k) {
    return RegCloseKey(key(k));
}

} // namespace plat::win32
