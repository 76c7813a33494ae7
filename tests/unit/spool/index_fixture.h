// A bare job whose temp directory is a driver directory whose message
// program is recorded instead of started, so every report shows up as its
// code.
#pragma once

#include "bare_job.h"
#include "driver_dir.h"
#include "ops_override.h"
#include "reports.h"
#include "settings_block.h"

#include "platform.h"
#include "records/doc_settings.h"
#include "records/job_context.h"
#include "spool/page_index.h"
#include "spool/spool_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace kvtest {

class IndexTest : public ::testing::Test {
protected:
    // Also between the cases of a test: a fresh job, no reports.
    void SetUp() override {
        ProgramRecorder::clear();
        job.reset();
        dir.setValue("DispMsgModule", "msg.exe");
        SettingsEditor(job->settingsInForce).driverIni(dir);
    }

    std::vector<std::string> reports() const { return ReportedCodes(); }

    void openFirst() {
        job->indexFile = job.createIndex(job->indexFileName);
        ASSERT_NE(job->indexFile, plat::kInvalidHandle);
    }
    void openSecond() {
        job->index2File = job.createIndex(job->index2FileName);
        ASSERT_NE(job->index2File, plat::kInvalidHandle);
    }

    // The entry bytes of an index as its reader maps them.
    static std::string entries(plat::Handle index) {
        SpoolView view(index);
        if (!view)
            return {};
        return std::string(reinterpret_cast<const char *>(view.data()), view.size());
    }

    ProgramRecorder recorder;
    DriverDir dir;
    BareJob job{dir.path()};
};

} // namespace kvtest
