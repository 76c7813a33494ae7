/*
 * Keeps one job context alive for a test and releases what was opened in it. Construction and
 * reset both go through the same build step, and reset and destruction share the same release
 * step, so a rebuilt context starts like a first one.
 */
#include "bare_job.h"

#include "records/text.h"
#include "spool/spool_file.h"

#include <stdexcept>

namespace kvtest {

BareJob::BareJob(const std::string &tempDir, Lock lock) : tempDir_(tempDir), lock_(lock) {
    make();
}

BareJob::~BareJob() {
    release();
}

void BareJob::reset() {
    release();
    make();
}

void BareJob::make() {
    job_ = std::make_unique<JobContext>();
    if (!CopyText(job_->tempDir, sizeof job_->tempDir, tempDir_.c_str()))
        throw std::runtime_error("temp directory path too long: " + tempDir_);
    if (lock_ == Lock::Made)
        job_->jobLock = plat::createCriticalSection();
}

// Released fields are not cleared, so the context must be replaced or destroyed next. Null and
// kInvalidHandle both count as not open.
void BareJob::release() {
    for (plat::Handle h : {job_->indexFile, job_->index2File})
        if (h != nullptr && h != plat::kInvalidHandle)
            plat::closeHandle(h);
    // the job close releases the temp-file security in a running job
    if (job_->tempFileAcl != nullptr)
        plat::freeTempFileSecurity(job_->tempFileAcl);
    if (job_->jobLock != nullptr)
        plat::deleteCriticalSection(job_->jobLock);
}

plat::Handle BareJob::createIndex(char *name) const {
    return CreateSpoolFile(*job_, name, kSpoolFilePrefix, plat::kGenericRead | plat::kGenericWrite,
                           SpoolSignature::With);
}

} // namespace kvtest
