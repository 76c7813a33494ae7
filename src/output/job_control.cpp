/*
 * Binds a job to an outside library by ordinal and forwards session calls to it. The loader fills
 * a table of entry points in the JobContext, and the wrappers look their function up there on each
 * call. Opening stores a session value, page and settings calls pass it on, and closing zeroes it.
 * The job's output stream is handed over on opening and on a settings change, so it has to be set
 * before either.
 */
#include "output/job_control.h"

#include "config/driver_ini.h"
#include "config/error_report.h"
#include "kvspool/modules.h"
#include "records/doc_settings.h"

namespace {

// Ordinals count from 1 and the table from 0: ordinal 5 reads slot 4, and ordinal 0 would index
// outside the table.
template <typename Entry>
Entry EntryPoint(const JobContext &job, uint16_t ordinal) {
    return reinterpret_cast<Entry>(job.jobControlEntry[ordinal - 1]);
}

bool HasAllEntries(const JobContext &job) {
    for (plat::Proc entry : job.jobControlEntry)
        if (!entry)
            return false;
    return true;
}

} // namespace

int LoadJobControlModule(JobContext &job) {
    if (job.jobControlModule && HasAllEntries(job))
        return 1;
    char path[plat::kMaxPath] = {};
    if (!ResolveModulePath(kModuleJobConModule, path,
                           DocSettings(job.settingsInForce).driverIniPath())) {
        ReportJobError(job, kErrorNotAvailable);
        return 0;
    }
    // A handle left by an earlier call that failed on an entry point is used again, so a retry
    // only looks the ordinals up.
    if (!job.jobControlModule)
        job.jobControlModule = plat::loadLibrary(path);
    if (!job.jobControlModule) {
        ReportJobError(job, kErrorNotAvailable);
        return 0;
    }
    // Ordinal 3 has no wrapper here, yet loading fails without it too.
    for (uint16_t ordinal = 1; ordinal <= kJobControlOrdinals; ++ordinal) {
        job.jobControlEntry[ordinal - 1] = plat::getProcAddress(job.jobControlModule, ordinal);
        if (!job.jobControlEntry[ordinal - 1]) {
            ReportJobError(job, kErrorNotAvailable);
            return 0;
        }
    }
    return 1;
}

uint32_t OpenJobControlSession(JobContext &job, const uint8_t *settings) {
    auto open = EntryPoint<KvJobControlOpen>(job, 1);
    job.jobControlSession = open ? open(settings, 0, job.outputStream, 0, 0) : 0;
    return job.jobControlSession;
}

void CloseJobControlSession(JobContext &job) {
    if (auto close = EntryPoint<KvJobControlClose>(job, 2))
        close(job.jobControlSession);
    // Zeroed even if the entry point is missing, so a caller that tests the session first does not
    // close it twice.
    job.jobControlSession = 0;
}

uint32_t PrintJobControlPage(JobContext &job, const char *pagePath, uint32_t lastUse) {
    auto page = EntryPoint<KvJobControlPage>(job, 4);
    if (!page)
        return 0;
    // The module reads the job id and the third flag word behind it.
    return page(job.jobControlSession, pagePath, lastUse, 0, &job.bannerParameters.jobId);
}

uint32_t ChangeJobControlSettings(JobContext &job, const uint8_t *settings) {
    auto change = EntryPoint<KvJobControlSettings>(job, 5);
    // A result of 0 overwrites the old value as well, and the output thread then skips its close
    // call.
    job.jobControlSession =
        change ? change(job.jobControlSession, settings, 0, job.outputStream, 0, 0) : 0;
    return job.jobControlSession;
}
