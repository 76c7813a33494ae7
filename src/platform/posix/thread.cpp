// Critical sections, threads, events, waits and sleep over pthreads.
//
// A Win32 thread handle is signalled when the thread ends and may be waited
// for with a timeout, any number of times; pthread_join can neither time out
// nor be repeated. So the thread runs through a trampoline that records its
// exit code and wakes the waiters, and the first wait that sees it finished
// joins it. A handle closed while its thread still runs detaches the thread,
// which then frees itself; the state both share lives as long as either.
//
// Thread ids are numbers of our own, unique in the process, not kernel ids.
//
// An event is a flag under a mutex with a condition on the monotonic clock:
// setting it wakes every waiter (manual reset) or lets one wait through and
// clears it again (auto reset), as the platform's events do.
#include "backend.h"
#include "handle.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <new>
#include <pthread.h>
#include <unistd.h>

namespace plat {

// A critical section as Windows keeps one: an owner and a recursion count.
// Leaving it from another thread releases it as leaving it from the owner
// does (a mutex would refuse), so that a hand-off across threads behaves on
// both backends alike.
struct CriticalSection {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER; // guards the fields below
    pthread_cond_t released = PTHREAD_COND_INITIALIZER;
    pthread_t owner{};
    // 0: free. Written under the mutex only; read without it by a thread that
    // spins for the section to come free.
    std::atomic<uint32_t> depth{0};
};

} // namespace plat

namespace plat::posix {

namespace {

constexpr uint32_t kStillActive = 259;

// How long a thread that finds the section taken watches it before it sleeps:
// the count the Windows heap gives its own critical section. The holders of a
// job's lock keep it for one printer write or one index append, far shorter
// than a sleep and a wake-up, which cost a context switch on each side.
constexpr uint32_t kSpinCount = 4000;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

// One processor: the holder cannot run while we spin, so there is no spin.
uint32_t spinCount() {
    static const uint32_t count = sysconf(_SC_NPROCESSORS_ONLN) > 1 ? kSpinCount : 0;
    return count;
}

// With the section's mutex held: takes the section if it is free or ours.
bool claimSection(CriticalSection &lock, pthread_t self) {
    const uint32_t depth = lock.depth.load(std::memory_order_relaxed);
    if (depth != 0 && !pthread_equal(lock.owner, self))
        return false;
    lock.owner = self;
    lock.depth.store(depth + 1, std::memory_order_relaxed);
    return true;
}

// A condition whose timed waits run on the monotonic clock (deadlineAfter).
void initMonotonicCondition(pthread_cond_t &condition) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

// What the thread and its handle share.
struct ThreadState {
    ThreadState() { initMonotonicCondition(ended); }
    ~ThreadState() {
        pthread_cond_destroy(&ended);
        pthread_mutex_destroy(&mutex);
    }
    ThreadState(const ThreadState &) = delete;
    ThreadState &operator=(const ThreadState &) = delete;

