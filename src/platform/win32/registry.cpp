// The registry. Types and sizes go through local DWORDs because the caller's
// pointers may be null (a query of existence or of the size alone).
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

int32_t regQueryValueEx(HKey k, const char *name, uint32_t *type, uint8_t *data, uint32_t *size) {
    DWORD valueType = 0;
    DWORD valueSize = size ? *size : 0;
    LONG result =
        RegQueryValueExA(key(k), name, nullptr, &valueType, data, size ? &valueSize : nullptr);
    if (type)
        *type = valueType;
    if (size)
        *size = valueSize;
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
