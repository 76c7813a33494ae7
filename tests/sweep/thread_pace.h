// A sweep job's output thread kept in step with its spooler side, so that it
// waits on its event at the points the job chooses however the two threads
// are scheduled. The job lets the thread catch up with what it has published
// (CatchUp); a wait the thread begins then lasts until the spooler side wakes
// it, and the woken thread goes on only at the job's next catch-up or when
// the spooler side joins it. The poll interval runs out only in a catch-up
// whose wake-up does not come (the spooler side failed to give it) and at
// the join. A clean run makes the same waits every time; a wait failed by
// the seam falls back to the poll's sleep, which counts as a look too.
#pragma once

#include "ops_override.h"
#include "whole_job.h"

#include <atomic>
#include <cstdint>

namespace sweep {

class ThreadPace {
public:
    // Before the job is made, so that the job's own doubles and its seam
    // forward to it.
    ThreadPace();

    // Until the job's output thread has begun its nth look at the index that
    // found nothing more to print (a wait on its event or a sleep of the
    // poll), letting every woken wait go on meanwhile; at once when the job
    // has failed or has no thread. False, and the pace marked stalled, when
    // the thread did neither within a time no run comes near.
    static bool CatchUp(jobtest::WholeJob &job, uint32_t looks);

    bool stalled() const { return double_.state().stalled.load(); }

private:
    struct State {
        std::atomic<uint32_t> looks{0};
        std::atomic<uint32_t> held{0};  // woken waits so far, each a ticket
        std::atomic<uint32_t> letGo{0}; // tickets the spooler side let go on
        std::atomic<uint32_t> ended{0}; // the look whose wait the spooler side ended
        std::atomic<bool> joining{false};
        std::atomic<bool> stalled{false};
    };
    static uint32_t Wait(plat::Handle event, uint32_t milliseconds);
    static void Sleep(uint32_t milliseconds);
    static uint32_t Join(plat::Handle thread, uint32_t milliseconds);

    kvtest::Double<State> double_;
};

} // namespace sweep
