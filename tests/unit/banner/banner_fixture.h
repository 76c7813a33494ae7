// A job ready for its banner: settings naming a driver directory with the
// spy resource, form, status monitor and bidirectional modules, the job
// record filled as the job start fills it, and an output stream whose bytes
// are kept in memory.
#pragma once

#include "bare_job.h"
#include "driver_dir.h"
#include "module_count.h"
#include "ops_override.h"
#include "records/job_context.h"
#include "reports.h"
#include "scoped_env.h"
#include "settings_block.h"
#include "stream/output_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

class BannerJob : public testing::Test {
protected:
    void SetUp() override {
        dir.addModule("SplResourceModule", "spy_resources");
        dir.addModule("STM3Module", "spy_statusmon");
        dir.addModule("Form3Module", "spy_form");
        dir.addModule("Unused", "spy_bidi"); // the status monitor names it
        dir.setValue("DispMsgModule", "message-program");
        for (uint8_t *settings : {job->settingsInForce, job->documentSettings}) {
            kvtest::SettingsEditor(settings).driverIni(dir).model(1);
        }
        job->jobId = 7;
        std::strcpy(job->printerName, "PrinterX");
        BannerParameters &b = job->bannerParameters;
        std::strcpy(b.machineName, "\\\\PC1");
        std::strcpy(b.userName, "user1");
        std::strcpy(b.driverName, "KORVA FS-1020");
        std::strcpy(b.documentName, "Report");

        OutputStreamParams params{};
        params.kindBits = KV_STREAM_KIND_PRINTER;
        params.outputHandle = this;
        params.sinkCallback = &BannerJob::sink;
        ASSERT_EQ(CreateOutputStream(&params, &job->outputStream), 1);
        job->outputStream->sinkContext = reinterpret_cast<uintptr_t>(&output);
    }
    void TearDown() override {
        if (job->outputStream)
            DestroyOutputStream(job->outputStream);
    }

    // What reached the sink so far.
    std::string written() {
        FlushStream(job->outputStream);
        return output;
    }
    std::vector<std::string> reports() const { return kvtest::ReportedCodes(); }
    void putWord(uint8_t *settings, uint32_t offset, uint16_t value) {
        kvtest::SettingsEditor(settings).word(offset, value);
    }

    static int32_t KV_CALL sink(uintptr_t context, const void *bytes, uint32_t n, uint32_t *taken) {
        reinterpret_cast<std::string *>(context)->append(static_cast<const char *>(bytes), n);
        *taken = n;
        return 1;
    }

    kvtest::ProgramRecorder recorder;
    kvtest::ModuleCount modules;
    kvtest::DriverDir dir;
    std::string bidiLog = dir.file("bidi.log");
    std::string formLog = dir.file("form.log");
    kvtest::ScopedEnv bidiLogEnv{"KV_SPY_BIDI_LOG", bidiLog};
    kvtest::ScopedEnv formLogEnv{"KV_SPY_FORM_LOG", formLog};
    kvtest::BareJob job;
    std::string output;
};
