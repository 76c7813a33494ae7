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
// exec and gets the environment, the identity and the working directory the
// caller had when it asked for the start (a host may change its user after
// the spawners were made: the program never runs with more rights than the
// caller has then). A working directory the program cannot enter leaves it
// in the spawner's.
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

static_assert(sizeof(uid_t) == sizeof(uint32_t) && sizeof(gid_t) == sizeof(uint32_t));

#if defined(SYS_setresuid32)
constexpr long kSetGroups = SYS_setgroups32, kSetResGid = SYS_setresgid32,
               kSetResUid = SYS_setresuid32;
#else
constexpr long kSetGroups = SYS_setgroups, kSetResGid = SYS_setresgid, kSetResUid = SYS_setresuid;
#endif

bool sameIdentity(const Caller &caller) {
    uid_t users[3];
    gid_t groups[3];
    if (getresuid(&users[0], &users[1], &users[2]) != 0 ||
        getresgid(&groups[0], &groups[1], &groups[2]) != 0)
        return false;
    for (int i = 0; i < 3; ++i)
        if (users[i] != caller.users[i] || groups[i] != caller.groups[i])
            return false;
    static gid_t own[kMaxSupplementaryGroups]; // in the grandchild: its own copy
    const int count = getgroups(kMaxSupplementaryGroups, own);
    if (count < 0 || static_cast<uint32_t>(count) != caller.supplementaryCount)
        return false;
    for (int i = 0; i < count; ++i)
        if (own[i] != caller.supplementary[i])
            return false;
    return true;
}

// Takes the caller's identity; the raw calls change this process alone,
// which is all there is of it.
bool takeIdentity(const Caller &caller) {
    return sameIdentity(caller) ||
           (syscall(kSetGroups, caller.supplementaryCount, caller.supplementary) == 0 &&
            syscall(kSetResGid, caller.groups[0], caller.groups[1], caller.groups[2]) == 0 &&
            syscall(kSetResUid, caller.users[0], caller.users[1], caller.users[2]) == 0);
}

// Runs in the grandchild: never returns.
[[noreturn]] void execProgram(char *const *argv, char *const *envp, const Caller &caller,
                              int report) {
    if (report != kReportDescriptor) {
        dup2(report, kReportDescriptor);
        fcntl(kReportDescriptor, F_SETFD, FD_CLOEXEC);
    }
    closeDescriptors(kReportDescriptor + 1, ~0U);

    // A program of its own: no signal blocked, none ignored because we ignore it.
    resetSignals(false);

    if (caller.directory[0] != '\0' && chdir(caller.directory) != 0) {
        // stays where the spawner is
    }
    if (takeIdentity(caller))
        execve(argv[0], argv, envp);
    int error = errno;
    ssize_t ignored = write(kReportDescriptor, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

} // namespace

StartResult launchProgram(char *const *argv, char *const *envp, const Caller &caller) {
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
        execProgram(argv, envp, caller, report[1]);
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
