// A job and a settings record to interpret: a driver directory whose ini
// names the spy resource module, reports recorded instead of started, and
// the settings block filled field by field.
#pragma once

#include "bare_job.h"
#include "driver_dir.h"
#include "hook/settings_interpretation.h"
#include "ops_override.h"
#include "records/job_context.h"
#include "reports.h"
#include "settings_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace settingstest {

// Models of the spy resource module: model 1 asks for the sheet-halves
// exchange, model 2 does not, model 5 is too short to hold the flags byte.
constexpr uint16_t kModelExchange = 1;
constexpr uint16_t kModelPlain = 2;
constexpr uint16_t kModelShort = 5;
constexpr uint16_t kModelMissing = 99;

class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() {
        driver_.addModule("SplResourceModule", "spy_resources");
        driver_.setValue("DispMsgModule", "msg");
        record_[0] = 17;
        driver_.applyTo(block());
        word(0, kModelPlain);
    }

    uint8_t *block() { return record_ + 4; }
    void byte(uint32_t offset, uint8_t value) {
        kvtest::SettingsEditor(block()).byte(offset, value);
    }
    void word(uint32_t offset, uint16_t value) {
        kvtest::SettingsEditor(block()).word(offset, value);
    }
    void dword(uint32_t offset, uint32_t value) {
        kvtest::SettingsEditor(block()).dword(offset, value);
    }
    void text(uint32_t offset, const char *value) {
        kvtest::SettingsEditor(block()).text(offset, value);
    }

    // Takes the block in as the intake does (into settingsInForce) and
    // interprets it.
    int interpret(SettingsLevel level = kSettingsDocument) {
        std::memcpy(job_->settingsInForce, block(), kDocSettingsSize);
        return InterpretSettings(*job_, record_, level);
    }

    // The codes reported since the test began.
    std::vector<std::string> reports() const { return kvtest::ReportedCodes(); }

    JobContext &job() { return *job_; }
    kvtest::DriverDir &driver() { return driver_; }

private:
    kvtest::DriverDir driver_;
    kvtest::ProgramRecorder recorder_;
    kvtest::BareJob job_;
    uint8_t record_[4 + kDocSettingsSize] = {};
};

} // namespace settingstest