    ThreadStart start = nullptr;
    void *argument = nullptr;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t ended;
    bool done = false;   // guarded by mutex
    bool joined = false; // guarded by mutex: a waiter has taken the join
    uint32_t exitCode = kStillActive;
};

struct ThreadObject : HandleObject {
    static constexpr Type kType = Type::Thread;
    explicit ThreadObject(std::shared_ptr<ThreadState> s)
        : HandleObject(kType), state(std::move(s)) {}
    ~ThreadObject() override {
        if (!started)
            return;
        pthread_mutex_lock(&state->mutex);
        bool joined = state->joined;
        pthread_mutex_unlock(&state->mutex);
        if (!joined)
            pthread_detach(thread);
    }
    std::shared_ptr<ThreadState> state;
    pthread_t thread{};
    bool started = false;
};

void *trampoline(void *argument) {
    std::unique_ptr<std::shared_ptr<ThreadState>> holder(
        static_cast<std::shared_ptr<ThreadState> *>(argument));
    ThreadState &state = **holder;
    uint32_t code = state.start(state.argument);
    pthread_mutex_lock(&state.mutex);
    state.exitCode = code;
    state.done = true;
    pthread_cond_broadcast(&state.ended);
    pthread_mutex_unlock(&state.mutex);
    return nullptr;
}

timespec deadlineAfter(uint32_t milliseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// With mutex held: waits until flag is set, at most milliseconds (kInfinite:
// no limit), and gives the flag.
bool waitForFlag(pthread_cond_t &condition, pthread_mutex_t &mutex, const bool &flag,
                 uint32_t milliseconds) {
    timespec deadline = deadlineAfter(milliseconds == kInfinite ? 0 : milliseconds);
    int rc = 0;
    while (!flag && rc == 0) { // ETIMEDOUT, or a failure that waiting again won't cure
        if (milliseconds == kInfinite)
            pthread_cond_wait(&condition, &mutex);
        else
            rc = pthread_cond_timedwait(&condition, &mutex, &deadline);
    }
    return flag;
}

std::atomic<uint32_t> nextThreadId{1};

struct EventObject : HandleObject {
    static constexpr Type kType = Type::Event;
    explicit EventObject(bool manual, bool initial)
        : HandleObject(kType), manualReset(manual), signalled(initial) {
        initMonotonicCondition(set);
    }
    ~EventObject() override {
        pthread_cond_destroy(&set);
        pthread_mutex_destroy(&mutex);
    }
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t set;
    const bool manualReset;
    bool signalled; // guarded by mutex
};

} // namespace

CriticalSection *createCriticalSection() {
    auto *lock = new (std::nothrow) CriticalSection;
    if (!lock) {
        setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    return lock;
}

void deleteCriticalSection(CriticalSection *lock) {
    if (!lock)
        return;
    pthread_cond_destroy(&lock->released);
    pthread_mutex_destroy(&lock->mutex);
    delete lock;
}

void enterCriticalSection(CriticalSection *lock) {
    if (!lock)
        return;
    const pthread_t self = pthread_self();
    pthread_mutex_lock(&lock->mutex);
    if (claimSection(*lock, self)) {
        pthread_mutex_unlock(&lock->mutex);
        return;
    }
    pthread_mutex_unlock(&lock->mutex);
    // Taken by another thread (ours would have claimed it): watch it come
    // free for a while, then claim it under the mutex or sleep as before.
    for (uint32_t spin = spinCount(); spin != 0 && lock->depth.load(std::memory_order_relaxed) != 0;
         --spin)
        cpuRelax();
    pthread_mutex_lock(&lock->mutex);
    while (!claimSection(*lock, self))
        pthread_cond_wait(&lock->released, &lock->mutex);
    pthread_mutex_unlock(&lock->mutex);
}

void leaveCriticalSection(CriticalSection *lock) {
    if (!lock)
        return;
    pthread_mutex_lock(&lock->mutex);
    const uint32_t depth = lock->depth.load(std::memory_order_relaxed);
    if (depth != 0) {
        lock->depth.store(depth - 1, std::memory_order_relaxed);
        if (depth == 1)
            pthread_cond_signal(&lock->released);
    }
    pthread_mutex_unlock(&lock->mutex);
}

Handle createThread(ThreadStart start, void *argument, uint32_t *threadId) {
    if (!start) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    std::shared_ptr<ThreadState> state(new (std::nothrow) ThreadState);
    ThreadObject *object = state ? new (std::nothrow) ThreadObject(state) : nullptr;
    auto *holder = object ? new (std::nothrow) std::shared_ptr<ThreadState>(state) : nullptr;
    if (!holder) {
        delete object;
        setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    state->start = start;
    state->argument = argument;
    int rc = pthread_create(&object->thread, nullptr, trampoline, holder);
    if (rc != 0) {
        delete holder;
        delete object;
        failWithErrno(rc);
        return nullptr;
    }
    object->started = true;
    if (threadId)
        *threadId = nextThreadId.fetch_add(1, std::memory_order_relaxed);
    return static_cast<HandleObject *>(object);
}

uint32_t waitForSingleObject(Handle thread, uint32_t milliseconds) {
    auto *object = handleAs<ThreadObject>(thread);
    if (!object)
        return kWaitFailed;
    ThreadState &state = *object->state;
    pthread_mutex_lock(&state.mutex);
    const bool done = waitForFlag(state.ended, state.mutex, state.done, milliseconds);
    bool join = done && !state.joined;
    state.joined = state.joined || join;
    pthread_mutex_unlock(&state.mutex);
    if (join)
        pthread_join(object->thread, nullptr);
    return done ? kWaitObject0 : kWaitTimeout;
}

int getExitCodeThread(Handle thread, uint32_t *exitCode) {
    auto *object = handleAs<ThreadObject>(thread);
    if (!object)
        return 0;
    if (!exitCode) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    pthread_mutex_lock(&object->state->mutex);
    *exitCode = object->state->exitCode;
    pthread_mutex_unlock(&object->state->mutex);
    return 1;
}

Handle createEvent(int manualReset, int initialState) {
    auto *event = new (std::nothrow) EventObject(manualReset != 0, initialState != 0);
    if (!event) {
        setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    return static_cast<HandleObject *>(event);
}

int setEvent(Handle handle) {
    auto *event = handleAs<EventObject>(handle);
    if (!event)
        return 0;
    pthread_mutex_lock(&event->mutex);
    event->signalled = true;
    if (event->manualReset)
        pthread_cond_broadcast(&event->set);
    else
        pthread_cond_signal(&event->set);
    pthread_mutex_unlock(&event->mutex);
    return 1;
}

uint32_t waitForEvent(Handle handle, uint32_t milliseconds) {
    auto *event = handleAs<EventObject>(handle);
    if (!event)
        return kWaitFailed;
    pthread_mutex_lock(&event->mutex);
    const bool signalled = waitForFlag(event->set, event->mutex, event->signalled, milliseconds);
    if (signalled && !event->manualReset)
        event->signalled = false;
    pthread_mutex_unlock(&event->mutex);
    return signalled ? kWaitObject0 : kWaitTimeout;
}

void sleep(uint32_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

} // namespace plat::posix
