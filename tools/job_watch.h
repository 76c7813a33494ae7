// What a job tells no one but the platform it runs on: the reports for which
// the library starts the driver's message program, and the pages it hands to
// the job control module. A platform table installed for the life of the
// object passes every call on and takes note of these two on the way; the
// message program still runs as it would under a spooler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvtool {

struct JobReport {
    uint32_t code = 0;     // 503, 504, 505, 508
    std::string driverIni; // the ini file name the command line carries
};

// The meaning of a report code, as the example message program shows it.
const char *ReportMeaning(uint32_t code);

class JobWatch {
public:
    // One watch at a time; the job runs while it lives.
    JobWatch();
    ~JobWatch();
    JobWatch(const JobWatch &) = delete;
    JobWatch &operator=(const JobWatch &) = delete;

    std::vector<JobReport> reports() const;
    // Calls of the job control module's page entry (ordinal 4) with a page
    // file; blank pages (no file) are not counted.
    uint32_t pages() const;
};

} // namespace kvtool
