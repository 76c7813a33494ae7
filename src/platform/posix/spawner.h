// The processes that start programs for this copy of the library
// (spawner.cpp), and the start itself that they run (process.cpp).
#pragma once

#include <cstdint>

namespace plat::posix {

// Makes this process's spawners when it has none yet (once per process, and
// once more in a forked child). Called before anything that makes a
// descriptor able to hold share locks; later calls cost one atomic load.
void ensureSpawner();

// Has a spawner start the program with the arguments and the environment in
// force now; the result and the last error are startProgram's.
int spawnProgram(const char *const *arguments, uint32_t count);

// The process that answered and its partner, for tests; false when no
// spawner answers.
bool spawnerProcesses(int32_t &answered, int32_t &partner);

// How a start ended, as the spawner reports it.
enum class StartOutcome : int32_t {
    Started,
    Failed,       // error holds the errno of the pipe, the fork or the exec
    NoGrandchild, // the second fork failed
    Refused,      // a request the spawner could not read; error holds why
};

struct StartResult {
    StartOutcome outcome;
    int32_t error;
};

// process.cpp: starts argv[0] with argv and envp, not waited for and leaving
// no zombie. Only async-signal-safe calls: it runs in a spawner.
// maxDescriptors bounds the close loop where close_range is missing.
StartResult launchProgram(char *const *argv, char *const *envp, long maxDescriptors);

} // namespace plat::posix
