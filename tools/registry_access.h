// Keys and values of the registry as the command names them, over the
// platform layer's registry operations.
#pragma once

#include "hook/diagnostic_modes.h"
#include "platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvtool {

// A key as a person writes it: "HKLM\SOFTWARE\KORVA" or
// "HKEY_LOCAL_MACHINE/SOFTWARE/KORVA"; a path without a hive is taken under
// HKEY_LOCAL_MACHINE, where every key of the driver lives.
struct KeyPath {
    plat::HKey root = plat::kHkeyLocalMachine;
    std::string hive = "HKEY_LOCAL_MACHINE";
    std::string subKey; // backslash-separated, no leading or trailing separator
    std::string text() const { return subKey.empty() ? hive : hive + "\\" + subKey; }
};
KeyPath ParseKeyPath(const std::string &text);

// The driver key of a driver name (the diagnostic switches, kCaptureKey and
// its values, are the library's own: hook/diagnostic_modes.h).
std::string DriverKey(const std::string &driverName);

// What a registry result means, for a message ("the key does not exist").
// A refusal to write names the store and that this user cannot write it.
std::string RegistryErrorText(int32_t code);

// The store's directory: $KVSPOOL_REGISTRY, else the default.
std::string RegistryStore();

// An open key, closed when it goes.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey();
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;

    // Results are registry codes (plat::kErrorSuccess on success).
    int32_t open(const KeyPath &path, uint32_t access = plat::kKeyRead);
    int32_t create(const KeyPath &path);
    plat::HKey handle() const { return key_; }

private:
    void close();
    plat::HKey key_ = nullptr;
};

// The subkeys and values of an open key, in the store's order, read through
// the platform layer's enumeration. Returns a registry code.
struct RegistryValueName {
    std::string name;
    uint32_t type; // plat::kRegSz, plat::kRegDword, ...
};
int32_t ListRegistryKey(const RegistryKey &key, std::vector<std::string> &subKeys,
                        std::vector<RegistryValueName> &values);

// Sets one value, creating its key; throws ToolError naming the key.
void SetRegistryValue(const KeyPath &key, const char *name, uint32_t type, const void *data,
                      uint32_t size);
void SetRegistryString(const KeyPath &key, const char *name, const std::string &text);
void SetRegistryDword(const KeyPath &key, const char *name, uint32_t value);

} // namespace kvtool
