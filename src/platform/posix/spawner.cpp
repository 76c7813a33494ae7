// The spawners: two processes that start programs for this copy of the
// library, so that a program start never forks the process that holds the
// spool files.
//
// Share modes are open file description locks (file.cpp), and a fork copies
// every descriptor: a copy keeps the locks of its open after we close ours,
// so while a fork of this process lives, another job's open or deletion of
// its own files may meet a sharing violation. Closing on exec does not help
// (the first child of a start never execs), nor do posix_spawn or vfork (the
// descriptor table is copied until the exec).
//
//   - The one fork of this process is made before the backend holds any
//     descriptor that can hold share locks: as the library is loaded, so
//     that the spawners' socket is there before a host first counts its
//     descriptors. ensureSpawner, which every operation that makes such a
//     descriptor calls first, covers an initializer of another file that
//     runs earlier, and a forked child, which needs spawners of its own.
//     The child of that fork at once closes every descriptor but the
//     spawners' end of a socket pair and standard input, output and error
//     (the started programs get those, as they always did), forks the first
//     spawner and ends; we reap it, so no spawner is a child of ours, and no
//     started program a descendant. The first spawner forks its partner.
//   - A start is one request over the SOCK_SEQPACKET pair: a sequence
//     number, the arguments and the caller's environment at the time of the
//     call. A message is read whole by one reader: whichever spawner gets it
//     starts the program (launchProgram, process.cpp) and answers with the
//     sequence number, the outcome and an errno. Requests go one at a time
//     under a lock; an answer is awaited for a few seconds, and an answer to
//     an earlier request that timed out is skipped by its number.
//   - The two watch each other: each holds the only write end of a pipe whose
//     read end its partner polls. A spawner that sees its partner gone (end of
//     file) reaps it when it is its child and forks a new partner from itself;
//     it holds no spool descriptor, so that fork is harmless. Only when both
//     are gone at once do starts fail: a request then finds no reader
//     (EPIPE), startProgram returns 0 with ERROR_BROKEN_PIPE, and the report
//     that wanted the start is lost silently, as a failed start always was.
//     This process never forks again to replace them.
//   - The spawners end when our end of the socket closes: at unload (the
//     destructor below) or when this process dies (the kernel closes it).
//   - A spawner is the fork of a process that may run many threads: it makes
//     async-signal-safe calls only, on static buffers (no malloc, no stdio,
//     no C++ runtime) and leaves with _exit. It ignores SIGINT, SIGTERM,
//     SIGHUP, SIGQUIT, SIGTSTP and SIGPIPE: a Ctrl-C at a terminal reaches the
//     host's whole process group, and it is for the host to decide whether to
//     end; the spawners follow when it does. Every other signal is at its
//     default, SIGCHLD too, so that the spawner reaps its own children.
//   - A forked child of this process finds the spawners not its own (its
//     flag of ownership wiped by the kernel at the fork, or where that cannot
//     be had another process id): it closes the copy of our end it inherited
//     and makes its own.
//
// The locks here are tagged with the process id of their holder, so that a
// lock that another thread held when the process was forked is free in the
// child rather than taken forever.
#include "spawner.h"

#include "backend.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plat::posix {

