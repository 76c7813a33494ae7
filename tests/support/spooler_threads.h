// Jobs side by side as a spooler runs them: a thread for each, started past
// the fault seam so that each counts as the spooler side, all waited for.
#pragma once

#include "platform.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvtest {

template <typename Job>
void RunOnSpoolerThreads(std::vector<Job> &jobs, plat::ThreadStart run) {
    const plat::PlatformOps &backend = plat::backendOps();
    std::vector<plat::Handle> threads;
    for (Job &job : jobs) {
        uint32_t id = 0;
        plat::Handle thread = backend.createThread(run, &job, &id);
        ASSERT_NE(thread, nullptr);
        threads.push_back(thread);
    }
    for (plat::Handle thread : threads) {
        EXPECT_EQ(backend.waitForSingleObject(thread, 120000), plat::kWaitObject0);
        backend.closeHandle(thread);
    }
}

} // namespace kvtest
