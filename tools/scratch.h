// Places of the command's own: a scratch directory removed with everything in
// it, and environment settings that hold for one scope.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvtool {

class ScratchDir {
public:
    // A fresh directory "kvspool-<purpose>-XXXXXX" in the system's temp
    // directory. Throws ToolError when none can be made.
    explicit ScratchDir(const std::string &purpose);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    // A subdirectory, made when missing.
    std::string sub(const std::string &name) const;

private:
    std::string path_;
};

// Sets an environment variable for the life of the object and puts the old
// setting back afterwards.
class EnvironmentScope {
public:
    EnvironmentScope(const char *name, const std::string &value);
    ~EnvironmentScope();
    EnvironmentScope(const EnvironmentScope &) = delete;
    EnvironmentScope &operator=(const EnvironmentScope &) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// The value of an environment variable; nullopt when unset or empty.
std::optional<std::string> Environment(const char *name);

// The spool files a job left in a directory: names "DSP*.tmp".
std::vector<std::string> SpoolFilesIn(const std::string &directory);

} // namespace kvtool

namespace kvtool {

// SIGINT and SIGTERM while a job runs. The handler only records the signal;
// the thread that calls the hooks asks InterruptSignal() between hook calls,
// ends the job (DrvSplAbort, DrvSplClose) and throws Interrupted, whose
// unwinding removes the scratch directories and the unfinished output. A
// second signal removes them at once and exits.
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

// The output file not yet in place, removed on a second signal (empty: none).
void SetPendingOutput(const std::string &path);

} // namespace kvtool
