#include "config/driver_ini.h"

#include "config/driver_root.h"
#include "records/text.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<const char *, kLastModuleKey + 1> BuildKeyNames() {
    std::array<const char *, kLastModuleKey + 1> names{};
#define KV_MODULE_KEY_NAME(number, name) names[number] = #name;
    KV_MODULE_KEYS(KV_MODULE_KEY_NAME)
#undef KV_MODULE_KEY_NAME
    return names;
}

constexpr std::array<const char *, kLastModuleKey + 1> kKeyNames = BuildKeyNames();

} // namespace

const char *ModuleKeyName(uint32_t moduleKey) {
    return moduleKey < kKeyNames.size() ? kKeyNames[moduleKey] : nullptr;
}

int ReadDriverIniValue(uint32_t moduleKey, const char *iniPath, char *out, uint32_t size) {
    const char *key = ModuleKeyName(moduleKey);
    if (!key)
        return 0;
    uint32_t capacity = static_cast<uint16_t>(size);
    if (!out || capacity == 0)
        return 0;
    // No file named: what an unreadable file gives, without asking the reader,
    // which would fall back on a file of the system's own.
    if (!iniPath || iniPath[0] == '\0') {
        CopyText(out, capacity, kDriverIniMissing);
        return 0;
    }
    // An ini file outside the driver directory is never read: it would name
    // the libraries to load.
    if (!InsideDriverDirectory(iniPath)) {
        RefuseDriverPath(iniPath);
        CopyText(out, capacity, kDriverIniMissing);
        return 0;
    }
    uint32_t length = plat::getPrivateProfileString(kDriverIniSection, key, kDriverIniMissing, out,
                                                    capacity, iniPath);
    out[capacity - 1] = '\0';
    // The reader cuts a value that does not fit to capacity - 1 characters:
    // a buffer filled to that length cannot tell a whole value from a cut one.
    if (length + 1 >= capacity)
        return 0;
    return std::strcmp(out, kDriverIniMissing) != 0 ? 1 : 0;
}

int ResolveModulePath(uint32_t moduleKey, char *out, const char *iniPath) {
    if (!out)
        return 0;
    char value[plat::kMaxPath] = {};
    if (!ReadDriverIniValue(moduleKey, iniPath, value, sizeof value))
        return 0;
    return IniDirectoryPath(iniPath, value, out);
}

int IniDirectoryPath(const char *iniPath, const char *name, char *out) {
    if (!iniPath || !name || !out)
        return 0;
    uint32_t iniLength = TextLength(iniPath, plat::kMaxPath);
    if (iniLength >= plat::kMaxPath)
        return 0;
    const char *component = LastPathComponent(iniPath);
    if (component == iniPath)
        return 0; // no directory to resolve in
    uint32_t directoryLength = static_cast<uint32_t>(component - iniPath);
    uint32_t nameLength = TextLength(name, plat::kMaxPath);
    if (directoryLength + nameLength >= plat::kMaxPath)
        return 0;
    char path[plat::kMaxPath];
    std::memcpy(path, iniPath, directoryLength);
    std::memcpy(path + directoryLength, name, nameLength);
    path[directoryLength + nameLength] = '\0';
    // Only a file of the driver directory is loaded or started.
    if (!RelativeNameAcceptable(name) || !InsideDriverDirectory(path)) {
        RefuseDriverPath(path);
        return 0;
    }
    std::memcpy(out, path, directoryLength + nameLength + 1);
    return 1;
}

plat::Module LoadResourceModule(const char *iniPath) {
    char path[plat::kMaxPath] = {};
    if (!ResolveModulePath(kModuleSplResourceModule, path, iniPath))
        return nullptr;
    return plat::loadLibrary(path);
}

void FreeModule(plat::Module module) {
    if (module)
        plat::freeLibrary(module);
}
