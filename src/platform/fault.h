// The fault seam: a table of platform operations that forwards to the backend
// and fails chosen calls. Tests, the fault sweep and the fuzzers install it;
// the library itself never does.
//
// Calls are counted per kind of operation and per side: the spooler side is
// every thread the seam did not start, the output side every thread started
// through createThread while the seam is installed. A rule fails the Nth call
// of one kind on one side (or every call), so a sweep over failure points is
// repeatable although two threads run.
#pragma once

#include "platform.h"

namespace plat::fault {

// The kinds, in the order of the list (platform_ops.def names each
// operation's kind).
enum class Kind : uint8_t {
#define KV_FAULT_KIND(kind) kind,
#include "platform_ops.def"
    Count
};

enum class Side : uint8_t { Any, Spooler, Output };

constexpr uint32_t kEveryCall = 0;

// How a chosen call goes wrong.
enum class Mode : uint8_t {
    // The call fails: the operation's failure value and the rule's error.
    Fail,
    // The call succeeds with less than asked: a file read or write, or a
    // printer write, moves half the bytes (rounded down); a mapping covers
    // half the file. Other kinds have no short form: the call goes through.
    Short,
};

struct Rule {
    Kind kind;
    Side side;
    uint32_t nth;   // 1 = the first call of that kind on that side; kEveryCall = all
    uint32_t error; // last error the failed call leaves
    Mode mode = Mode::Fail;
    // Calls in a row the rule takes from the nth on: the one after them
    // succeeds (a retry after failures).
    uint32_t run = 1;
};

// Whether a kind has a short form (Mode::Short changes its calls).
bool HasShortForm(Kind kind);

// Installs the seam (if not yet installed) and replaces the rules; counters
// start again at 0. At most kMaxRules rules.
constexpr uint32_t kMaxRules = 8;
void arm(const Rule *rules, uint32_t count);
inline void arm(const Rule &rule) {
    arm(&rule, 1);
}

// Installs the seam with no rules: calls are counted and forwarded to the
// table that was in force (the backend, or a test's own table of fakes).
void install();
// Puts the table back that was in force before install; rules and counters
// are dropped. Arm and uninstall only while no thread of a job runs.
void uninstall();

// Calls made of a kind on a side since the last arm or install.
uint32_t calls(Kind kind, Side side = Side::Any);
// Calls that a rule failed or shortened since the last arm or install.
uint32_t failures();

// Fast clock: sleeps are divided by this factor (1 = real time). Applies
// while the seam is installed.
void setClockDivisor(uint32_t divisor);

// The side of the calling thread, as the seam sees it.
Side currentSide();

const char *kindName(Kind kind);

// The table the seam forwards to when table is the seam's own, else null: a
// test double installed below the seam is found through it.
const PlatformOps *forwardsTo(const PlatformOps &table);
// For the seam's operator new: whether the C++ allocation being made fails
// (counted under CxxAlloc; only inside a backend operation, only while the
// seam is installed). The kind of the operation it was made in is kept.
bool FailsCxxAllocation();
// The kind of the operation in which the last CxxAlloc fault fired (Count:
// none, or an operation the seam forwards without a kind).
Kind CxxAllocFailedIn();
// The kinds of every operation a CxxAlloc fault fired in, one bit each.
uint64_t CxxAllocFailedKinds();

// Installs the seam on construction, uninstalls on destruction.
struct Scope {
    Scope() { install(); }
    explicit Scope(const Rule &rule) { arm(rule); }
    ~Scope() { uninstall(); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};

} // namespace plat::fault
