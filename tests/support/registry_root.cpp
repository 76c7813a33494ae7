/*
 * Gives a test registry keys of its own and reads or writes their values through the platform
 * backend. On POSIX a scope points KVSPOOL_REGISTRY at its own store and puts the variable back at
 * the end. On Windows the machine's registry is shared, so a scope saves two diagnostic values,
 * clears them, and on leaving deletes its driver key and restores both. Scopes that overlap must
 * end in reverse order, because each puts back what it found.
 */
#include "registry_root.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kvtest {

namespace {

// The backend's own table, not the one in force, so installed doubles and fault rules neither see
// nor fail the test's own registry calls.
const plat::PlatformOps &backend() {
    return plat::backendOps();
}

uint32_t processId() {
#ifdef _WIN32
    return static_cast<uint32_t>(GetCurrentProcessId());
#else
    return static_cast<uint32_t>(getpid());
#endif
}

// The process id keeps programs running side by side apart, and the serial keeps names within one
// program apart: process 4321 gets kvtest-4321-0, then kvtest-4321-1. RegistryRoot and DriverKey
// draw on the same serial, so their names never meet.
std::string scratchName() {
    static std::atomic<uint32_t> serial{0};
    return "kvtest-" + std::to_string(processId()) + "-" + std::to_string(serial++);
}

std::string driverKeyOf(const std::string &driverName) {
    return "SOFTWARE\\KORVA\\PRINTER\\" + driverName;
}

} // namespace

#ifdef _WIN32

namespace {

void save(const char *name, bool &present, uint32_t &type, std::string &bytes) {
    HKEY key = nullptr;
    // Stays false when the key cannot be opened, the value is missing or the second read fails;
    // restore then deletes the value instead of writing one.
    present = false;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RegistryRoot::captureKey(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    DWORD valueType = 0, size = 0;
    // The first query asks only for the size, the second fills a buffer of that size. The type is
    // kept as well, so the value goes back exactly as it was.
    if (RegQueryValueExA(key, name, nullptr, &valueType, nullptr, &size) == ERROR_SUCCESS) {
        bytes.assign(size, '\0');
        if (RegQueryValueExA(key, name, nullptr, &valueType, reinterpret_cast<BYTE *>(bytes.data()),
                             &size) == ERROR_SUCCESS) {
            bytes.resize(size);
            type = valueType;
            present = true;
        }
    }
    RegCloseKey(key);
}

void restore(const char *name, bool present, uint32_t type, const std::string &bytes) {
    HKEY key = nullptr;
    // Opens without creating: where the key does not exist, nothing is written or deleted.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RegistryRoot::captureKey(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return;
    if (present)
        RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
    else
        RegDeleteValueA(key, name);
    RegCloseKey(key);
}

} // namespace

RegistryRoot::RegistryRoot() : driverName_(scratchName()) {
    // Both values have to be saved before the restore calls below delete them.
    save("KVCLUE", savedClue_.present, savedClue_.type, savedClue_.bytes);
    save("KVCLUEFILE", savedClueFile_.present, savedClueFile_.type, savedClueFile_.bytes);
    // every scope starts without a diagnostic mode, as a fresh store on POSIX
    // does, whatever an earlier program left in the machine's key
    restore("KVCLUE", false, 0, {});
    restore("KVCLUEFILE", false, 0, {});
}

RegistryRoot::~RegistryRoot() {
    // RegDeleteKeyA refuses a key that still has subkeys, so the tree below it goes first.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, driverKey().c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, driverKey().c_str());
    restore("KVCLUE", savedClue_.present, savedClue_.type, savedClue_.bytes);
    restore("KVCLUEFILE", savedClueFile_.present, savedClueFile_.type, savedClueFile_.bytes);
}

#else

RegistryRoot::RegistryRoot() : driverName_(scratchName()), directory_(store_.path()) {
    if (const char *old = std::getenv("KVSPOOL_REGISTRY")) {
        hadPrevious_ = true;
        // Copied into a string, because the setenv below may invalidate the pointer that getenv
        // returned.
        previous_ = old;
    }
    setenv("KVSPOOL_REGISTRY", directory_.c_str(), 1);
}

RegistryRoot::~RegistryRoot() {
    // A variable that was unset must become unset again; setting it to an empty text would not be
    // the same state.
    if (hadPrevious_)
        setenv("KVSPOOL_REGISTRY", previous_.c_str(), 1);
    else
        unsetenv("KVSPOOL_REGISTRY");
}

#endif

std::string RegistryRoot::driverKey() const {
    return driverKeyOf(driverName_);
}

// Only picks a name. The key itself comes into being when a value is first set under it.
DriverKey::DriverKey() : driverName_(scratchName()) {}

DriverKey::~DriverKey() {
#ifdef _WIN32
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, key().c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key().c_str());
#endif
}

