// The 1312-byte settings block of a job, filled field by field.
//
//   kvtest::SettingsBlock block;           // zeroed, owns its bytes
//   block.model(1).copies(3).word(DocSettings::kOrientation, 2);
//   kvtest::SettingsEditor(job.settingsInForce).driverIni(dir);
//
// Numbers go in little-endian, as the block holds them.
#pragma once

#include "records/doc_settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

class DriverDir;

// Named setters over a block someone else owns (kDocSettingsSize bytes).
class SettingsEditor {
public:
    explicit SettingsEditor(uint8_t *block) : block_(block) {}

    SettingsEditor &byte(uint32_t offset, uint8_t value);
    SettingsEditor &word(uint32_t offset, uint16_t value);
    SettingsEditor &dword(uint32_t offset, uint32_t value);
    // The text's bytes, without a terminator.
    SettingsEditor &text(uint32_t offset, const std::string &value);
    SettingsEditor &bytes(uint32_t offset, const std::vector<uint8_t> &values);
    SettingsEditor &fill(uint32_t offset, uint32_t count, uint8_t value);

    SettingsEditor &model(uint16_t id) { return word(DocSettings::kModelId, id); }
    SettingsEditor &copies(int16_t count) {
        return word(DocSettings::kCopyCount, static_cast<uint16_t>(count));
    }
    // The extra flag that keeps the job from querying a device.
    SettingsEditor &noDeviceQuery();
    // The driver's ini path (the 260 bytes at 56).
    SettingsEditor &driverIni(const DriverDir &driver);
    SettingsEditor &driverIni(const std::string &path);

    uint8_t *data() const { return block_; }
    // The block's first size bytes, as a settings file carries them.
    std::string str(uint32_t size = kDocSettingsSize) const;
    // Copies the block over another one.
    void copyTo(uint8_t *block) const;

private:
    uint8_t *block_;
};

// A zeroed block of its own.
class SettingsBlock : public SettingsEditor {
public:
    SettingsBlock() : SettingsEditor(bytes_) {}
    SettingsBlock(const SettingsBlock &other) : SettingsEditor(bytes_) { other.copyTo(bytes_); }
    SettingsBlock &operator=(const SettingsBlock &other) {
        other.copyTo(bytes_);
        return *this;
    }

    uint8_t (&array())[kDocSettingsSize] { return bytes_; }

private:
    uint8_t bytes_[kDocSettingsSize] = {};
};

} // namespace kvtest
