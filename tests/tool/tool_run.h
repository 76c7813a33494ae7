// Runs the kvspool command as a person does: a process with arguments, its
// exit status, what it printed on each stream.
#pragma once

#include "file_bytes.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tooltest {

struct ToolRun {
    int status = -1; // exit status; -1 when it did not exit normally
    std::string out, err;
    bool timedOut = false; // stopped at the time bound (SIGTERM, then SIGKILL)
};

// Environment changes for the run: a value sets the variable, nullopt
// removes it. KVSPOOL_REGISTRY and KVSPOOL_DRIVER are removed unless given.
using Environment = std::map<std::string, std::optional<std::string>>;

// seconds > 0 bounds the run: a command still running then is stopped.
// input names the file standard input reads (default: /dev/null).
ToolRun RunTool(const std::vector<std::string> &arguments, const Environment &environment = {},
                const std::string &directory = {}, int seconds = 0, const std::string &input = {});

// The same as an unprivileged user: as root (as CI runs) the command runs
// as "nobody" (uid and gid 65534), else as the user running the test.
ToolRun RunToolAsNobody(const std::vector<std::string> &arguments,
                        const Environment &environment = {});

// The same with standard output on a terminal (a pseudo-terminal); what
// reached it is in out.
ToolRun RunToolOnTerminal(const std::vector<std::string> &arguments);

// Starts the command without waiting for it, for a test that signals it:
// its temp directory is tmp ($TMPDIR), KVSPOOL_REGISTRY and KVSPOOL_DRIVER
// are removed, standard input is /dev/null and standard output and error go
// into the files named (empty: /dev/null). Its process id, or -1.
int StartTool(const std::vector<std::string> &arguments, const std::string &tmp,
              const std::string &outFile = {}, const std::string &errFile = {});

// Waits until the temp directories of the command's scratch directories
// under tmp (StartTool's tmp) hold at least files spool files, the sign that
// its job is under way; false when they do not after seconds.
bool WaitForSpoolFiles(const std::string &tmp, size_t files, int seconds);

std::string ExamplePath(const std::string &relative); // under the source tree's examples/
using kvtest::ReadFile;
using kvtest::WriteFile;

// The positions of each text in order in haystack; false when one is
// missing or comes before the one named before it.
bool InOrder(const std::string &haystack, const std::vector<std::string> &texts,
             std::string *why = nullptr);

} // namespace tooltest
