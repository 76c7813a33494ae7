#include "ops_override.h"

#include "fault.h"

#include <cstdio>
#include <cstdlib>

namespace kvtest {

namespace detail {

const DoubleLink &FindDouble(const void *type) {
    const plat::PlatformOps *table = &plat::ops();
    while (table) {
        if (const plat::PlatformOps *below = plat::fault::forwardsTo(*table)) {
            table = below;
            continue;
        }
        const auto *link = static_cast<const DoubleLink *>(table->context);
        if (!link)
            break; // a backend's table: the bottom
        if (type && link->type == type)
            return *link;
        table = link->next;
    }
    std::fprintf(stderr, "no test double of the state asked for is in force\n");
    std::abort();
}

} // namespace detail

ProgramRecorder::ProgramRecorder() {
    double_.table().startProgram = [](const char *const *arguments, uint32_t count) {
        std::vector<std::string> tokens;
        for (uint32_t i = 0; i < count; ++i)
            tokens.emplace_back(arguments[i] ? arguments[i] : "<null>");
        Record &record = DoubleState<Record>();
        const std::lock_guard<std::mutex> hold(record.lock);
        record.starts.push_back(std::move(tokens));
        return 1;
    };
    double_.install();
}

ProgramRecorder::Starts ProgramRecorder::starts() {
    Record &record = DoubleState<Record>();
    const std::lock_guard<std::mutex> hold(record.lock);
    return record.starts;
}

void ProgramRecorder::clear() {
    Record &record = DoubleState<Record>();
    const std::lock_guard<std::mutex> hold(record.lock);
    record.starts.clear();
}

} // namespace kvtest
