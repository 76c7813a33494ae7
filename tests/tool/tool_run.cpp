/*
 * Starts the command in a child process and collects what it did. Run does the work behind three
 * of the entry points: it builds the argument and environment lists, points the child's streams at
 * files in a temporary directory, starts the child, waits for it and reads the files back.
 * RunToolOnTerminal sends standard output to a pseudo-terminal instead and drains that after Run
 * returns. StartTool returns without waiting, so its caller has to reap the process;
 * WaitForSpoolFiles tells that caller when the job has come far enough to be signalled.
 */
#include "tool_run.h"

#include "temp_dir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace tooltest {

namespace {

ToolRun Run(const std::vector<std::string> &arguments, const Environment &environment,
            const std::string &directory, int seconds, bool asNobody, const std::string &input,
            const std::string &terminal = {}) {
    kvtest::TempDir streams;
    std::string outPath = streams.file("out"), errPath = streams.file("err");
    std::vector<std::string> args = {KV_TOOL_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // argv points into the strings of args, so args must stay unchanged until the child has
    // started. The same holds for envp and env below. Both lists end in a null pointer, as exec
    // requires.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The two removals are entered first so that an entry of the caller's with the same name
    // replaces them. The inherited variables named in changes are then left out and those with a
    // value appended, so a changed variable does not appear twice.
    Environment changes = {{"KVSPOOL_REGISTRY", std::nullopt}, {"KVSPOOL_DRIVER", std::nullopt}};
    for (const auto &[name, value] : environment)
        changes[name] = value;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!changes.count(name))
            env.push_back(entry);
    }
    for (const auto &[name, value] : changes) {
        if (value)
            env.push_back(name + "=" + *value);
    }
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    ToolRun run;
    // posix_spawn cannot switch to a chosen user, hence fork here. This branch does not look at
    // directory, input or terminal.
    if (asNobody) {
        pid = fork();
        if (pid == 0) {
            // The streams are opened before the user changes, because nobody may have no right to
            // create files in this directory; the open descriptors stay usable afterwards.
            int in = open("/dev/null", O_RDONLY);
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
                dup2(err, 2) < 0)
                _exit(127);
            // The groups go first: after setuid the process is no longer root and could not change
            // them.
            if (getuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (pid < 0) {
            run.err = "could not fork";
            return run;
        }
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                         O_RDONLY, 0);
        if (terminal.empty())
            posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        else
            posix_spawn_file_actions_addopen(&actions, 1, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // File actions run in the order they were added, so a relative input path is resolved
        // before the directory changes.
        if (!directory.empty())
            posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            run.err = "could not start " + std::string(argv[0]);
            return run;
        }
    }
    int wstatus = 0;
    // With seconds = 20, SIGTERM is sent at 20 s and SIGKILL at 30 s, each once, and the loop goes
    // on until the child is reaped.
    if (seconds > 0) {
        // SIGTERM at the bound lets the command clean up; SIGKILL if it does not
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        bool killed = false;
        while (waitpid(pid, &wstatus, WNOHANG) == 0) {
            auto now = std::chrono::steady_clock::now();
            if (!run.timedOut && now >= deadline) {
                run.timedOut = true;
                kill(pid, SIGTERM);
            } else if (run.timedOut && !killed && now >= deadline + std::chrono::seconds(10)) {
                killed = true;
                kill(pid, SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } else {
        while (waitpid(pid, &wstatus, 0) < 0) {
        }
    }
    // A child ended by a signal gives -1, the same as one that could not be started; timedOut and
    // err tell them apart.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    if (terminal.empty())
        run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

// The spool files in the temp directories of the scratch directories under tmp.
size_t SpoolFilesUnder(const std::string &tmp) {
    namespace fs = std::filesystem;
    size_t n = 0;
    // The command creates and removes these directories while they are being counted. The
    // error_code forms end a walk where the throwing ones would fail the test, and inner is
    // separate so that a scratch directory without temp does not stop the outer walk.
    std::error_code error;
    for (fs::directory_iterator scratch(tmp, error), end; !error && scratch != end;
         scratch.increment(error)) {
        std::error_code inner;
        for (fs::directory_iterator file(scratch->path() / "temp", inner); !inner && file != end;
             file.increment(inner))
            ++n;
    }
    return n;
}

} // namespace

ToolRun RunTool(const std::vector<std::string> &arguments, const Environment &environment,
                const std::string &directory, int seconds, const std::string &input) {
    return Run(arguments, environment, directory, seconds, false, input);
}

ToolRun RunToolAsNobody(const std::vector<std::string> &arguments, const Environment &environment) {
    return Run(arguments, environment, {}, 0, true, {});
}

ToolRun RunToolOnTerminal(const std::vector<std::string> &arguments) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ToolRun run;
        run.err = "no pseudo-terminal";
        return run;
    }
    // ptsname returns a static buffer, so the name is copied at once.
    std::string terminal = ptsname(master);
    ToolRun run = Run(arguments, {}, {}, 0, false, {}, terminal);
    // what the command wrote to the terminal, without waiting for more
    fcntl(master, F_SETFL, O_NONBLOCK);
    char chunk[4096];
    for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;)
        run.out.append(chunk, static_cast<size_t>(n));
    close(master);
    return run;
}

std::string ExamplePath(const std::string &relative) {
    return std::string(KV_SOURCE_DIR) + "/examples/" + relative;
}

bool InOrder(const std::string &haystack, const std::vector<std::string> &texts, std::string *why) {
    // Each search starts behind the last match, so texts may not overlap: in "a b a", the texts
    // "a", "a" match at 0 and 4, while "b", "b" fails after offset 3. An empty list is in order.
    size_t at = 0;
    for (const std::string &text : texts) {
        size_t found = haystack.find(text, at);
        if (found == std::string::npos) {
            if (why)
                *why = "'" + text + "' is missing after offset " + std::to_string(at);
            return false;
        }
        at = found + text.size();
    }
    return true;
}

int StartTool(const std::vector<std::string> &arguments, const std::string &tmp,
              const std::string &outFile, const std::string &errFile) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setenv("TMPDIR", tmp.c_str(), 1);
    unsetenv("KVSPOOL_REGISTRY");
    unsetenv("KVSPOOL_DRIVER");
    std::vector<char *> argv{const_cast<char *>(KV_TOOL_PATH)};
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Opened for reading and writing because this one descriptor serves standard input and also
    // any output without a file.
    const int null = open("/dev/null", O_RDWR);
    const auto into = [null](const std::string &path) {
        return path.empty() ? null : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    };
    const int out = into(outFile), err = into(errFile);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(KV_TOOL_PATH, argv.data());
    _exit(127);
}

bool WaitForSpoolFiles(const std::string &tmp, size_t files, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The count is compared before the clock, so files already there succeed even with seconds =
    // 0.
    while (SpoolFilesUnder(tmp) < files) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tooltest
