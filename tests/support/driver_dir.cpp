/*
 * Builds a printer-driver directory for one test and keeps its ini file in step with the modules
 * placed there. The add calls copy a file in and then record its name through setValue, which
 * rewrites the whole ini from values_. applyTo finally hands the ini's path to a settings block.
 */
#include "driver_dir.h"

#include "platform.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kvtest {

namespace {
#ifdef _WIN32
constexpr const char *kModuleSuffix = ".dll";
#else
constexpr const char *kModuleSuffix = ".so";
#endif
constexpr uint32_t kIniPathOffset = 56;
constexpr uint32_t kIniPathSize = 260;

// A copy that a signal interrupts (a fuzzer's timer, for one) is made again.
void CopyModule(const std::filesystem::path &from, const std::filesystem::path &to) {
    for (int attempt = 0;; ++attempt) {
        std::error_code ec;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
        if (!ec)
            return;
        // Counting starts at 0, so the 101st interrupted try throws; any other error throws at
        // once.
        if (ec != std::errc::interrupted || attempt == 100)
            throw std::filesystem::filesystem_error("cannot copy module", from, to, ec);
    }
}
// Where a test's driver directory is made.
std::string DriverDirBase() {
#ifdef _WIN32
    char root[260] = {};
    const uint32_t length = plat::backendOps().getDriverDirectory(root, sizeof root);
    if (length == 0 || length >= sizeof root)
        throw std::runtime_error("no printer-driver directory");
    return std::string(root) + "\\kvspool-tests";
#else
    return (std::filesystem::temp_directory_path() / "kvspool-tests").string();
#endif
}
} // namespace

std::string moduleFileName(const std::string &module) {
    return module + kModuleSuffix;
}

std::string testModulePath(const std::string &module) {
    return (std::filesystem::path(KV_TEST_MODULE_DIR) / moduleFileName(module)).string();
}

std::string standInModulePath(const std::string &target) {
    // Two steps up from the module directory: /b/x/y gives /b, so on POSIX the target "t" becomes
    // /b/driver/libt.so.
    std::filesystem::path build =
        std::filesystem::path(KV_TEST_MODULE_DIR).parent_path().parent_path();
    return (build / "driver" / ("lib" + target + kModuleSuffix)).string();
}

DriverRootDir::DriverRootDir()
    : dir_(DriverDirBase())
#ifndef _WIN32
      ,
      root_("KVSPOOL_DRIVER_ROOT", dir_.path())
#endif
{
}

// dir_ points into the object that root_ owns, so root_ has to be initialised first; the member
// order in the class sees to that.
DriverDir::DriverDir()
    : root_(std::make_unique<DriverRootDir>()), dir_(&root_->dir()),
      iniPath_(dir_->file("driver.ini")) {
    write();
}

DriverDir::DriverDir(const DriverRootDir &root, const std::string &iniName)
    : inside_(std::make_unique<TempDir>(root.path())), dir_(inside_.get()),
      iniPath_(dir_->file(iniName)) {
    write();
}

void DriverDir::addModule(const std::string &key, const std::string &module) {
    // The copy comes before the key: when it fails it throws, and the ini stays as it was instead
    // of naming a file that is not there.
    CopyModule(testModulePath(module), dir_->file(moduleFileName(module)));
    setValue(key, moduleFileName(module));
}

void DriverDir::addStandIn(const std::string &key, const std::string &target) {
    addFile(key, standInModulePath(target));
}

void DriverDir::addFile(const std::string &key, const std::string &source) {
    const std::filesystem::path from = source;
    CopyModule(from, dir_->file(from.filename().string()));
    setValue(key, from.filename().string());
}

void DriverDir::setValue(const std::string &key, const std::string &value) {
    values_[key] = value;
    write();
}

void DriverDir::applyTo(uint8_t *settings) const {
    // At most 259 characters pass, so at least one of the 260 zeroed bytes is left as the
    // terminator. The settings block must hold 316 bytes or more (56 + 260).
    if (iniPath_.size() >= kIniPathSize)
        throw std::runtime_error("driver ini path too long: " + iniPath_);
    std::memset(settings + kIniPathOffset, 0, kIniPathSize);
    std::memcpy(settings + kIniPathOffset, iniPath_.data(), iniPath_.size());
}

void DriverDir::write() const {
    // Truncation drops the old lines, and binary mode keeps "\n" from becoming "\r\n" on Windows.
    std::ofstream out(iniPath_, std::ios::binary | std::ios::trunc);
    out << "[User Mode Printer Driver Information]\n";
    for (const auto &[key, value] : values_)
        out << key << "=" << value << "\n";
}

} // namespace kvtest
