/*
 * Makes a directory with a fresh name below a base directory and removes it when the object goes.
 * The name joins a clock value with a serial number shared by the whole process, so two threads
 * never use the same serial.
 */
#include "temp_dir.h"

#include "platform.h"

#include <atomic>
#include <filesystem>
#include <system_error>

namespace kvtest {

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir((fs::temp_directory_path() / "kvspool-tests").string()) {}

TempDir::TempDir(const std::string &baseDir) {
    static std::atomic<unsigned> serial{0};
    fs::path base = baseDir;
    std::error_code ec;
    // The error is dropped here: if the base is still missing, create_directory below fails and
    // throws.
    fs::create_directories(base, ec);
    for (;;) {
        fs::path candidate =
            base /
            std::string("t")
                .append(std::to_string(static_cast<unsigned long>(
                    fs::file_time_type::clock::now().time_since_epoch().count() % 1000000007)))
                .append("-")
                .append(std::to_string(serial++));
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
        // a name already taken is tried again; anything else would fail forever
        if (ec)
            throw fs::filesystem_error("cannot make a test directory", candidate, ec);
    }
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without a filesystem exception, which must not
    // leave a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string &name) const {
    return path_ + plat::kPathSeparator + name;
}

} // namespace kvtest
