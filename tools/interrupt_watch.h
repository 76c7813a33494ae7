// SIGINT and SIGTERM while a job runs. The handler only records the signal;
// the thread that calls the hooks asks InterruptSignal() between hook calls,
// ends the job (DrvSplAbort, DrvSplClose) and throws Interrupted, whose
// unwinding removes the scratch directories and the unfinished output.
//
// A second signal ends the command at once: every other thread of the
// process (the one in the hooks, the library's output thread) is stopped
// where it is, so that nothing makes, removes or reports files any more,
// the scratch directories and the unfinished output are removed, the
// message programs already started are waited for, and the command exits.
#pragma once

#include <functional>
#include <string>

namespace kvtool {

class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch &) = delete;
    InterruptWatch &operator=(const InterruptWatch &) = delete;
};

// The signal recorded, 0 when none.
int InterruptSignal();

struct Interrupted {
    int signal;
    int status() const { return 128 + signal; } // 130, 143
};

// Throws Interrupted when a signal has been recorded.
void ThrowIfInterrupted();

// Once the job of an interrupted run has ended and its files are gone: says
// so on stderr (and in the --json document) and gives the exit status.
int EndInterruptedRun(const Interrupted &stop);

// Runs a command that plays a job under a watch: its exit status, or that
// of an interrupted run, once the watch and what the run made are gone.
int RunWatched(const std::function<int()> &run);

} // namespace kvtool
