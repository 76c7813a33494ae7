#include "interrupt_watch.h"

#include "json_run.h"
#include "scratch.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvtool {

namespace {

volatile std::sig_atomic_t recordedSignal = 0;
int signalPipe[2] = {-1, -1};

// The signal that stops a thread for good; its handler never returns.
int FreezeSignal() {
    return SIGRTMIN + 2;
}
std::atomic<int> frozenThreads{0};

// How long the second signal waits for the threads to stop, and for the
// message programs the job started.
constexpr long kFreezeWaitMs = 500;
constexpr long kProgramWaitMs = 2000;
constexpr size_t kMostThreads = 256;

extern "C" void RecordSignal(int sig) {
    if (recordedSignal == 0)
        recordedSignal = sig;
    char c = static_cast<char>(sig);
    int saved = errno;
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &c, 1);
    errno = saved;
}

extern "C" void Freeze(int) {
    frozenThreads.fetch_add(1);
    sigset_t all;
    sigfillset(&all);
    for (;;)
        sigsuspend(&all);
}

void SleepMs(long ms) {
    timespec pause{0, ms * 1000000};
    nanosleep(&pause, nullptr);
}

struct TaskEntry {
    uint64_t inode;
    int64_t next;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Stops every other thread of the process where it is, looking again for
// threads started meanwhile. A thread that blocks the signal goes on; the
// removal that follows does not count on any.
void FreezeOtherThreads() {
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    const pid_t process = getpid();
    pid_t signalled[kMostThreads];
    size_t count = 0;
    for (int look = 0; look < 4; ++look) {
        int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        bool found = false;
        alignas(8) char buffer[4096];
        for (long got; (got = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
            for (long at = 0; at < got;) {
                auto *entry = reinterpret_cast<TaskEntry *>(buffer + at);
                at += entry->length;
                pid_t tid = 0;
                for (const char *c = entry->name; *c >= '0' && *c <= '9'; ++c)
                    tid = tid * 10 + (*c - '0');
                bool known = tid == 0 || tid == self;
                for (size_t i = 0; i < count && !known; ++i)
                    known = signalled[i] == tid;
                if (known || count == kMostThreads)
                    continue;
                if (syscall(SYS_tgkill, process, tid, FreezeSignal()) == 0)
                    signalled[count++] = tid;
                found = true;
            }
        }
        close(fd);
        for (long waited = 0;
             frozenThreads.load() < static_cast<int>(count) && waited < kFreezeWaitMs; ++waited)
            SleepMs(1);
        if (!found)
            return;
    }
}

// The message programs the job started are the command's children (it is
// their subreaper while the job runs): their lines reach the terminal
// before the command ends, not after.
void WaitForPrograms() {
    for (long waited = 0; waited < kProgramWaitMs; ++waited) {
        int status = 0;
        pid_t ended = waitpid(-1, &status, WNOHANG);
        if (ended > 0 || (ended < 0 && errno == EINTR))
            continue;
        if (ended < 0)
            return; // no child left
        SleepMs(1);
    }
}

// The second signal: everything of the command's goes, at once.
[[noreturn]] void RemoveAllAndExit(int sig) {
    // Everything the removal needs is made while the other threads still
    // run: once they are stopped, one may hold the lock of the list or of
    // the memory allocator for good.
    struct Place {
        std::string path, gone;
    };
    std::vector<Place> places;
    for (const std::string &place : ScratchPlacesNow())
        places.push_back({place, place + ".removed"});
    const std::string pending = PendingOutputNow();
    const std::string sayStopped = std::string("kvspool: interrupted by ") +
                                   (sig == SIGTERM ? "SIGTERM" : "SIGINT") +
                                   " a second time: the job was stopped where it was and the "
                                   "command's files removed\n";
    FreezeOtherThreads();
    for (const Place &place : places) {
        // a path that leads nowhere any more: a thread still running makes nothing in it
        if (rename(place.path.c_str(), place.gone.c_str()) == 0)
            RemoveTree(place.gone.c_str());
        RemoveTree(place.path.c_str());
    }
    if (!pending.empty())
        unlink(pending.c_str());
    WaitForPrograms();
    [[maybe_unused]] ssize_t said = write(STDERR_FILENO, sayStopped.data(), sayStopped.size());
    WriteInterruptedDocumentNow(sig);
    _exit(128 + sig);
}

} // namespace

InterruptWatch::InterruptWatch() {
    if (signalPipe[0] < 0) {
        if (pipe2(signalPipe, O_CLOEXEC) != 0)
            return;
        struct sigaction freeze {};
        freeze.sa_handler = Freeze;
        sigfillset(&freeze.sa_mask);
        sigaction(FreezeSignal(), &freeze, nullptr);
        // reads the signals the handler records; the second one ends the command
        std::thread([] {
            int seen = 0;
            for (;;) {
                char c;
                ssize_t got = read(signalPipe[0], &c, 1);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got != 1)
                    return;
                if (++seen >= 2)
                    RemoveAllAndExit(static_cast<unsigned char>(c));
            }
        }).detach();
    }
    struct sigaction action {};
    action.sa_handler = RecordSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

InterruptWatch::~InterruptWatch() {
    if (recordedSignal != 0)
        return; // the command is on its way out: a second signal still ends it
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

int InterruptSignal() {
    return recordedSignal;
}

void ThrowIfInterrupted() {
    if (int sig = recordedSignal)
        throw Interrupted{sig};
}

int EndInterruptedRun(const Interrupted &stop) {
    const std::string message = std::string("interrupted by ") +
                                (stop.signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                                ": the job was aborted and the command's files removed";
    std::fflush(stdout);
    std::fprintf(stderr, "kvspool: %s\n", message.c_str());
    WriteFailureDocument({message}, stop.status());
    return stop.status();
}

int RunWatched(const std::function<int()> &run) {
    try {
        InterruptWatch watch;
        return run();
    } catch (const Interrupted &stop) {
        return EndInterruptedRun(stop);
    }
}

} // namespace kvtool
