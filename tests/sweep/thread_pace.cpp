#include "thread_pace.h"

#include "fault.h"

namespace sweep {

namespace {

// The test's own waiting, on the backend: neither counted by the job's seam
// nor shortened by its clock.
void Pause() {
    plat::backendOps().sleep(1);
}

// A wake-up that has not come after this many pauses is taken as lost (the
// spooler side failed to give it): the wait ends as the poll interval would
// end it. A clean run makes the same waits either way.
constexpr uint32_t kWakeUpPauses = 20;
// About ten seconds of pauses: far beyond any run, short of a hang.
constexpr uint32_t kCatchUpPauses = 10000;

} // namespace

ThreadPace::ThreadPace() {
    double_.table().waitForEvent = Wait;
    double_.table().sleep = Sleep;
    double_.table().waitForSingleObject = Join;
    double_.install();
}

uint32_t ThreadPace::Wait(plat::Handle event, uint32_t) {
    State &state = kvtest::DoubleState<State>();
    const plat::PlatformOps &next = kvtest::DoubleNext<State>();
    const uint32_t look = state.looks.fetch_add(1) + 1;
    for (;;) {
        const uint32_t result = next.waitForEvent(event, 1);
        if (result == plat::kWaitObject0) {
            const uint32_t ticket = state.held.fetch_add(1) + 1;
            while (state.letGo.load() < ticket && !state.joining.load())
                Pause();
            return result;
        }
        if (result != plat::kWaitTimeout || state.joining.load() || state.ended.load() >= look)
            return result;
    }
}

void ThreadPace::Sleep(uint32_t milliseconds) {
    if (plat::fault::currentSide() == plat::fault::Side::Output)
        kvtest::DoubleState<State>().looks.fetch_add(1);
    kvtest::DoubleNext<State>().sleep(milliseconds);
}

uint32_t ThreadPace::Join(plat::Handle thread, uint32_t milliseconds) {
    kvtest::DoubleState<State>().joining.store(true);
    return kvtest::DoubleNext<State>().waitForSingleObject(thread, milliseconds);
}

bool ThreadPace::CatchUp(jobtest::WholeJob &job, uint32_t looks) {
    State &state = kvtest::DoubleState<State>();
    for (uint32_t pauses = 0;; ++pauses) {
        const uint32_t seen = state.looks.load();
        if (seen >= looks || !job.context().outputThread || job.context().jobFlags.has(kJobFailed))
            return true;
        // a ticket taken after this load waits for the next turn
        state.letGo.store(state.held.load());
        // only the wait of the look seen: a later one is not cut short
        if (pauses >= kWakeUpPauses)
            state.ended.store(seen);
        if (pauses == kCatchUpPauses) {
            state.stalled.store(true);
            return false;
        }
        Pause();
    }
}

} // namespace sweep
