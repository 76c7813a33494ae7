// Starting a program without waiting for it and without a shell.
//
// The start itself runs in a spawner (spawner.cpp), a process that holds no
// descriptor of ours: a fork of this process would copy every descriptor,
// and a copy keeps the share locks of its open alive after we close it, so
// every other job's open or deletion of its files would meet a sharing
// violation for as long as the copy lives.
//
// In the spawner the program runs as a grandchild: the child forks it and
// ends at once, the spawner reaps the child, and the grandchild belongs to
// init from then on, so no zombie stays whenever it ends. Between fork and
// exec only async-signal-safe calls are made; everything they need is
// prepared before.
//
// The grandchild closes every descriptor above standard error before the
// exec and gets the environment the caller had when it asked for the start.
// A pipe that closes on exec tells whether the exec failed, so a missing
// program is a failure here as it is for WinExec; what the program does
// afterwards is not waited for.
#include "backend.h"
#include "spawner.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plat::posix {

namespace {

constexpr int kReportDescriptor = 3;

// Runs in the grandchild: never returns.
[[noreturn]] void execProgram(char *const *argv, char *const *envp, int report,
                              long maxDescriptors) {
    if (report != kReportDescriptor) {
        dup2(report, kReportDescriptor);
        fcntl(kReportDescriptor, F_SETFD, FD_CLOEXEC);
    }
    bool closed = false;
#ifdef SYS_close_range
    closed = syscall(SYS_close_range, kReportDescriptor + 1, ~0U, 0) == 0;
#endif
    for (long fd = kReportDescriptor + 1; !closed && fd < maxDescriptors; ++fd)
        close(static_cast<int>(fd));

    // A program of its own: no signal blocked, none ignored because we ignore it.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        sigaction(number, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    execve(argv[0], argv, envp);
    int error = errno;
    ssize_t ignored = write(kReportDescriptor, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

} // namespace

StartResult launchProgram(char *const *argv, char *const *envp, long maxDescriptors) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return {StartOutcome::Failed, errno};
    pid_t child = fork();
    if (child < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return {StartOutcome::Failed, error};
    }
    if (child == 0) {
        close(report[0]);
        pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        execProgram(argv, envp, report[1], maxDescriptors);
    }
    close(report[1]);

    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    // No child to reap (SIGCHLD ignored): whether the second fork worked is
    // unknown, and the pipe below still tells of a failed exec.
    bool forked = reaped < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0);

    int execError = 0;
    ssize_t got;
    while ((got = read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (!forked)
        return {StartOutcome::NoGrandchild, 0};
    if (got == static_cast<ssize_t>(sizeof execError))
        return {StartOutcome::Failed, execError};
    return {StartOutcome::Started, 0};
}

int startProgram(const char *const *arguments, uint32_t count) {
    ensureSpawner();
    if (!arguments || count == 0 || !arguments[0] || !*arguments[0]) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!arguments[i]) {
            setLastError(kErrorInvalidParameter);
            return 0;
        }
    }
    return spawnProgram(arguments, count);
}

} // namespace plat::posix
