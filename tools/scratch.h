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

// The whole of a file the command or its job made; empty when it cannot be
// read (what the caller reads it for says what is missing).
std::string ReadOwnFile(const std::string &path);

// The spool files a job left in a directory: names "DSP*.tmp".
std::vector<std::string> SpoolFilesIn(const std::string &directory);

// The output file not yet in place (empty: none), removed with the scratch
// directories when a second signal ends the command at once.
void SetPendingOutput(const std::string &path);
// mkstemp of pattern (its XXXXXX replaced), the file made the pending output
// at once: a descriptor, or -1 with errno.
int CreatePendingOutput(std::string &pattern);

// The scratch directories that exist now, and the pending output.
std::vector<std::string> ScratchPlacesNow();
std::string PendingOutputNow();

// Removes path and everything below it, going on past names that another
// thread removes or makes meanwhile, and looking again until the directory
// itself is gone. System calls alone: no memory is taken and no lock, so it
// runs while other threads are stopped anywhere. false when something stays.
bool RemoveTree(const char *path);

} // namespace kvtool
