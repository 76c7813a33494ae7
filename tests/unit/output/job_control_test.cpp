// Loading the job control module: the module the ini file names, entry
// points 1 to 5 all required, failures reported as 505.
#include "output_job.h"
#include "settings_block.h"

#include "config/driver_ini.h"
#include "output/job_control.h"

#include <gtest/gtest.h>

namespace {

using kvtest::OutputJob;
using plat::fault::Kind;
using plat::fault::Side;

TEST(JobControlModule, LoadsAllFiveEntryPoints) {
    OutputJob job;
    ASSERT_EQ(LoadJobControlModule(job.context()), 1);
    EXPECT_NE(job.context().jobControlModule, nullptr);
    for (plat::Proc entry : job.context().jobControlEntry)
        EXPECT_NE(entry, nullptr);
    EXPECT_TRUE(job.reports().empty());

    // a module loaded already is kept as it is
    plat::Module module = job.context().jobControlModule;
    plat::fault::install();
    EXPECT_EQ(LoadJobControlModule(job.context()), 1);
    EXPECT_EQ(job.context().jobControlModule, module);
    EXPECT_EQ(plat::fault::calls(Kind::ModuleLoad), 0u);
}

TEST(JobControlModule, FailuresAreReported) {
    struct Case {
        const char *what;
        const char *module; // test module under JobConModule, or null
        const char *value;  // else the key's value as it stands, or null for no key
        plat::fault::Rule rule;
        bool loaded; // the module stays loaded for the job's close
    } cases[] = {
        {"no key", nullptr, nullptr, {Kind::Count, Side::Any, 0, 0}, false},
        {"no such file", nullptr, "absent.so", {Kind::Count, Side::Any, 0, 0}, false},
        {"ordinals 3 to 5 missing", "testmod", nullptr, {Kind::Count, Side::Any, 0, 0}, true},
        {"load refused", "spy_jobcon", nullptr, {Kind::ModuleLoad, Side::Any, 1, 126}, false},
        {"ordinal 5 not found", "spy_jobcon", nullptr, {Kind::ModuleProc, Side::Any, 5, 127}, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        OutputJob job;
        if (k.module)
            job.driver().addModule("JobConModule", k.module);
        else
            job.driver().setValue("JobConModule", k.value ? k.value : "Error");
        if (k.rule.kind != Kind::Count)
            plat::fault::arm(k.rule);
        EXPECT_EQ(LoadJobControlModule(job.context()), 0);
        EXPECT_EQ(job.reports(), (std::vector<std::string>{"505"}));
        EXPECT_EQ(job.context().jobControlModule != nullptr, k.loaded);
    }
}

// The wrappers keep the session value: ordinal 1 stores it, ordinal 5
// replaces it, ordinal 2 clears it; no entry point means a failed call.
TEST(JobControlModule, WrappersKeepTheSession) {
    JobContext job{};
    kvtest::SettingsBlock settings;
    EXPECT_EQ(OpenJobControlSession(job, settings.data()), 0u);
    EXPECT_EQ(PrintJobControlPage(job, nullptr, 1), 0u);
    job.jobControlSession = 4;
    EXPECT_EQ(ChangeJobControlSettings(job, settings.data()), 0u);
    EXPECT_EQ(job.jobControlSession, 0u);
    job.jobControlSession = 4;
    CloseJobControlSession(job);
    EXPECT_EQ(job.jobControlSession, 0u);
}

} // namespace
