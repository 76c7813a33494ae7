#include "config/error_report.h"

#include "config/driver_ini.h"
#include "config/driver_root.h"
#include "records/doc_settings.h"
#include "records/output_wake.h"
#include "records/settings_lock.h"
#include "records/text.h"

namespace {

// The command line, built in one buffer of plat::kMaxPath characters
// exactly as the message program would read it, and the tokens in it: each
// separating blank is put down as a terminator once the whole line is known
// to fit, so the tokens can be handed over as an argument list.
struct CommandLine {
    char text[plat::kMaxPath] = {};
    uint32_t tokenStart[kReportTokenCount] = {};
    uint32_t tokens = 0;

    bool append(const char *token) {
        if (tokens != 0 && !AppendText(text, sizeof text, " "))
            return false;
        uint32_t start = TextLength(text, sizeof text);
        if (!AppendText(text, sizeof text, token))
            return false;
        tokenStart[tokens++] = start;
        return true;
    }

    bool appendCode(uint32_t code) {
        char digits[12] = {};
        return AppendDecimal(digits, sizeof digits, code) && append(digits);
    }

    void split(const char *(&argument)[kReportTokenCount]) {
        for (uint32_t i = 0; i < tokens; ++i) {
            if (i != 0)
                text[tokenStart[i] - 1] = '\0';
            argument[i] = text + tokenStart[i];
        }
    }
};

// What a job's first report stamps beside its counts: a value of the job
// record's size, so that a host reading a record of another layout through
// the handle does not take what it finds there for counts.
constexpr uint32_t kReportCountsMark = 0x4B565250u ^ static_cast<uint32_t>(sizeof(JobContext));

// The code's place in kReportCodes, kReportCodeCount for any other.
uint32_t CountSlot(uint32_t code) {
    uint32_t slot = 0;
    while (slot < kReportCodeCount && kReportCodes[slot] != code)
        ++slot;
    return slot;
}

} // namespace

int ReportJobError(JobContext &job, uint32_t code) {
    const uint32_t slot = CountSlot(code);
    if (slot < kReportCodeCount) {
        job.reportCounts[slot].fetch_add(1, std::memory_order_relaxed);
        job.reportCountsMark.store(kReportCountsMark, std::memory_order_relaxed);
    }
    DriverPathScope refusals(job);
    char iniPath[DocSettings::kDriverIniPathSize];
    CopyDriverIniPath(job, iniPath);
    if (iniPath[0] == '\0')
        return 0; // no program to start: the code's first report is still to come
    // of two threads with the same code, one starts the program
    if (slot < kReportCodeCount && !job.reportsStarted.setFirst(1u << slot))
        return 1;
    if (StartMessageProgram(iniPath, code | kReportFromSpooler))
        job.programsStarted.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

uint32_t JobProgramsStarted(const JobContext &job) {
    if (job.reportCountsMark.load(std::memory_order_relaxed) != kReportCountsMark)
        return 0;
    return job.programsStarted.load(std::memory_order_relaxed);
}

bool JobReportCounts(const JobContext &job, uint32_t (&times)[kReportCodeCount]) {
    if (job.reportCountsMark.load(std::memory_order_relaxed) != kReportCountsMark)
        return false;
    for (uint32_t slot = 0; slot < kReportCodeCount; ++slot)
        times[slot] = job.reportCounts[slot].load(std::memory_order_relaxed);
    return true;
}

void FailJobAfterException(JobContext &job) noexcept {
    MarkJobFailed(job);
    try {
        ReportJobError(job, kErrorNoMemory);
    } catch (...) {
        // the report is lost, the job has failed all the same
    }
}

int ReportError(const char *iniPath, uint32_t value) {
    if (!iniPath || iniPath[0] == '\0')
        return 0;
    StartMessageProgram(iniPath, value);
    return 1;
}

bool StartMessageProgram(const char *iniPath, uint32_t value) {
    if (!iniPath || iniPath[0] == '\0')
        return false;
    char program[plat::kMaxPath] = {};
    if (!ResolveModulePath(kModuleDispMsgModule, program, iniPath))
        return false;
    CommandLine line;
    // A line that does not fit its buffer is not started: a cut line would
    // name another program or another file.
    if (!line.append(program) || !line.append(kReportProduct) || !line.append(kReportSource) ||
        !line.appendCode(value & 0xFFFFu) || !line.append(kReportZero) ||
        !line.append(FileNamePart(iniPath)))
        return false;
    const char *argument[kReportTokenCount] = {};
    line.split(argument);
    return plat::startProgram(argument, line.tokens) != 0;
}