std::string DriverKey::key() const {
    return driverKeyOf(driverName_);
}

int32_t RegistryRoot::set(const std::string &key, const char *name, uint32_t type, const void *data,
                          uint32_t size) const {
    plat::HKey opened = nullptr;
    // Creates the key when it is missing, so callers can set values under a new driver key
    // straight away. The result is 0 or the code of the first call that failed; the key is closed
    // even when setting the value fails.
    int32_t result = backend().regCreateKeyEx(plat::kHkeyLocalMachine, key.c_str(),
                                              plat::kKeyAllAccess, &opened);
    if (result != 0)
        return result;
    result = backend().regSetValueEx(opened, name, type, static_cast<const uint8_t *>(data), size);
    backend().regCloseKey(opened);
    return result;
}

int32_t RegistryRoot::setDword(const std::string &key, const char *name, uint32_t value) const {
    // Lowest byte first, whatever the host's order: 0x01020304 is stored as 04 03 02 01.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return set(key, name, plat::kRegDword, bytes, 4);
}

int32_t RegistryRoot::setString(const std::string &key, const char *name,
                                const std::string &value) const {
    // The size takes in the terminating zero, so "ab" is stored as 3 bytes.
    return set(key, name, plat::kRegSz, value.c_str(), static_cast<uint32_t>(value.size() + 1));
}

int32_t RegistryRoot::setBinary(const std::string &key, const char *name, const void *data,
                                uint32_t size) const {
    return set(key, name, plat::kRegBinary, data, size);
}

int32_t RegistryRoot::deleteValue(const std::string &key, const char *name) const {
    plat::HKey opened = nullptr;
    // Opened, not created, so deleting from a missing key returns the error and leaves no empty
    // key behind.
    int32_t result = backend().regOpenKeyEx(plat::kHkeyLocalMachine, key.c_str(), 0,
                                            plat::kKeyAllAccess, &opened);
    if (result != 0)
        return result;
    result = backend().regDeleteValue(opened, name);
    backend().regCloseKey(opened);
    return result;
}

int32_t RegistryRoot::query(const std::string &key, const char *name, uint32_t *type,
                            std::string *bytes) const {
    plat::HKey opened = nullptr;
    int32_t result =
        backend().regOpenKeyEx(plat::kHkeyLocalMachine, key.c_str(), 0, plat::kKeyRead, &opened);
    if (result != 0)
        return result;
    uint32_t valueType = 0, size = 0;
    result = backend().regQueryValueEx(opened, name, &valueType, nullptr, &size);
    std::string data(size, '\0');
    // An empty value needs no second read. On any failure the caller's type and bytes stay
    // untouched, as they are assigned only after the last check.
    if (result == 0 && size > 0)
        result = backend().regQueryValueEx(opened, name, &valueType,
                                           reinterpret_cast<uint8_t *>(data.data()), &size);
    backend().regCloseKey(opened);
    if (result != 0)
        return result;
    data.resize(size);
    if (type)
        *type = valueType;
    if (bytes)
        *bytes = data;
    return 0;
}

uint32_t RegistryRoot::dword(const std::string &key, const char *name, uint32_t fallback) const {
    uint32_t type = 0;
    std::string bytes;
    // The fallback covers a missing key or value, another type and a wrong size alike, so a test
    // that must tell these apart has to call query.
    if (query(key, name, &type, &bytes) != 0 || type != plat::kRegDword || bytes.size() != 4)
        return fallback;
    uint32_t value = 0;
    std::memcpy(&value, bytes.data(), 4); // both targets are little-endian
    return value;
}

} // namespace kvtest
