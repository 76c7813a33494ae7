// The line a terminal sees while a long job spools: rewritten in place at
// most five times a second, and only once the job has run for half a second.
#pragma once

#include "host_printer.h"
#include "job_runner.h"

#include <chrono>

namespace kvtool {

class ProgressLine {
public:
    // withBytes: the bytes spooled and printed as well (replay); else the
    // pages alone (sheets, whose pages carry only their number).
    ProgressLine(bool enabled, const HostPrinter &printer, bool withBytes = true)
        : enabled_(enabled), withBytes_(withBytes), printer_(printer), start_(Clock::now()),
          last_(start_) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    void update(const RunProgress &p);
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_, withBytes_;
    const HostPrinter &printer_;
    Clock::time_point start_, last_;
    bool shown_ = false;
};

} // namespace kvtool
