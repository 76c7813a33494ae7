#include "driver_dir.h"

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
} // namespace

std::string moduleFileName(const std::string &module) {
    return module + kModuleSuffix;
}

std::string testModulePath(const std::string &module) {
    return (std::filesystem::path(KV_TEST_MODULE_DIR) / moduleFileName(module)).string();
}

std::string standInModulePath(const std::string &target) {
    std::filesystem::path build =
        std::filesystem::path(KV_TEST_MODULE_DIR).parent_path().parent_path();
    return (build / "driver" / ("lib" + target + kModuleSuffix)).string();
}

DriverDir::DriverDir() : iniPath_(dir_.file("driver.ini")) {
    write();
}

void DriverDir::addModule(const std::string &key, const std::string &module) {
    std::filesystem::copy_file(testModulePath(module), dir_.file(moduleFileName(module)),
                               std::filesystem::copy_options::overwrite_existing);
    setValue(key, moduleFileName(module));
}

void DriverDir::addStandIn(const std::string &key, const std::string &target) {
    std::filesystem::path from = standInModulePath(target);
    std::filesystem::copy_file(from, dir_.file(from.filename().string()),
                               std::filesystem::copy_options::overwrite_existing);
    setValue(key, from.filename().string());
}

void DriverDir::setValue(const std::string &key, const std::string &value) {
    values_[key] = value;
    write();
}

void DriverDir::applyTo(uint8_t *settings) const {
    if (iniPath_.size() >= kIniPathSize)
        throw std::runtime_error("driver ini path too long: " + iniPath_);
    std::memset(settings + kIniPathOffset, 0, kIniPathSize);
    std::memcpy(settings + kIniPathOffset, iniPath_.data(), iniPath_.size());
}

void DriverDir::write() const {
    std::ofstream out(iniPath_, std::ios::binary | std::ios::trunc);
    out << "[User Mode Printer Driver Information]\n";
    for (const auto &[key, value] : values_)
        out << key << "=" << value << "\n";
}

} // namespace kvtest
