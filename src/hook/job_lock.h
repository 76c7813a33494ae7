// The job lock held for one scope.
#pragma once

#include "platform.h"

class JobLockScope {
public:
    explicit JobLockScope(plat::CriticalSection *lock) : lock_(lock) {
        if (lock_)
            plat::enterCriticalSection(lock_);
    }
    ~JobLockScope() {
        if (lock_)
            plat::leaveCriticalSection(lock_);
    }
    JobLockScope(const JobLockScope &) = delete;
    JobLockScope &operator=(const JobLockScope &) = delete;

private:
    plat::CriticalSection *lock_;
};
