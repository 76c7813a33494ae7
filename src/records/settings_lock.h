// The settings blocks that both threads of a job read. The spooler side
// replaces settingsInForce and documentSettings between pages; the output
// thread never reads them in place but takes copies under the job's settings
// lock, which is held only for the copy (never while the stream writes, so it
// cannot meet the job lock in the other order).
#pragma once

#include "doc_settings.h"
#include "job_context.h"
#include "platform.h"

#include <cstring>

// A lock held for one scope; a null lock is no lock.
class LockScope {
public:
    explicit LockScope(plat::CriticalSection *lock) : lock_(lock) {
        if (lock_)
            plat::enterCriticalSection(lock_);
    }
    ~LockScope() {
        if (lock_)
            plat::leaveCriticalSection(lock_);
    }
    LockScope(const LockScope &) = delete;
    LockScope &operator=(const LockScope &) = delete;

private:
    plat::CriticalSection *lock_;
};

// The driver ini path of the settings in force, copied whole.
inline void CopyDriverIniPath(JobContext &job, char (&out)[DocSettings::kDriverIniPathSize]) {
    LockScope settings(job.settingsLock);
    std::memcpy(out, job.settingsInForce + DocSettings::kDriverIniPath, sizeof out);
    // a field without a terminator holds no path, as DocSettings reads it
    if (!std::memchr(out, 0, sizeof out))
        out[0] = '\0';
}

// Refreshes the output thread's own copies of both blocks. Only the output
// thread calls it; what it reads of the settings, and the block the job
// control module is pointed at, are these copies.
inline void TakeThreadSettings(JobContext &job) {
    LockScope settings(job.settingsLock);
    std::memcpy(job.threadSettings, job.settingsInForce, kDocSettingsSize);
    std::memcpy(job.threadDocumentSettings, job.documentSettings, kDocSettingsSize);
}
