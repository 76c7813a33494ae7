// A job with a temp directory and a driver ini whose message program is
// recorded instead of started, so every report shows up as its code.
#pragma once

#include "driver_dir.h"
#include "temp_dir.h"

#include "platform.h"
#include "records/doc_settings.h"
#include "records/job_context.h"
#include "records/text.h"
#include "spool/page_index.h"
#include "spool/spool_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {

class IndexTest : public ::testing::Test {
protected:
    static inline std::vector<std::string> reports;
    static inline plat::PlatformOps table{};

    static int recordReport(const char *const *arguments, uint32_t count) {
        reports.push_back(count > 3 ? arguments[3] : "?");
        return 1;
    }

    void SetUp() override {
        reports.clear();
        table = plat::backendOps();
        table.startProgram = recordReport;
        previous_ = plat::install(&table);

        job = std::make_unique<JobContext>();
        ASSERT_TRUE(CopyText(job->tempDir, sizeof job->tempDir, dir.path().c_str()));
        const std::string ini = dir.file("driver.ini");
        std::ofstream(ini) << "[User Mode Printer Driver Information]\nDispMsgModule=msg.exe\n";
        ASSERT_LT(ini.size(), DocSettings::kDriverIniPathSize);
        std::memcpy(job->settingsInForce + DocSettings::kDriverIniPath, ini.c_str(),
                    ini.size() + 1);
    }

    void TearDown() override {
        for (plat::Handle h : {job->indexFile, job->index2File})
            if (h != nullptr && h != plat::kInvalidHandle)
                plat::closeHandle(h);
        // the job close releases the temp-file security in a running job
        if (job->tempFileAcl != nullptr)
            plat::freeTempFileSecurity(job->tempFileAcl);
        job->tempFileAcl = nullptr;
        plat::install(previous_);
    }

    void openFirst() {
        job->indexFile =
            CreateSpoolFile(*job, job->indexFileName, kSpoolFilePrefix,
                            plat::kGenericRead | plat::kGenericWrite, SpoolSignature::With);
        ASSERT_NE(job->indexFile, plat::kInvalidHandle);
    }
    void openSecond() {
        job->index2File =
            CreateSpoolFile(*job, job->index2FileName, kSpoolFilePrefix,
                            plat::kGenericRead | plat::kGenericWrite, SpoolSignature::With);
        ASSERT_NE(job->index2File, plat::kInvalidHandle);
    }

    // The entry bytes of an index as its reader maps them.
    static std::string entries(plat::Handle index) {
        SpoolView view(index);
        if (!view)
            return {};
        return std::string(reinterpret_cast<const char *>(view.data()), view.size());
    }

    DriverRootDir dir;
    std::unique_ptr<JobContext> job;

private:
    const plat::PlatformOps *previous_ = nullptr;
};

} // namespace kvtest
