/*
 * Finds the state behind a stacked platform table and, on top of that, records program starts.
 * Replacement operations get no object pointer, so they walk down from the table in force until a
 * link's type tag matches. ProgramRecorder's replacements and its static readers reach the same
 * shared record this way, each holding its spin lock while touching it.
 */
#include "ops_override.h"

#include "fault.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kvtest {

namespace detail {

const DoubleLink &FindDouble(const void *type) {
    const plat::PlatformOps *table = &plat::ops();
    while (table) {
        // Asked before the context is read: a forwarding table's context is not taken for a
        // DoubleLink.
        if (const plat::PlatformOps *below = plat::fault::forwardsTo(*table)) {
            table = below;
            continue;
        }
        const auto *link = static_cast<const DoubleLink *>(table->context);
        if (!link)
            break; // a backend's table: the bottom
        // Doubles without state have a null type and are passed over.
        if (type && link->type == type)
            return *link;
        table = link->next;
    }
    std::fprintf(stderr, "no test double of the state asked for is in force\n");
    std::abort();
}

} // namespace detail

class ProgramRecorder::Hold {
public:
    explicit Hold(Record &record) : record_(record) {
        // Acquire here pairs with release in the destructor, so each holder sees what the last one
        // wrote.
        while (record_.busy.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~Hold() { record_.busy.clear(std::memory_order_release); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
    Record &record() { return record_; }

private:
    Record &record_;
};

namespace {

void Note(const char *const *arguments, uint32_t count,
          std::vector<std::vector<std::string>> &starts, std::vector<plat::fault::Side> &sides) {
    std::vector<std::string> tokens;
    for (uint32_t i = 0; i < count; ++i)
        tokens.emplace_back(arguments[i] ? arguments[i] : "<null>");
    starts.push_back(std::move(tokens));
    // Must run on the thread that made the start, as the side is that of the current thread. Both
    // lists grow together, so sides[i] belongs to starts[i].
    sides.push_back(plat::fault::currentSide());
}

} // namespace

ProgramRecorder::ProgramRecorder(Mode mode) {
    if (mode == Mode::Record) {
        double_.table().startProgram = [](const char *const *arguments, uint32_t count) {
            Hold hold(DoubleState<Record>());
            Note(arguments, count, hold.record().starts, hold.record().sides);
            return 1;
        };
    } else {
        double_.table().startProgram = [](const char *const *arguments, uint32_t count) {
            // Started before the record is held, so a slow start blocks no other thread; a failed
            // one leaves no entry.
            const int started = DoubleNext<Record>().startProgram(arguments, count);
            if (started) {
                Hold hold(DoubleState<Record>());
                Note(arguments, count, hold.record().starts, hold.record().sides);
            }
            return started;
        };
    }
    double_.install();
}

ProgramRecorder::Starts ProgramRecorder::starts() {
    Hold hold(DoubleState<Record>());
    // The copy is complete before hold is released.
    return hold.record().starts;
}

std::vector<plat::fault::Side> ProgramRecorder::sides() {
    Hold hold(DoubleState<Record>());
    return hold.record().sides;
}

void ProgramRecorder::clear() {
    Hold hold(DoubleState<Record>());
    hold.record().starts.clear();
    hold.record().sides.clear();
}

} // namespace kvtest
