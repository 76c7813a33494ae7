// A job whose settings in force name a driver directory with a resource
// module, and a recorder of the failures it reports.
#pragma once

#include "bare_job.h"
#include "driver_dir.h"
#include "ops_override.h"
#include "records/job_context.h"
#include "reports.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class ResourceJob : public testing::Test {
protected:
    void SetUp() override { useResources("spy_resources"); }

    void useResources(const std::string &module) {
        dir.addModule("SplResourceModule", module);
        dir.setValue("DispMsgModule", "message-program");
        dir.applyTo(job->settingsInForce);
    }

    // The codes reported so far, in order.
    std::vector<std::string> reports() const { return kvtest::ReportedCodes(); }

    kvtest::ProgramRecorder recorder;
    kvtest::DriverDir dir;
    kvtest::BareJob job;
};
