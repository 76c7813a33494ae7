#include "job_watch.h"

#include "kvspool/modules.h"
#include "platform.h"
#include "tool_error.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kvtool {

namespace {

// The job control module's page entry is the one ordinal 4 that the library
// looks up; the form module's entries are 9, 10 and 20.
constexpr uint16_t kPageOrdinal = 4;
// <program> TOLMERA <source> <code> 0 <ini file name>
constexpr uint32_t kReportTokens = 6;

struct WatchState {
    plat::PlatformOps forward{};
    plat::PlatformOps table{};
    const plat::PlatformOps *previous = nullptr;
    std::mutex lock;
    std::vector<JobReport> reports;
    std::atomic<KvJobControlPage> page{nullptr};
    std::atomic<uint32_t> pages{0};
    bool active = false;
};

WatchState &State() {
    static WatchState state;
    return state;
}

uint32_t KV_CALL CountedPage(uint32_t session, const char *pagePath, uint32_t lastUse,
                             uint32_t zero, const uint32_t *jobIdAndFlags) {
    WatchState &s = State();
    if (pagePath)
        s.pages.fetch_add(1, std::memory_order_relaxed);
    KvJobControlPage page = s.page.load(std::memory_order_acquire);
    return page ? page(session, pagePath, lastUse, zero, jobIdAndFlags) : 0;
}

plat::Proc WatchedProc(plat::Module module, uint16_t ordinal) {
    WatchState &s = State();
    plat::Proc proc = s.forward.getProcAddressByOrdinal(module, ordinal);
    if (ordinal != kPageOrdinal || !proc)
        return proc;
    s.page.store(reinterpret_cast<KvJobControlPage>(proc), std::memory_order_release);
    return reinterpret_cast<plat::Proc>(&CountedPage);
}

int WatchedStart(const char *const *arguments, uint32_t count) {
    WatchState &s = State();
    if (arguments && count == kReportTokens && arguments[3]) {
        JobReport report;
        report.code = static_cast<uint32_t>(std::strtoul(arguments[3], nullptr, 10));
        report.driverIni = arguments[5] ? arguments[5] : "";
        std::lock_guard<std::mutex> hold(s.lock);
        s.reports.push_back(report);
    }
    return s.forward.startProgram(arguments, count);
}

} // namespace

const char *ReportMeaning(uint32_t code) {
    switch (code) {
    case 503:
        return "working memory cannot be obtained";
    case 504:
        return "a temp file cannot be created or written";
    case 505:
        return "a module, entry point, resource, index or thread is not available";
    case 508:
        return "the form module refused the replay file";
    default:
        return "unknown error";
    }
}

JobWatch::JobWatch() {
    WatchState &s = State();
    if (s.active)
        throw ToolError("a job is watched already");
    s.active = true;
    s.reports.clear();
    s.page = nullptr;
    s.pages = 0;
    s.forward = plat::ops();
    s.table = s.forward;
    s.table.getProcAddressByOrdinal = WatchedProc;
    s.table.startProgram = WatchedStart;
    s.previous = plat::install(&s.table);
}

JobWatch::~JobWatch() {
    WatchState &s = State();
    plat::install(s.previous);
    s.active = false;
}

std::vector<JobReport> JobWatch::reports() const {
    WatchState &s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.reports;
}

uint32_t JobWatch::pages() const {
    return State().pages.load(std::memory_order_relaxed);
}

} // namespace kvtool
