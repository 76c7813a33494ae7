// A bare job context: zeroed, its temp directory named, optionally its job
// lock made, and whatever the test opened of it (both indexes, the
// temp-file security, the lock) released when it goes.
//
//   kvtest::TempDir dir;
//   kvtest::BareJob job(dir.path());
//   job->indexFile = job.createIndex(job->indexFileName);
#pragma once

#include "platform.h"
#include "records/job_context.h"

#include <memory>
#include <string>

namespace kvtest {

class BareJob {
public:
    enum class Lock { None, Made };

    explicit BareJob(const std::string &tempDir = "", Lock lock = Lock::None);
    ~BareJob();
    BareJob(const BareJob &) = delete;
    BareJob &operator=(const BareJob &) = delete;

    // Releases what the test opened and starts over with a zeroed context
    // naming the same temp directory.
    void reset();

    JobContext &operator*() const { return *job_; }
    JobContext *operator->() const { return job_.get(); }
    JobContext *get() const { return job_.get(); }

    // A signed spool file in the temp directory, open for reading and
    // writing, as an index is made; its name goes into name.
    plat::Handle createIndex(char *name) const;

private:
    void make();
    void release();

    std::string tempDir_;
    Lock lock_;
    std::unique_ptr<JobContext> job_;
};

} // namespace kvtest
