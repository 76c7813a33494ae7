// Test doubles of platform operations: a copy of the table in force with
// chosen operations replaced, installed for the life of the object (install
// the fault seam after it, so the seam forwards to it).
//
// Operations take no self parameter, so a double keeps its state behind its
// table's context pointer. A replacement finds it with DoubleState<State>(),
// walking from the table in force down through later doubles and the fault
// seam, and forwards to the table the double replaced with DoubleNext<State>():
//
//   struct Writes { uint32_t count = 0; };
//   kvtest::Double<Writes> writes;
//   writes.table().writeFile = [](plat::Handle f, const void *b, uint32_t n, uint32_t *w) {
//       ++kvtest::DoubleState<Writes>().count;
//       return kvtest::DoubleNext<Writes>().writeFile(f, b, n, w);
//   };
//   writes.install();
//   ...
//   EXPECT_EQ(writes.state().count, 3u);
//
// The nearest double of a state type wins; give each double a state type of
// its own.
#pragma once

#include "fault.h"
#include "platform.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

namespace detail {

// What a double's table context points to.
struct DoubleLink {
    const void *type;              // TypeTag<State>::tag; null for a double without state
    void *state;                   // a State
    const plat::PlatformOps *next; // the table in force when the double was made
};

// One address per state type (not const, so that no linker folds the tags of
// two types into one).
template <typename State>
struct TypeTag {
    static inline char tag = 0;
};

// The link of the nearest double of that type below the table in force;
// aborts the test program when there is none (a test's own mistake).
const DoubleLink &FindDouble(const void *type);

} // namespace detail

// A double without state of its own: its replacements are plain functions.
class OpsOverride {
public:
    OpsOverride() : OpsOverride(nullptr, nullptr) {}
    ~OpsOverride() { uninstall(); }
    OpsOverride(const OpsOverride &) = delete;
    OpsOverride &operator=(const OpsOverride &) = delete;

    // The table to change before install().
    plat::PlatformOps &table() { return table_; }
    // The table it replaced, to forward to.
    const plat::PlatformOps &original() const { return *link_.next; }
    void install() { previous_ = plat::install(&table_); }

protected:
    OpsOverride(const void *type, void *state)
        : link_{type, state, &plat::ops()}, table_(plat::ops()) {
        table_.context = &link_;
    }
    // Puts the replaced table back (once).
    void uninstall() {
        if (previous_)
            plat::install(previous_);
        previous_ = nullptr;
    }

private:
    detail::DoubleLink link_;
    plat::PlatformOps table_;
    const plat::PlatformOps *previous_ = nullptr;
};

// A double with a State, made from the arguments given.
template <typename State>
class Double : public OpsOverride {
public:
    template <typename... Args>
    explicit Double(Args &&...args)
        : OpsOverride(&detail::TypeTag<State>::tag, &state_), state_{std::forward<Args>(args)...} {}
    // out of force before its state goes
    ~Double() { uninstall(); }

    State &state() { return state_; }
    const State &state() const { return state_; }

private:
    State state_;
};

// From inside a replacement (on any thread): the state of the nearest double
// of State, and the table that double replaced.
template <typename State>
State &DoubleState() {
    return *static_cast<State *>(detail::FindDouble(&detail::TypeTag<State>::tag).state);
}
template <typename State>
const plat::PlatformOps &DoubleNext() {
    return *detail::FindDouble(&detail::TypeTag<State>::tag).next;
}

// Records the argument list of every program start instead of starting it;
// or (Mode::Forward) starts the program through the table it replaced, as
// the library would, and records the starts that succeeded, with the side of
// the job that made each (install the fault seam after it, so that the seam
// tells the sides apart). Both sides of a job report, so the record is shared
// between threads.
class ProgramRecorder {
public:
    using Starts = std::vector<std::vector<std::string>>;
    enum class Mode { Record, Forward };

    explicit ProgramRecorder(Mode mode = Mode::Record);
    // A copy of the starts recorded so far by the nearest recorder in force.
    static Starts starts();
    // The side of each of them, as the fault seam sees the thread that made it.
    static std::vector<plat::fault::Side> sides();
    // Forgets them.
    static void clear();

private:
    // (a spin lock: the Windows builds' runtime has no std::mutex)
    struct Record {
        std::atomic_flag busy = ATOMIC_FLAG_INIT;
        Starts starts;
        std::vector<plat::fault::Side> sides;
    };
    class Hold;
    Double<Record> double_;
};

} // namespace kvtest
