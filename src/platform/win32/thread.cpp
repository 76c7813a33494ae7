// Critical sections, threads, events, waits and sleep.
#include "backend.h"

#include <new>
#include <windows.h>

// Wraps the system's locks, threads, events and waits so that callers handle only plat types,
// plain integers and opaque handles. A lock lives on the heap from createCriticalSection to
// deleteCriticalSection, and each enter needs a matching leave on the same thread.
struct plat::CriticalSection {
    CRITICAL_SECTION section;
};

namespace plat::win32 {

CriticalSection *createCriticalSection() {
    auto *lock = new (std::nothrow) CriticalSection;
    if (!lock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The holders of a job's lock keep it for one printer write or one index
    // append: a waiter spins that long rather than sleep and be woken. The
    // count is the Windows heap's own; one processor spins not at all.
    InitializeCriticalSectionAndSpinCount(&lock->section, 4000);
    return lock;
}

void deleteCriticalSection(CriticalSection *lock) {
    if (!lock)
        return;
    // The system's part goes first, while its memory still exists; no thread may own the lock at
    // this point.
    DeleteCriticalSection(&lock->section);
    delete lock;
}

void enterCriticalSection(CriticalSection *lock) {
    EnterCriticalSection(&lock->section);
}

void leaveCriticalSection(CriticalSection *lock) {
    LeaveCriticalSection(&lock->section);
}

Handle createThread(ThreadStart start, void *argument, uint32_t *threadId) {
    // ThreadStart is the platform's own start routine type: the same calling
    // convention, argument and 32-bit result
    auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(start);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, routine, argument, 0, &id);
    // On failure the id becomes 0 and the returned handle is null.
    if (threadId)
        *threadId = thread ? id : 0;
    return thread;
}

// Returns the system's wait code unchanged, so 0 means signaled, not failure.
uint32_t waitForSingleObject(Handle thread, uint32_t milliseconds) {
    return WaitForSingleObject(thread, milliseconds);
}

int getExitCodeThread(Handle thread, uint32_t *exitCode) {
    DWORD code = 0;
    BOOL ok = GetExitCodeThread(thread, &code);
    // A failed query leaves the caller's value untouched. A thread still running succeeds with
    // STILL_ACTIVE (259).
    if (exitCode && ok)
        *exitCode = code;
    return ok ? 1 : 0;
}

// Any non-zero flag counts as TRUE; without manualReset, one satisfied wait resets the event.
Handle createEvent(int manualReset, int initialState) {
    return CreateEventA(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr);
}

int setEvent(Handle event) {
    return SetEvent(event) ? 1 : 0;
}

uint32_t waitForEvent(Handle event, uint32_t milliseconds) {
    return WaitForSingleObject(event, milliseconds);
}

void sleep(uint32_t milliseconds) {
    Sleep(milliseconds);
}

} // namespace plat::win32
