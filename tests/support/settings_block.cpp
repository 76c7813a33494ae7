/*
 * Writes single fields of a settings block through a borrowed pointer. The setters change the
 * block in place and return the editor, so calls chain and a later one wins where two overlap.
 * Offsets and lengths are not checked here, except for the driver path and in str(): the caller
 * keeps them within kDocSettingsSize bytes.
 */
#include "settings_block.h"

#include "driver_dir.h"

#include <cstring>

namespace kvtest {

SettingsEditor &SettingsEditor::byte(uint32_t offset, uint8_t value) {
    block_[offset] = value;
    return *this;
}

// The shifts fix the byte order whatever the host's is: 0x0102 at offset 10 puts 02 at 10 and 01
// at 11.
SettingsEditor &SettingsEditor::word(uint32_t offset, uint16_t value) {
    block_[offset] = static_cast<uint8_t>(value);
    block_[offset + 1] = static_cast<uint8_t>(value >> 8);
    return *this;
}

SettingsEditor &SettingsEditor::dword(uint32_t offset, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i)
        block_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return *this;
}

SettingsEditor &SettingsEditor::text(uint32_t offset, const std::string &value) {
    std::memcpy(block_ + offset, value.data(), value.size());
    return *this;
}

SettingsEditor &SettingsEditor::bytes(uint32_t offset, const std::vector<uint8_t> &values) {
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!values.empty())
        std::memcpy(block_ + offset, values.data(), values.size());
    return *this;
}

SettingsEditor &SettingsEditor::fill(uint32_t offset, uint32_t count, uint8_t value) {
    std::memset(block_ + offset, value, count);
    return *this;
}

SettingsEditor &SettingsEditor::noDeviceQuery() {
    // Or-ed in, so that the other extra flags keep their state.
    block_[DocSettings::kExtraFlags] |= DocSettings::kExtraNoDeviceQuery;
    return *this;
}

SettingsEditor &SettingsEditor::driverIni(const DriverDir &driver) {
    driver.applyTo(block_);
    return *this;
}

SettingsEditor &SettingsEditor::driverIni(const std::string &path) {
    // Cleared first, so that no tail of a longer earlier path stays behind a shorter one.
    std::memset(block_ + DocSettings::kDriverIniPath, 0, DocSettings::kDriverIniPathSize);
    std::memcpy(block_ + DocSettings::kDriverIniPath, path.data(),
                path.size() < DocSettings::kDriverIniPathSize ? path.size()
                                                              : DocSettings::kDriverIniPathSize);
    return *this;
}

std::string SettingsEditor::str(uint32_t size) const {
    return std::string(reinterpret_cast<const char *>(block_),
                       size < kDocSettingsSize ? size : kDocSettingsSize);
}

void SettingsEditor::copyTo(uint8_t *block) const {
    // A SettingsBlock assigned to itself arrives here with its own bytes, and memcpy needs
    // separate ranges.
    if (block != block_)
        std::memcpy(block, block_, kDocSettingsSize);
}

} // namespace kvtest
