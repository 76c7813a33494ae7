// A driver directory for tests: a temp directory with a driver ini file and
// copies of the test modules that its keys name, so that module paths
// resolve beside the ini file as they do in a real driver directory.
//
// The library takes libraries and programs from the printer-driver
// directory only. On POSIX the test directory is made that directory for the
// object's life ($KVSPOOL_DRIVER_ROOT); on Windows it is made inside the
// system's printer-driver directory, a fresh subdirectory per test.
#pragma once

#include "scoped_env.h"
#include "temp_dir.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kvtest {

// The file name of a module built in KV_TEST_MODULE_DIR ("spy_form.so").
std::string moduleFileName(const std::string &module);
// Its full path in KV_TEST_MODULE_DIR.
std::string testModulePath(const std::string &module);
// The full path of a stand-in module of modules/ ("kvform": <build>/driver/libkvform.so).
std::string standInModulePath(const std::string &target);

// A fresh directory that the library takes as the printer-driver
// directory, or as one inside it, while the object lives.
class DriverRootDir {
public:
    DriverRootDir();

    const std::string &path() const { return dir_.path(); }
    std::string file(const std::string &name) const { return dir_.file(name); }
    const TempDir &dir() const { return dir_; }

private:
    TempDir dir_;
#ifndef _WIN32
    ScopedEnv root_;
#endif
};

class DriverDir {
public:
    DriverDir();
    // A directory of its own inside a root that outlives it, with its ini
    // file under this name: one of many drivers of one process, each told
    // apart by its ini file's name (the last token of its error reports).
    DriverDir(const DriverRootDir &root, const std::string &iniName);

    // Copies the test module into the directory and names it under key.
    void addModule(const std::string &key, const std::string &module);
    // Copies a stand-in module of modules/ into the directory and names it under key.
    void addStandIn(const std::string &key, const std::string &target);
    // Copies the file into the directory and names it under key.
    void addFile(const std::string &key, const std::string &source);
    // Sets a key of the driver section to a value as it stands.
    void setValue(const std::string &key, const std::string &value);

    const std::string &path() const { return dir_->path(); }
    const std::string &iniPath() const { return iniPath_; }
    std::string file(const std::string &name) const { return dir_->file(name); }

    // Puts the ini path into a settings block (the 260 bytes at 56).
    void applyTo(uint8_t *settings) const;

private:
    void write() const;

    std::unique_ptr<DriverRootDir> root_; // its own root, or none inside another's
    std::unique_ptr<TempDir> inside_;
    const TempDir *dir_;
    std::string iniPath_;
    std::map<std::string, std::string> values_;
};

} // namespace kvtest
