/*
 * Puts a table of counting wrappers in front of the platform table, so that chosen calls fail or
 * move less than was asked. A wrapper passes its kind to hit, which counts the call and tries the
 * armed rules in order; a call that no rule takes is forwarded through state.next. Counts are kept
 * per kind and per side, and a thread's side is set by the trampoline that starts it. install, or
 * arm which calls it, has to come first, since forwarding needs state.next.
 */
#include "fault.h"

#include "barrier.h"

#include <atomic>
#include <cstring>
#include <new>

namespace plat::fault {

namespace {

// Slot 0 of a kind counts the calls of both sides together. The other slots are indexed by the
// Side value, so those values must stay below 3.
constexpr uint32_t kSides = 3;
constexpr uint32_t kKinds = static_cast<uint32_t>(Kind::Count);

struct State {
    const PlatformOps *next = nullptr;     // where calls are forwarded
    const PlatformOps *previous = nullptr; // what install replaced
    // Rules are plain data that hit reads without a lock, so change them only while no other
    // thread is calling through the seam.
    Rule rules[kMaxRules] = {};
    uint32_t ruleCount = 0;
    std::atomic<uint32_t> counts[kKinds][kSides] = {};
    std::atomic<uint32_t> failures{0};
    std::atomic<uint32_t> divisor{1};
};

State state;
std::atomic<bool> installed{false};
thread_local bool outputSide = false;
// the kind of the seam's operation the calling thread is in
thread_local Kind operationKind = Kind::Count;
std::atomic<Kind> cxxFailedIn{Kind::Count};
std::atomic<uint64_t> cxxFailedKinds{0};
// cxxFailedKinds holds one bit for each kind.
static_assert(static_cast<uint32_t>(Kind::Count) <= 64);

const PlatformOps &next() {
    return *state.next;
}

// What a rule does to a call.
enum class Hit { None, Fail, Short };

// With nth 3 and run 2 the calls 3 and 4 are taken; a run of 0 counts as 1. Comparing first keeps
// the subtraction from wrapping below zero.
bool Takes(const Rule &rule, uint32_t n) {
    if (rule.nth == kEveryCall)
        return true;
    const uint32_t run = rule.run ? rule.run : 1;
    return n >= rule.nth && n - rule.nth < run;
}

// Counts the call and tells what a rule does to it; a failed call leaves
// the rule's last error.
Hit hit(Kind kind) {
    // An allocation happens inside another operation and must not overwrite that operation's kind,
    // which FailsCxxAllocation records.
    if (kind != Kind::CxxAlloc)
        operationKind = kind;
    const uint32_t k = static_cast<uint32_t>(kind);
    const Side side = currentSide();
    // The value returned by fetch_add plus one is this call's own number, counted from 1, so two
    // threads calling at once cannot both be the nth call.
    const uint32_t onAny = state.counts[k][0].fetch_add(1, std::memory_order_relaxed) + 1;
    const uint32_t onSide =
        state.counts[k][static_cast<uint32_t>(side)].fetch_add(1, std::memory_order_relaxed) + 1;
    // The first rule that takes the call decides; later ones are not looked at.
    for (uint32_t i = 0; i < state.ruleCount; ++i) {
        const Rule &rule = state.rules[i];
        if (rule.kind != kind)
            continue;
        uint32_t n = 0;
        if (rule.side == Side::Any)
            n = onAny;
        else if (rule.side == side)
            n = onSide;
        else
            continue;
        if (!Takes(rule, n))
            continue;
        if (rule.mode == Mode::Short) {
            // A short rule on a kind without a short form is passed over, not turned into a
            // failure, and the rules after it still get their turn.
            if (!HasShortForm(kind))
                continue;
            state.failures.fetch_add(1, std::memory_order_relaxed);
            return Hit::Short;
        }
        state.failures.fetch_add(1, std::memory_order_relaxed);
        next().setLastError(rule.error);
        return Hit::Fail;
    }
    return Hit::None;
}

bool fails(Kind kind) {
    return hit(kind) == Hit::Fail;
}

// Half of what was asked, for a short transfer.
uint32_t shortCount(uint32_t count) {
    // Rounds down: 5 bytes become 2, and a single byte becomes none.
    return count / 2;
}

// Error code of the rule that failed a registry call (they return it).
int32_t registryError() {
    // Meaningful only right after hit has returned Fail, before another call changes the last
    // error.
    return static_cast<int32_t>(next().getLastError());
}

struct ThreadStartRecord {
    ThreadStart start;
    void *argument;
};

uint32_t KV_STDCALL outputThreadTrampoline(void *argument) {
    // The thread owns the record: it is copied and freed before start runs, so nothing is left
    // behind however the thread ends.
    ThreadStartRecord record = *static_cast<ThreadStartRecord *>(argument);
    delete static_cast<ThreadStartRecord *>(argument);
    // Set before start runs, so that the thread's first call already counts for the output side.
    outputSide = true;
    return record.start(record.argument);
}

// --- the seam's operations -------------------------------------------------
//
// Generated from the list: each counts its call under its kind and returns
// the entry's failure value when a rule fails it, or forwards alone.

namespace seam {

#define KV_OP_FAILS(result, name, parameters, arguments, kind, failure)                            \
    result name parameters {                                                                       \
        if (fails(Kind::kind))                                                                     \
            return failure;                                                                        \
        return next().name arguments;                                                              \
    }
// These operations have no kind. Clearing operationKind keeps an allocation that fails inside one
// from being put down to the operation before it.
#define KV_OP_FORWARD(result, name, parameters, arguments)                                         \
    result name parameters {                                                                       \
        operationKind = Kind::Count;                                                               \
        return next().name arguments;                                                              \
    }
// Expands to nothing, so each of these operations needs a function written by hand below.
#define KV_OP_SPECIAL(result, name, parameters, arguments, kind)
#include "platform_ops.def"

// A transfer of count bytes through move(bytes): a failed one reports no
// bytes moved, a short one moves half of them.
template <class Move>
int Transfer(Kind kind, uint32_t count, uint32_t *moved, Move move) {
    switch (hit(kind)) {
    case Hit::Fail:
        if (moved)
            *moved = 0;
        return 0;
    case Hit::Short:
        // The real call runs with half the count and reports the bytes itself: asked for 100, the
        // caller sees success with at most 50.
        return move(shortCount(count));
    case Hit::None:
        break;
    }
    return move(count);
}

// Written by hand: the transfers.
int readFile(Handle f, void *b, uint32_t n, uint32_t *r) {
    return Transfer(Kind::FileRead, n, r, [&](uint32_t c) { return next().readFile(f, b, c, r); });
}
int writeFile(Handle f, const void *b, uint32_t n, uint32_t *w) {
    return Transfer(Kind::FileWrite, n, w,
                    [&](uint32_t c) { return next().writeFile(f, b, c, w); });
}
int writePrinter(Handle p, const void *b, uint32_t n, uint32_t *w) {
    return Transfer(Kind::SpoolerWrite, n, w,
                    [&](uint32_t c) { return next().writePrinter(p, b, c, w); });
}

// A short mapping covers half of the file (at least one byte), as a mapping
// made with a maximum size below the file's does.
Handle createFileMapping(Handle f, uint32_t protection, uint32_t maxHigh, uint32_t maxLow) {
    switch (hit(Kind::MapCreate)) {
    case Hit::Fail:
        return nullptr;
    case Hit::Short:
        // Zero in both sizes means the whole file, so its size is needed first: 4097 bytes give a
        // mapping of 2048. A file of one byte, of 4 GB or more, or of unknown size keeps the zeros
        // and is mapped whole.
        if (maxHigh == 0 && maxLow == 0) {
            uint32_t high = 0;
            const uint32_t size = next().getFileSize(f, &high);
            if (size != kInvalidFileSize && high == 0 && size > 1)
                maxLow = size / 2;
        } else if (maxHigh == 0 && maxLow > 1) {
            maxLow /= 2;
        }
        break;
    case Hit::None:
        break;
    }
    return next().createFileMapping(f, protection, maxHigh, maxLow);
}

// A failed ini read behaves as an unreadable file: the default text, cut.
uint32_t getPrivateProfileString(const char *section, const char *key, const char *def, char *out,
                                 uint32_t size, const char *file) {
    if (!fails(Kind::Ini))
        return next().getPrivateProfileString(section, key, def, out, size, file);
    if (!out || size == 0)
        return 0;
    const char *text = def ? def : "";
    size_t n = std::strlen(text);
    // size is at least 1 here, so size - 1 cannot wrap, and one byte is left for the terminator. A
    // default of four characters in a buffer of 4 is cut to 3.
    if (n > size - 1)
        n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return static_cast<uint32_t>(n);
}

// Threads started here are the output side.
Handle createThread(ThreadStart start, void *argument, uint32_t *id) {
    if (fails(Kind::ThreadCreate))
        return nullptr;
    // On the heap, because the new thread may read the record after this function has returned.
    auto *record = new (std::nothrow) ThreadStartRecord{start, argument};
    if (!record) {
        next().setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    Handle thread = next().createThread(outputThreadTrampoline, record, id);
    // Without a thread the trampoline never runs, so the record has to be freed here.
    if (!thread)
        delete record;
    return thread;
}

// Sleeps run on the seam's clock.
void sleep(uint32_t ms) {
    operationKind = Kind::Count;
    const uint32_t divisor = state.divisor.load(std::memory_order_relaxed);
    // With a divisor of 10, 250 ms become 25, and anything under 10 ms becomes 0.
    next().sleep(divisor > 1 ? ms / divisor : ms);
}

// Waits run on the seam's clock too; one without a time limit stays so.
uint32_t waitForEvent(Handle event, uint32_t ms) {
    if (fails(Kind::Event))
        return kWaitFailed;
    const uint32_t divisor = state.divisor.load(std::memory_order_relaxed);
    // kInfinite is a marker, not a length; dividing it would turn an endless wait into one that
    // times out.
    if (ms != kInfinite && divisor > 1)
        ms /= divisor;
    return next().waitForEvent(event, ms);
}

// Counted, never shown.
void messageBox(const char *, const char *) {
    fails(Kind::MessageBox);
}

} // namespace seam

const PlatformOps kSeamTable = {
    .version = kPlatformOpsVersion,
    .size = sizeof(PlatformOps),
    .context = nullptr,
#define KV_OP(result, name, parameters, arguments) .name = seam::name,
#include "platform_ops.def"
};

// Call numbers start at 1 again afterwards, which is what nth in a newly armed rule counts from.
void resetCounts() {
    for (auto &perKind : state.counts)
        for (auto &count : perKind)
            count.store(0, std::memory_order_relaxed);
    state.failures.store(0, std::memory_order_relaxed);
    cxxFailedIn.store(Kind::Count, std::memory_order_relaxed);
    cxxFailedKinds.store(0, std::memory_order_relaxed);
}

} // namespace

bool FailsCxxAllocation() {
    // Allocations outside a backend operation are neither counted nor failed. The installed test
    // also keeps hit from using state.next before install has set it.
    if (!installed.load(std::memory_order_relaxed) || !InsideOperation())
        return false;
    if (hit(Kind::CxxAlloc) != Hit::Fail)
        return false;
    cxxFailedIn.store(operationKind, std::memory_order_relaxed);
    // Count stands for no kind and gets no bit; as a shift distance it could reach 64, the full
    // width of the word.
    if (operationKind != Kind::Count)
        cxxFailedKinds.fetch_or(uint64_t{1} << static_cast<uint32_t>(operationKind),
                                std::memory_order_relaxed);
    return true;
}

uint64_t CxxAllocFailedKinds() {
    return cxxFailedKinds.load(std::memory_order_relaxed);
}

Kind CxxAllocFailedIn() {
    return cxxFailedIn.load(std::memory_order_relaxed);
}

bool HasShortForm(Kind kind) {
    return kind == Kind::FileRead || kind == Kind::FileWrite || kind == Kind::SpoolerWrite ||
           kind == Kind::MapCreate;
}

void install() {
    // Only the first call swaps the tables; taking ops() again with the seam in place could make
    // it forward to itself. next is set before the swap because calls may arrive as soon as the
    // table is in force.
    if (!installed.exchange(true)) {
        state.next = &ops();
        state.previous = plat::install(&kSeamTable);
    }
    state.ruleCount = 0;
    resetCounts();
}

void arm(const Rule *rules, uint32_t count) {
    // Also drops the earlier rules and clears the counts, so nth is counted from this point.
    install();
    if (count > kMaxRules)
        count = kMaxRules;
    for (uint32_t i = 0; i < count; ++i)
        state.rules[i] = rules[i];
    state.ruleCount = count;
}

void uninstall() {
    if (!installed.exchange(false))
        return;
    // state.next stays set, so a call still inside the seam can be forwarded after the table has
    // been taken out.
    plat::install(state.previous == &backendOps() ? nullptr : state.previous);
    state.ruleCount = 0;
    state.divisor.store(1, std::memory_order_relaxed);
    resetCounts();
}

uint32_t calls(Kind kind, Side side) {
    return state.counts[static_cast<uint32_t>(kind)][static_cast<uint32_t>(side)].load(
        std::memory_order_relaxed);
}

uint32_t failures() {
    return state.failures.load(std::memory_order_relaxed);
}

void setClockDivisor(uint32_t divisor) {
    state.divisor.store(divisor ? divisor : 1, std::memory_order_relaxed);
}

// A thread not started through the seam's createThread counts as the spooler side.
Side currentSide() {
    return outputSide ? Side::Output : Side::Spooler;
}

const PlatformOps *forwardsTo(const PlatformOps &table) {
    return &table == &kSeamTable ? state.next : nullptr;
}

const char *kindName(Kind kind) {
    static const char *const kNames[] = {
#define KV_FAULT_KIND(kind) #kind,
#include "platform_ops.def"
    };
    // A kind without a name, or a name without a kind, stops the build.
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == kKinds);
    const uint32_t k = static_cast<uint32_t>(kind);
    return k < kKinds ? kNames[k] : "?";
}

} // namespace plat::fault
