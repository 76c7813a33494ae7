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

// What a program takes from the caller at the time of its start besides
// the environment: the caller's identity and working directory, which may
// have changed since the spawners were made.
constexpr uint32_t kMaxSupplementaryGroups = 1024;

struct Caller {
    uint32_t users[3]; // real, effective and saved user id
    uint32_t groups[3];
    uint32_t supplementaryCount;
    const uint32_t *supplementary;
    const char *directory; // empty: the spawner's own
};

// process.cpp: starts argv[0] with argv and envp as the caller, not waited
// for and leaving no zombie. Only async-signal-safe calls: it runs in a
// spawner.
StartResult launchProgram(char *const *argv, char *const *envp, const Caller &caller);

// Closes the descriptors first to last (~0U: every one from first on), with
// close_range where the kernel has it; async-signal-safe.
void closeDescriptors(unsigned first, unsigned last);

// Every signal at its default, but those a spawner ignores when
// spawnerIgnores is set, and none blocked; async-signal-safe.
void resetSignals(bool spawnerIgnores);

} // namespace plat::posix
