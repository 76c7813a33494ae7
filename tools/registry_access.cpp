/*
 * Turns key paths as typed into a hive and a subkey, and opens, lists and writes keys through the
 * platform layer. ParseKeyPath makes the KeyPath that RegistryKey opens or creates, and the
 * resulting handle serves the listing and the setters. RegistryKey and ListRegistryKey hand back
 * registry codes for the caller to judge, while the setters throw ToolError with the text from
 * RegistryErrorText. The string and dword setters prepare their bytes and go through
 * SetRegistryValue.
 */
#include "registry_access.h"

#include "hook/job_info.h"
#include "tool_error.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace kvtool {

namespace {

bool SameText(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

KeyPath ParseKeyPath(const std::string &text) {
    KeyPath path;
    std::string normal = text;
    std::replace(normal.begin(), normal.end(), '/', '\\');
    // A view into normal, which must therefore stay unchanged from here on.
    std::string_view rest = normal;
    while (!rest.empty() && rest.front() == '\\')
        rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '\\')
        rest.remove_suffix(1);
    // Without a backslash find gives npos, and the whole text is the first component.
    std::string_view first = rest.substr(0, rest.find('\\'));
    // KeyPath already starts out with this hive, so only its name has to be taken off.
    if (SameText(first, "HKLM") || SameText(first, "HKEY_LOCAL_MACHINE")) {
        rest.remove_prefix(first.size());
    } else if (SameText(first, "HKCU") || SameText(first, "HKEY_CURRENT_USER")) {
        path.root = plat::kHkeyCurrentUser;
        path.hive = "HKEY_CURRENT_USER";
        // Another hive's name is refused, or HKEY_USERS would pass for a subkey of
        // HKEY_LOCAL_MACHINE.
        rest.remove_prefix(first.size());
    } else if (first.rfind("HKEY_", 0) == 0 || first.rfind("hkey_", 0) == 0) {
        throw ToolError("'" + std::string(first) +
                        "' is not a hive of the store: HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER");
    }
    while (!rest.empty() && rest.front() == '\\')
        rest.remove_prefix(1);
    // empty components ("A\\\\B") are one separator
    std::string sub;
    bool separator = false;
    for (char c : rest) {
        if (c == '\\') {
            separator = true;
            continue;
        }
        // The separator is written only once a character follows it, so none can stand at the
        // front or the end of the subkey.
        if (separator && !sub.empty())
            sub += '\\';
        separator = false;
        sub += c;
    }
    path.subKey = sub;
    return path;
}

std::string RegistryStore() {
    const char *root = std::getenv("KVSPOOL_REGISTRY");
    // A variable that is set but empty counts as not set.
    return root && *root ? root : "/var/lib/kvspool/registry";
}

std::string DriverKey(const std::string &driverName) {
    return kDriverKeyRoot + driverName;
}

std::string RegistryErrorText(int32_t code) {
    switch (static_cast<uint32_t>(code)) {
    case plat::kErrorSuccess:
        return "no error";
    case plat::kErrorFileNotFound:
    case plat::kErrorPathNotFound:
        return "it does not exist";
    case plat::kErrorAccessDenied:
        return "access is denied: this user cannot write the store " + RegistryStore() +
               " (see its permissions, or name another store with --root or "
               "KVSPOOL_REGISTRY)";
    case plat::kErrorInvalidHandle:
        return "the key is not open";
    case plat::kErrorNotEnoughMemory:
        return "not enough memory";
    case plat::kErrorInvalidParameter:
        return "the name is not valid in the store (no '.', '..' or '/' components)";
    case plat::kErrorMoreData:
        return "the value is larger than expected";
    case plat::kErrorDiskFull:
        return "the disk is full";
    default:
        return "the store refused it (code " + std::to_string(code) + ")";
    }
}

RegistryKey::~RegistryKey() {
    close();
}

void RegistryKey::close() {
    // The two hives are predefined handles that open and create merely copy, so they are not
    // closed here.
    if (key_ && key_ != plat::kHkeyLocalMachine && key_ != plat::kHkeyCurrentUser)
        plat::regCloseKey(key_);
    key_ = nullptr;
}

int32_t RegistryKey::open(const KeyPath &path, uint32_t access) {
    // Lets one object be opened again without losing the key it held.
    close();
    // A hive needs no opening; its handle is used directly and access plays no part.
    if (path.subKey.empty()) {
        key_ = path.root;
        return plat::kErrorSuccess;
    }
    return plat::regOpenKeyEx(path.root, path.subKey.c_str(), access, &key_);
}

int32_t RegistryKey::create(const KeyPath &path) {
    close();
    if (path.subKey.empty()) {
        key_ = path.root;
        return plat::kErrorSuccess;
    }
    return plat::regCreateKeyEx(path.root, path.subKey.c_str(), plat::kKeyReadWriteCreate, &key_);
}

void SetRegistryValue(const KeyPath &key, const char *name, uint32_t type, const void *data,
                      uint32_t size) {
    RegistryKey open;
    // Create and not open, so that a missing key is made on the way.
    if (int32_t code = open.create(key); code != plat::kErrorSuccess)
        throw ToolError(key.text() + ": cannot be created: " + RegistryErrorText(code));
    int32_t code =
        plat::regSetValueEx(open.handle(), name, type, static_cast<const uint8_t *>(data), size);
    if (code != plat::kErrorSuccess)
        throw ToolError(key.text() + "\\" + name + ": cannot be set: " + RegistryErrorText(code));
}

void SetRegistryString(const KeyPath &key, const char *name, const std::string &text) {
    // The terminator that c_str guarantees is stored too: "ab" is three bytes.
    SetRegistryValue(key, name, plat::kRegSz, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

void SetRegistryDword(const KeyPath &key, const char *name, uint32_t value) {
    // Lowest byte first on any host: 258 becomes 02 01 00 00.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    SetRegistryValue(key, name, plat::kRegDword, bytes, 4);
}

namespace {

// Reads the names at index 0, 1, ... until the enumeration has no more; a
// name longer than the buffer makes it grow. enumerate(index, name, size).
template <typename Enumerate>
int32_t EnumerateNames(Enumerate enumerate) {
    std::vector<char> name(256);
    for (uint32_t index = 0;;) {
        // Set anew each round, because the call before has overwritten it with the length of a
        // name.
        auto size = static_cast<uint32_t>(name.size());
        int32_t code = enumerate(index, name.data(), &size);
        if (code == plat::kErrorNoMoreItems)
            return plat::kErrorSuccess;
        // The index stays, so the same name is read again into the larger buffer. Doubling from
        // 256 stops at 65536; after that kErrorMoreData goes back to the caller.
        if (code == plat::kErrorMoreData && name.size() < (1u << 16)) {
            name.resize(name.size() * 2);
            continue;
        }
        if (code != plat::kErrorSuccess)
            return code;
        ++index;
    }
}

} // namespace

// Replaces what the two lists held. On a failure they may contain the names read up to then, so
// the code must be checked first.
int32_t ListRegistryKey(const RegistryKey &key, std::vector<std::string> &subKeys,
                        std::vector<RegistryValueName> &values) {
    subKeys.clear();
    values.clear();
    int32_t code = EnumerateNames([&](uint32_t index, char *name, uint32_t *size) {
        int32_t result = plat::regEnumKeyEx(key.handle(), index, name, size);
        // A name is added on success alone, so a repeated read with a larger buffer does not enter
        // it twice.
        if (result == plat::kErrorSuccess)
            subKeys.emplace_back(name, *size);
        return result;
    });
    if (code != plat::kErrorSuccess)
        return code;
    return EnumerateNames([&](uint32_t index, char *name, uint32_t *size) {
        uint32_t type = plat::kRegNone;
        int32_t result = plat::regEnumValue(key.handle(), index, name, size, &type);
        if (result == plat::kErrorSuccess)
            values.push_back({std::string(name, *size), type});
        return result;
    });
}

} // namespace kvtool
