// Starting a program without waiting for it and without a shell.
//
// The program runs as a grandchild: the child forks it and ends at once, we
// reap the child, and the grandchild belongs to init from then on, so no
// zombie of ours stays whenever it ends. Between fork and exec only
// async-signal-safe calls are made; everything they need is prepared before.
//
// The grandchild closes every descriptor above standard error before the
// exec, so the program never holds a spool file of ours open (which would keep
// its share-mode lock) and never sees our descriptors. A pipe that closes on
// exec tells us whether the exec failed, so a missing program is a failure
// here as it is for WinExec; what the program does afterwards is not waited for.
#include "backend.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace plat::posix {

namespace {

constexpr int kReportDescriptor = 3;
constexpr long kMaxDescriptors = 65536;

// Runs in the grandchild: never returns.
[[noreturn]] void execProgram(char *const *argv, int report, long openMax) {
    if (report != kReportDescriptor) {
        dup2(report, kReportDescriptor);
        fcntl(kReportDescriptor, F_SETFD, FD_CLOEXEC);
    }
    bool closed = false;
#ifdef SYS_close_range
    closed = syscall(SYS_close_range, kReportDescriptor + 1, ~0U, 0) == 0;
#endif
    for (long fd = kReportDescriptor + 1; !closed && fd < openMax; ++fd)
        close(static_cast<int>(fd));

    // A program of its own: no signal blocked, none ignored because we ignore it.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        sigaction(number, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    execv(argv[0], argv);
    int error = errno;
    ssize_t ignored = write(kReportDescriptor, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

} // namespace

int startProgram(const char *const *arguments, uint32_t count) {
    if (!arguments || count == 0 || !arguments[0] || !*arguments[0]) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    std::vector<char *> argv;
    argv.reserve(count + 1);
    for (uint32_t i = 0; i < count; ++i) {
        if (!arguments[i]) {
            setLastError(kErrorInvalidParameter);
            return 0;
        }
        argv.push_back(const_cast<char *>(arguments[i])); // execv does not write them
    }
    argv.push_back(nullptr);
    long openMax = sysconf(_SC_OPEN_MAX);
    if (openMax < 0 || openMax > kMaxDescriptors)
        openMax = kMaxDescriptors;

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return failWithErrno(errno);
    pid_t child = fork();
    if (child < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return failWithErrno(error);
    }
    if (child == 0) {
        close(report[0]);
        pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        execProgram(argv.data(), report[1], openMax);
    }
    close(report[1]);

    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    // No child to reap (the host ignores SIGCHLD): whether the second fork
    // worked is unknown, and the pipe below still tells of a failed exec.
    bool forked = reaped < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0);

    int execError = 0;
    ssize_t got;
    while ((got = read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (!forked) {
        setLastError(kErrorNotEnoughMemory);
        return 0;
    }
    if (got == static_cast<ssize_t>(sizeof execError))
        return failWithErrno(execError);
    return 1;
}

} // namespace plat::posix
