// A registry of the test's own for the scope of one object.
//
// POSIX: $KVSPOOL_REGISTRY points at a fresh directory while the object lives
// (the old setting comes back afterwards), so every key starts out missing.
// Windows: the real registry; the object owns the scratch driver key
// HKLM\SOFTWARE\KORVA\PRINTER\<driverName()> and deletes it with everything
// below it afterwards. The capture key SOFTWARE\KORVA\PRINTER\KVCLUE is shared
// by every job on a machine: its values "KVCLUE" and "KVCLUEFILE" are removed
// for the scope and put back as they were afterwards (the programs that use
// it take turns, see tests/CMakeLists.txt).
//
// The value helpers work on HKEY_LOCAL_MACHINE through the backend directly,
// so an installed fault seam neither fails nor counts them.
#pragma once

#include "platform.h"
#include "temp_dir.h"

#include <cstdint>
#include <string>

namespace kvtest {

class RegistryRoot {
public:
    RegistryRoot();
    ~RegistryRoot();
    RegistryRoot(const RegistryRoot &) = delete;
    RegistryRoot &operator=(const RegistryRoot &) = delete;

    // A printer driver name that is this scope's own, and its key below
    // HKEY_LOCAL_MACHINE ("SOFTWARE\KORVA\PRINTER\" + driverName()).
    const std::string &driverName() const { return driverName_; }
    std::string driverKey() const;
    // The capture key of the diagnostic modes.
    static const char *captureKey() { return "SOFTWARE\\KORVA\\PRINTER\\KVCLUE"; }

    // The directory the store lives in (POSIX; empty on Windows).
    const std::string &directory() const { return directory_; }

    // Values under HKEY_LOCAL_MACHINE\<key>; the key is created when missing.
    // Results are Win32 error codes (0 = success).
    int32_t setDword(const std::string &key, const char *name, uint32_t value) const;
    int32_t setString(const std::string &key, const char *name, const std::string &value) const;
    int32_t setBinary(const std::string &key, const char *name, const void *data,
                      uint32_t size) const;
    int32_t deleteValue(const std::string &key, const char *name) const;
    // The value's type and bytes; an error code when it cannot be read.
    int32_t query(const std::string &key, const char *name, uint32_t *type,
                  std::string *bytes) const;
    // The value as a REG_DWORD, or fallback when it is missing or no dword.
    uint32_t dword(const std::string &key, const char *name, uint32_t fallback = 0) const;

private:
    int32_t set(const std::string &key, const char *name, uint32_t type, const void *data,
                uint32_t size) const;

    TempDir store_; // the POSIX store; unused on Windows
    std::string driverName_;
    std::string directory_;
#ifdef _WIN32
    struct Saved {
        bool present = false;
        uint32_t type = 0;
        std::string bytes;
    };
    Saved savedClue_, savedClueFile_;
#else
    bool hadPrevious_ = false;
    std::string previous_;
#endif
};

// A printer driver name of its own and its key in a registry root that
// outlives it, for one of many jobs of a process: each job's printer names
// its own driver, so each job has its own "TempFilePath" and
// "LastEraseTime". The key goes with everything below it afterwards (on
// POSIX it goes with the root's store anyway).
class DriverKey {
public:
    DriverKey();
    ~DriverKey();
    DriverKey(const DriverKey &) = delete;
    DriverKey &operator=(const DriverKey &) = delete;

    const std::string &driverName() const { return driverName_; }
    // "SOFTWARE\KORVA\PRINTER\" + driverName()
    std::string key() const;

private:
    std::string driverName_;
};

} // namespace kvtest