namespace {

constexpr uint32_t kRequestMagic = 0x4B565351; // "KVSQ"
constexpr uint32_t kAnswerMagic = 0x4B565341;  // "KVSA"
// A request: the header, the caller's supplementary groups, then its working
// directory, the arguments and the environment, each string with its
// terminator. A program start needs far less; ARG_MAX would allow more, but
// a spawner's buffers are static.
constexpr size_t kMaxRequest = 128 * 1024;
constexpr uint32_t kMaxStrings = 4096;
constexpr int kAnswerMilliseconds = 5000;
constexpr int kPartnerRetryMilliseconds = 1000;
constexpr long kMaxDescriptors = 65536;

struct RequestHeader {
    uint32_t magic;
    uint32_t sequence;
    uint32_t arguments; // 0: no start, only the answer (spawnerProcesses)
    uint32_t variables;
    uint32_t users[3]; // the caller's real, effective and saved ids
    uint32_t groups[3];
    uint32_t supplementary;
};

struct Answer {
    uint32_t magic;
    uint32_t sequence;
    int32_t outcome; // a StartOutcome
    int32_t error;
    int32_t answered; // the process that answered, and its partner (0: none)
    int32_t partner;
};

// The request being composed here, or being read in a spawner (its own copy).
alignas(8) char message[kMaxRequest + 1];
// In a spawner: the argument list and the environment, pointing into message.
char *strings[kMaxStrings + 2];
uint32_t supplementary[kMaxSupplementaryGroups];
// The bound of the close loop where close_range is missing.
long maxDescriptors = kMaxDescriptors;

class ProcessLock {
public:
    void lock() {
        const pid_t self = getpid();
        for (;;) {
            pid_t seen = 0;
            if (holder_.compare_exchange_strong(seen, self, std::memory_order_acquire))
                return;
            // taken in the process this one was forked from: nobody here holds it
            if (seen != self &&
                holder_.compare_exchange_strong(seen, self, std::memory_order_acquire))
                return;
            struct timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    void unlock() { holder_.store(0, std::memory_order_release); }

private:
    std::atomic<pid_t> holder_{0};
};

class Hold {
public:
    explicit Hold(ProcessLock &lock) : lock_(lock) { lock_.lock(); }
    ~Hold() { lock_.unlock(); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    ProcessLock &lock_;
};

// Our end of the socket and what goes with it: under the lock, but for owner.
struct Link {
    ~Link() {
        if (owner.load(std::memory_order_acquire) == getpid() && fd >= 0)
            close(fd);
        fd = -1;
    }
    std::atomic<pid_t> owner{0}; // the process whose spawners these are
    int fd = -1;
    int creationError = 0; // why there are none, when fd is -1
    dev_t device = 0;      // the socket, so that an inherited copy is known again
    ino_t inode = 0;
    uint32_t sequence = 0;
    ProcessLock lock;
};

Link link;

// Whether link.owner is this process, known without a call: a flag in a page
// the kernel gives the child of every fork zero-filled (MADV_WIPEONFORK, Linux
// 4.14 on), whatever made the fork and whether or not it ran the fork
// handlers. Null where the page cannot be had or the kernel refuses the
// advice: then every check asks getpid.
std::atomic<int> *ownedHere = nullptr;

void MapOwnedFlag() {
#ifdef MADV_WIPEONFORK
    static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
    const long size = sysconf(_SC_PAGESIZE);
    if (size <= 0)
        return;
    void *page = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return;
    if (madvise(page, static_cast<size_t>(size), MADV_WIPEONFORK) != 0) {
        munmap(page, static_cast<size_t>(size));
        return;
    }
    ownedHere = new (page) std::atomic<int>(0);
#endif
}

// After link.owner became this process.
void MarkOwned() {
    if (ownedHere)
        ownedHere->store(1, std::memory_order_release);
}

// Made as the library is loaded, after link (the order of definition).
struct AtLoad {
    AtLoad();
};

// ---- in a spawner ----------------------------------------------------------

struct Spawner {
    int socket = -1;
    int watchIn = -1;  // end of file: the partner is gone
    int watchOut = -1; // the partner's watch on this one
    pid_t self = 0;
    pid_t partner = 0;
    bool partnerIsChild = false;
    int partnerFailures = 0;
};

Spawner spawner;

bool ignoredInSpawner(int number) {
    return number == SIGINT || number == SIGTERM || number == SIGHUP || number == SIGQUIT ||
           number == SIGTSTP || number == SIGPIPE;
}

void reap(pid_t child) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void dropPartner() {
    close(spawner.watchIn);
    close(spawner.watchOut);
    spawner.watchIn = spawner.watchOut = -1;
    if (spawner.partnerIsChild)
        reap(spawner.partner);
    spawner.partner = 0;
    spawner.partnerIsChild = false;
}

// Forks the partner: the child goes on serving as it, with this process as
// its partner. False when a pipe or the fork failed.
bool makePartner() {
    int toChild[2];
    int toParent[2];
    if (pipe2(toChild, O_CLOEXEC) != 0)
        return false;
    if (pipe2(toParent, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    const pid_t parent = spawner.self;
    const pid_t child = fork();
    if (child < 0) {
        close(toChild[0]);
        close(toChild[1]);
        close(toParent[0]);
        close(toParent[1]);
        return false;
    }
    if (child == 0) {
        close(toChild[1]);
        close(toParent[0]);
        spawner.self = getpid();
        spawner.watchIn = toChild[0];
        spawner.watchOut = toParent[1];
        spawner.partner = parent;
        spawner.partnerIsChild = false;
        return true;
    }
    close(toChild[0]);
    close(toParent[1]);
    spawner.watchIn = toParent[0];
    spawner.watchOut = toChild[1];
    spawner.partner = child;
    spawner.partnerIsChild = true;
    return true;
}

// Reads the caller's groups and working directory, and points strings at
// the arguments and then the environment, each list ended by a null: false
// unless everything lies within the message.
bool splitRequest(size_t length, const RequestHeader &header, Caller &caller) {
    if (header.arguments > kMaxStrings || header.variables > kMaxStrings - header.arguments ||
        header.supplementary > kMaxSupplementaryGroups)
        return false;
    size_t at = sizeof header;
    const size_t groupBytes = header.supplementary * sizeof(uint32_t);
    if (groupBytes > length - at)
        return false;
    std::memcpy(supplementary, message + at, groupBytes);
    at += groupBytes;
    auto next = [&](char *&string) {
        const size_t start = at;
        while (at < length && message[at] != '\0')
            ++at;
        if (at == length)
            return false;
        string = message + start;
        ++at;
        return true;
    };
    char *directory = nullptr;
    if (!next(directory))
        return false;
    uint32_t slot = 0;
    const uint32_t counts[2] = {header.arguments, header.variables};
    for (const uint32_t count : counts) {
        for (uint32_t i = 0; i < count; ++i)
            if (!next(strings[slot++]))
                return false;
        strings[slot++] = nullptr;
    }
    std::memcpy(caller.users, header.users, sizeof caller.users);
    std::memcpy(caller.groups, header.groups, sizeof caller.groups);
    caller.supplementaryCount = header.supplementary;
    caller.supplementary = supplementary;
    caller.directory = directory;
    return header.arguments == 0 || strings[0][0] != '\0';
}

void answer(size_t length) {
    Answer reply = {
        kAnswerMagic,   0, static_cast<int32_t>(StartOutcome::Refused), EINVAL, spawner.self,
        spawner.partner};
    RequestHeader header{};
    if (length >= sizeof header)
        std::memcpy(&header, message, sizeof header);
    reply.sequence = header.sequence;
    if (length > kMaxRequest) {
        reply.error = E2BIG;
    } else if (Caller caller{}; length >= sizeof header && header.magic == kRequestMagic &&
                                splitRequest(length, header, caller)) {
        StartResult result = {StartOutcome::Started, 0};
        if (header.arguments != 0)
            result = launchProgram(strings, strings + header.arguments + 1, caller);
        reply.outcome = static_cast<int32_t>(result.outcome);
        reply.error = result.error;
    }
    // a lost answer times the caller out; our end going shows at the next poll
    ssize_t sent;
    while ((sent = send(spawner.socket, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 &&
           errno == EINTR) {
    }
}

// Takes one request, if the partner has not taken it first. False when our
// end of the socket is closed.
bool receive() {
    ssize_t got = recv(spawner.socket, message, sizeof message, MSG_DONTWAIT | MSG_TRUNC);
    if (got > 0) {
        answer(static_cast<size_t>(got));
        return true;
    }
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

[[noreturn]] void serve() {
    for (;;) {
        struct pollfd watched[2] = {{spawner.socket, POLLIN, 0}, {spawner.watchIn, POLLIN, 0}};
        const bool paired = spawner.watchIn >= 0;
        const int wait = paired ? -1 : spawner.partnerFailures == 0 ? 0 : kPartnerRetryMilliseconds;
        const int ready = poll(watched, paired ? 2 : 1, wait);
        if (ready < 0) {
            if (errno != EINTR) {
                struct timespec pause = {0, 10000000};
                nanosleep(&pause, nullptr);
            }
            continue;
        }
        // the socket first: the library's end closing ends both spawners, and
        // a partner that went for that reason needs no replacement
        if (watched[0].revents != 0) {
            if (!receive())
                _exit(0);
            continue;
        }
        if (paired && watched[1].revents != 0) {
            char byte;
            const ssize_t got = read(spawner.watchIn, &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                dropPartner();
            continue;
        }
        if (!paired)
            spawner.partnerFailures = makePartner() ? 0 : spawner.partnerFailures + 1;
    }
}

// The child of our one fork: keeps only the spawners' end and the standard
// descriptors, becomes a spawner of init's and leaves; never returns.
[[noreturn]] void becomeSpawner(int ours, int theirs) {
    int socket = ours;
    if (socket <= STDERR_FILENO) { // moved clear of the standard descriptors
        socket = fcntl(ours, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (socket < 0)
            _exit(1);
        close(ours);
    }
    if (theirs <= STDERR_FILENO)
        close(theirs);
    closeDescriptors(STDERR_FILENO + 1, socket - 1);
    closeDescriptors(socket + 1, ~0U);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0)
            continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    resetSignals(true);
    const pid_t first = fork();
    if (first != 0)
        _exit(first < 0 ? 1 : 0);
    spawner.socket = socket;
    spawner.self = getpid();
    serve();
}

// ---- in the library ----------------------------------------------------------

// Under the lock, in a process without spawners of its own.
void createSpawners(pid_t self) {
    if (link.fd >= 0) { // our end as the process we were forked from had it
        struct stat st {};
        if (fstat(link.fd, &st) == 0 && st.st_dev == link.device && st.st_ino == link.inode)
            close(link.fd);
        link.fd = -1;
    }
    link.creationError = 0;
    const long openMax = sysconf(_SC_OPEN_MAX);
    maxDescriptors = openMax < 0 || openMax > kMaxDescriptors ? kMaxDescriptors : openMax;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        link.creationError = errno;
        link.owner.store(self, std::memory_order_release);
        MarkOwned();
        return;
    }
    int room = static_cast<int>(2 * kMaxRequest);
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    const pid_t child = fork();
    if (child == 0)
        becomeSpawner(pair[1], pair[0]);
    const int forkError = errno;
    close(pair[1]);
    int status = 0;
    pid_t reaped = -1;
    if (child > 0)
        while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
    // No child to reap (SIGCHLD ignored): the first request tells.
    const bool started =
        child > 0 && (reaped < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    struct stat st {};
    if (!started || fstat(pair[0], &st) != 0) {
        link.creationError = child < 0 ? forkError : EAGAIN;
        close(pair[0]);
    } else {
        link.fd = pair[0];
        link.device = st.st_dev;
        link.inode = st.st_ino;
    }
    link.owner.store(self, std::memory_order_release);
    MarkOwned();
}

// Puts the request for the arguments, the environment and who asks into
// message; false when it does not fit.
bool compose(const char *const *arguments, uint32_t count, size_t &length) {
    RequestHeader header = {kRequestMagic, ++link.sequence, count, 0, {}, {}, 0};
    uid_t users[3];
    gid_t groups[3];
    getresuid(&users[0], &users[1], &users[2]);
    getresgid(&groups[0], &groups[1], &groups[2]);
    std::memcpy(header.users, users, sizeof header.users);
    std::memcpy(header.groups, groups, sizeof header.groups);
    size_t at = sizeof header;
    static_assert(sizeof header + kMaxSupplementaryGroups * sizeof(gid_t) < kMaxRequest);
    const int supplementary =
        getgroups(kMaxSupplementaryGroups, reinterpret_cast<gid_t *>(message + at));
    if (supplementary < 0)
        return false; // more than a spawner takes
    header.supplementary = static_cast<uint32_t>(supplementary);
    at += header.supplementary * sizeof(gid_t);
    // the rest of the buffer holds a directory of any length getcwd gives
    if (!getcwd(message + at, kMaxRequest - at))
        message[at] = '\0';
    at += std::strlen(message + at) + 1;
    auto put = [&](const char *text) {
        const size_t size = std::strlen(text) + 1;
        if (size > kMaxRequest - at)
            return false;
        std::memcpy(message + at, text, size);
        at += size;
        return true;
    };
    for (uint32_t i = 0; i < count; ++i)
        if (!put(arguments[i]))
            return false;
    for (char **variable = environ; variable && *variable; ++variable) {
        if (count + ++header.variables > kMaxStrings || !put(*variable))
            return false;
    }
    std::memcpy(message, &header, sizeof header);
    length = at;
    return true;
}

// Waits for the events on our end until the deadline; false on a timeout.
bool waitFor(short events, const struct timespec &deadline) {
    for (;;) {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left =
            (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
        if (left <= 0)
            return false;
        struct pollfd watched = {link.fd, events, 0};
        const int ready = poll(&watched, 1, static_cast<int>(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// A socket whose peers are gone says so as EPIPE, or as ECONNRESET when one
// of them died with bytes unread: either way no spawner is left.
int NoSpawnerLeft(int error) {
    return error == ECONNRESET || error == ENOTCONN ? EPIPE : error;
}

// Sends the composed request and waits for its answer: 0, or an errno.
int exchange(size_t length, Answer &reply) {
    RequestHeader header{};
    std::memcpy(&header, message, sizeof header);
    struct timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kAnswerMilliseconds / 1000;
    for (;;) {
        if (send(link.fd, message, length, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return NoSpawnerLeft(errno);
        if (!waitFor(POLLOUT, deadline))
            return ETIMEDOUT;
    }
    for (;;) {
        const ssize_t got = recv(link.fd, &reply, sizeof reply, MSG_DONTWAIT);
        if (got == static_cast<ssize_t>(sizeof reply) && reply.magic == kAnswerMagic &&
            reply.sequence == header.sequence)
            return 0;
        if (got == 0)
            return EPIPE;
        if (got > 0 || errno == EINTR)
            continue; // the late answer to an earlier request
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return NoSpawnerLeft(errno);
        if (!waitFor(POLLIN, deadline))
            return ETIMEDOUT;
    }
}

// One request under the lock: 0, or an errno.
int request(const char *const *arguments, uint32_t count, Answer &reply) {
    Hold hold(link.lock);
    const pid_t self = getpid();
    if (link.owner.load(std::memory_order_relaxed) != self)
        createSpawners(self);
    if (link.fd < 0)
        return link.creationError != 0 ? link.creationError : EPIPE;
    size_t length = 0;
    if (!compose(arguments, count, length))
        return E2BIG;
    return exchange(length, reply);
}

AtLoad::AtLoad() {
    MapOwnedFlag();
    ensureSpawner();
}

AtLoad atLoad;

} // namespace

void ensureSpawner() {
    // the page is zero in a forked child: it asks getpid and makes its own
    if (ownedHere && ownedHere->load(std::memory_order_acquire) != 0)
        return;
    const pid_t self = getpid();
    if (link.owner.load(std::memory_order_acquire) == self)
        return;
    Hold hold(link.lock);
    if (link.owner.load(std::memory_order_relaxed) != self)
        createSpawners(self);
}

int spawnProgram(const char *const *arguments, uint32_t count) {
    Answer reply{};
    if (const int error = request(arguments, count, reply); error != 0)
        return failWithErrno(error);
    switch (static_cast<StartOutcome>(reply.outcome)) {
    case StartOutcome::Started:
        return 1;
    case StartOutcome::NoGrandchild:
        setLastError(kErrorNotEnoughMemory);
        return 0;
    case StartOutcome::Failed:
    case StartOutcome::Refused:
        break;
    }
    return failWithErrno(reply.error);
}

void resetSignals(bool spawnerIgnores) {
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction action {};
        action.sa_handler = spawnerIgnores && ignoredInSpawner(number) ? SIG_IGN : SIG_DFL;
        sigaction(number, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void closeDescriptors(unsigned first, unsigned last) {
    if (first > last)
        return;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, first, last, 0) == 0)
        return;
#endif
    for (unsigned long fd = first; fd <= last && fd < static_cast<unsigned long>(maxDescriptors);
         ++fd)
        close(static_cast<int>(fd));
}

bool spawnerProcesses(int32_t &answered, int32_t &partner) {
    Answer reply{};
    if (request(nullptr, 0, reply) != 0)
        return false;
    answered = reply.answered;
    partner = reply.partner;
    return true;
}

} // namespace plat::posix
