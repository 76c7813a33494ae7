// A job started through DrvSplStartDoc, as the spooler would start it: a
// registry of the test's own whose driver key names a temp directory of the
// test's own in "TempFilePath", and a host printer whose driver is that key's
// driver. The job is closed through DrvSplClose when the fixture goes.
//
//   kvtest::JobFixture job;           // started
//   DrvSplWritePrinter(job.handle(), ...);
//   EXPECT_EQ(job.context().sectionPages, 1u);
//
// Tests that need the registry or the printer set up first construct it
// unstarted, arrange, then start().
#pragma once

#include "host_printer.h"
#include "kvspool/hooks.h"
#include "records/job_context.h"
#include "registry_root.h"
#include "temp_dir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

class JobFixture {
public:
    enum class Start { Now, Later };

    explicit JobFixture(Start when = Start::Now, uint32_t jobId = 7);
    ~JobFixture();
    JobFixture(const JobFixture &) = delete;
    JobFixture &operator=(const JobFixture &) = delete;

    // DrvSplStartDoc on the host printer; the handle, or null when the start
    // failed. A job still open is closed first.
    KvHandle start();
    // DrvSplClose, once; the fixture then holds no job.
    void close();

    bool started() const { return handle_ != nullptr; }
    KvHandle handle() const { return handle_; }
    JobContext &context() const { return *static_cast<JobContext *>(handle_); }
    uint32_t jobId() const { return jobId_; }

    HostPrinter &printer() { return printer_; }
    RegistryRoot &registry() { return registry_; }
    // The job's temp directory, as "TempFilePath" names it.
    const TempDir &dir() const { return dir_; }
    // Names of the files in the temp directory, sorted.
    std::vector<std::string> files() const;

private:
    RegistryRoot registry_;
    TempDir dir_;
    HostPrinter printer_;
    uint32_t jobId_;
    KvHandle handle_ = nullptr;
};

} // namespace kvtest
