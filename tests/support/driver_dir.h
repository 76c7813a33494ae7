// A driver directory for tests: a temp directory with a driver ini file and
// copies of the test modules that its keys name, so that module paths
// resolve beside the ini file as they do in a real driver directory.
#pragma once

#include "temp_dir.h"

#include <cstdint>
#include <map>
#include <string>

namespace kvtest {

// The file name of a module built in KV_TEST_MODULE_DIR ("spy_form.so").
std::string moduleFileName(const std::string &module);
// Its full path in KV_TEST_MODULE_DIR.
std::string testModulePath(const std::string &module);
// The full path of a stand-in module of modules/ ("kvform": <build>/driver/libkvform.so).
std::string standInModulePath(const std::string &target);

class DriverDir {
public:
    DriverDir();

    // Copies the test module into the directory and names it under key.
    void addModule(const std::string &key, const std::string &module);
    // Copies a stand-in module of modules/ into the directory and names it under key.
    void addStandIn(const std::string &key, const std::string &target);
    // Sets a key of the driver section to a value as it stands.
    void setValue(const std::string &key, const std::string &value);

    const std::string &path() const { return dir_.path(); }
    const std::string &iniPath() const { return iniPath_; }
    std::string file(const std::string &name) const { return dir_.file(name); }

    // Puts the ini path into a settings block (the 260 bytes at 56).
    void applyTo(uint8_t *settings) const;

private:
    void write() const;

    TempDir dir_;
    std::string iniPath_;
    std::map<std::string, std::string> values_;
};

} // namespace kvtest
