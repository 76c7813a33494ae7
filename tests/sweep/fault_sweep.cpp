/*
 * Runs one job with at most one injected fault and judges how it ended against a clean run of the
 * same job. The clean run comes first: its call counts tell RulesFor which calls can be failed and
 * PhaseOf in which step a call falls. RunJob fills an Outcome, Classify and WhatChanged reduce a
 * faulted one to two short texts, and FindAllowed looks that pair up in the AllowedOutcomes table.
 * Violations checks separately what the run left behind, and OutcomeTable counts the classes for
 * printing. A run replaces environment variables and the platform's clock, which belong to the
 * whole process, so runs in one process must follow one another.
 */
#include "fault_sweep.h"

#include "module_count.h"
#include "ops_override.h"
#include "resource_ledger.h"
#include "scoped_env.h"
#include "temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace sweep {

using plat::fault::Kind;
using plat::fault::Side;

// Counts the entries of /proc/self/fd. The listing itself holds a descriptor open and so counts
// too, which is why RunJob uses the difference of two calls and not the number itself.
int OpenDescriptors() {
#ifdef _WIN32
    return 0;
#else
    // With an error code the iterator does not throw: a directory that cannot be opened gives 0.
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
#endif
}

// RunJob takes the error from the rule, not from here, so whoever builds a rule by hand has to
// pass this value in, as RulesFor does.
uint32_t ErrorFor(Kind kind) {
    switch (kind) {
    case Kind::Alloc:
    case Kind::Lock:
        return plat::kErrorNotEnoughMemory;
    case Kind::FileWrite:
        return plat::kErrorDiskFull;
    case Kind::FileRead:
        return plat::kErrorReadFault;
    case Kind::ModuleLoad:
        return plat::kErrorModNotFound;
    case Kind::ModuleProc:
        return plat::kErrorProcNotFound;
    case Kind::Resource:
        return plat::kErrorResourceNameNotFound;
    case Kind::RegistryQuery:
        return plat::kErrorFileNotFound;
    // Kinds without a case of their own, such as MapView or SpoolerWrite, fail with access denied.
    default:
        return plat::kErrorAccessDenied;
    }
}

namespace {

// The printer bytes with the directories of this one run (paths in the
// settings block the module prints, padded with NULs to their field) put
// as a name, the padding left out, so that the bytes of two runs compare.
std::string WithoutRunDirectories(std::string bytes, const std::vector<std::string> &dirs) {
    // With the directory "/tmp/ab", the bytes "/tmp/ab/x.ini" and three NULs are 16 bytes: end
    // starts at 7, moves to 13 over the printable rest and to 16 over the padding, and all 16
    // become "<run directory>/x.ini".
    for (const std::string &dir : dirs) {
        // An empty directory name is skipped, because find would match it at every position. The
        // search goes on one byte after the start of the replaced text, so later occurrences are
        // found at their shifted places.
        for (size_t at = dir.empty() ? std::string::npos : bytes.find(dir); at != std::string::npos;
             at = bytes.find(dir, at + 1)) {
            size_t end = at + dir.size();
            while (end < bytes.size() && bytes[end] >= ' ' && bytes[end] < 127)
                ++end; // the rest of the path
            std::string path =
                "<run directory>" + bytes.substr(at + dir.size(), end - at - dir.size());
            // The padding's length depends on the path's length, which may differ from run to run;
            // if it stayed, equal output would compare as different.
            if (end < bytes.size() && bytes[end] == '\0')
                while (end < bytes.size() && bytes[end] == '\0')
                    ++end;
            bytes.replace(at, end - at, path);
        }
    }
    return bytes;
}

// The files directly in dir (the test directories made below it are not
// the job's).
std::vector<std::string> FileNames(const std::string &dir) {
    // A directory that is missing or cannot be read gives an empty list, not an exception, so
    // callers may ask for places the job never made.
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (!it->is_directory(ec))
            names.push_back(it->path().filename().string());
    // The sorted order is needed by the binary search in addLeftFiles, and it keeps messages the
    // same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// The system's own places a job may probe or fall back on: on POSIX
// directories of the run's own behind $TMPDIR, $KVSPOOL_WINDOWS_DIR and
// $KVSPOOL_SYSTEM_DIR, and the process's own directory that the temp path
// names inside the first; under Wine the prefix's temp folder, which other
// programs share, so only names that appear during the run count.
class SystemPlaces {
public:
    // Must be constructed before the job, so that the job already sees the replaced variables, or,
    // on Windows, so that the names taken here are those from before the run.
    SystemPlaces() {
#ifdef _WIN32
        char path[plat::kMaxPath] = {};
        const uint32_t length = plat::backendOps().getTempPath(sizeof path, path);
        // A length of 0 is a failure and one that reaches the buffer size means the path did not
        // fit; in both cases the buffer is not used as a path.
        if (length > 0 && length < sizeof path)
            shared_ = path;
        before_ = FileNames(shared_);
#else
        env_.push_back(std::make_unique<kvtest::ScopedEnv>("TMPDIR", tmp_.path()));
        env_.push_back(std::make_unique<kvtest::ScopedEnv>("KVSPOOL_WINDOWS_DIR", windows_.path()));
        env_.push_back(std::make_unique<kvtest::ScopedEnv>("KVSPOOL_SYSTEM_DIR", system_.path()));
#endif
    }

    // Adds what the run left in them, each as "<place>/<name>".
    void addLeftFiles(std::vector<std::string> &left) const {
#ifdef _WIN32
        const std::vector<std::string> before = before_;
        for (const std::string &name : FileNames(shared_))
            if (!std::binary_search(before.begin(), before.end(), name))
                left.push_back("%TEMP%/" + name);
#else
        // The directory named after the user id is listed on its own because FileNames leaves
        // directories out: for user 1000 a file x in it is reported as "$TMPDIR/kvspool-1000/x",
        // while the directory itself is not reported.
        const std::string own = "kvspool-" + std::to_string(geteuid());
        for (const auto &[place, dir] :
             {std::pair{std::string("$TMPDIR"), tmp_.path()},
              std::pair{"$TMPDIR/" + own, tmp_.file(own)},
              std::pair{std::string("$KVSPOOL_WINDOWS_DIR"), windows_.path()},
              std::pair{std::string("$KVSPOOL_SYSTEM_DIR"), system_.path()}})
            for (const std::string &name : FileNames(dir))
                left.push_back(place + "/" + name);
#endif
    }

private:
#ifdef _WIN32
    std::string shared_;
    std::vector<std::string> before_;
#else
    // Members are destroyed in reverse order, so the variable overrides in env_ go before the
    // directories they point to. Keep env_ last.
    kvtest::TempDir tmp_, windows_, system_;
    std::vector<std::unique_ptr<kvtest::ScopedEnv>> env_;
#endif
};

void FixedSystemTime(plat::SystemTime *utc) {
    *utc = {2024, 3, 2, 5, 12, 34, 56, 789};
}

} // namespace

// The nested scopes set the order of measuring. The job lives in the innermost one, the ledger and
// the other guards around it, and the descriptor count and the clock around those, so each
// resource is counted after its users are gone. A null rule gives the clean run.
Outcome RunJob(const JobKind &kind, const plat::fault::Rule *rule) {
    Outcome out;
    out.aborted = kind.aborts;
    const int descriptors = OpenDescriptors();
    const auto begin = std::chrono::steady_clock::now();
    {
        // below the job's own overrides and its seam, so that they forward here
        kvtest::ResourceLedger ledger;
        kvtest::ModuleCount modules;
        // the same clock for every run: a job the spooler cannot describe
        // prints the current time
        kvtest::OpsOverride clock;
        // The table entry has to be set before install(), which puts the override in force.
        clock.table().getSystemTime = FixedSystemTime;
        clock.install();
        SystemPlaces places;
        // Declared before the job and so destroyed after it: the pace that a paced job's thread
        // works with outlives the job.
        JobSetup setup;
        if (kind.paced)
            setup.pace = std::make_unique<ThreadPace>();
        {
            jobtest::WholeJob job;
            if (kind.prepare)
                kind.prepare(job, setup);
            // Handed over after prepare and before start(), so that a rule can also hit the calls
            // the job makes while starting.
            if (rule)
                job.armAtStart(*rule);
            out.started = job.start();
            auto snapshot = [](uint32_t *counts) {
                for (int k = 0; k < static_cast<int>(Kind::Count); ++k)
                    counts[k] = plat::fault::calls(static_cast<Kind>(k), Side::Spooler);
            };
            // The counters run on through the whole job, so the snapshots are cumulative:
            // startCalls is contained in beforeClose, and both in the final calls. PhaseOf relies
            // on that.
            snapshot(out.startCalls);
            // A job that did not start is neither run nor closed here: hooks stays empty,
            // jobFailed false and beforeClose zero. Reports, output and left files are still
            // collected below.
            if (out.started) {
                out.hooks = kind.run(job);
                out.stalled = setup.pace && setup.pace->stalled();
                out.jobFailed = job.context().jobFlags.has(kJobFailed);
                // Taken directly before close(), so that calls with a higher number can be told to
                // belong to closing.
                snapshot(out.beforeClose);
                job.close();
            }
            out.reports = job.reports();
            out.frames = job.frames();
            out.output = WithoutRunDirectories(job.output(),
                                               {job.driver().path(), job.fixture().dir().path()});
            out.leftFiles = job.leftFiles();
            places.addLeftFiles(out.leftFiles);
            if (std::getenv("KVSPOOL_SWEEP_ONE"))
                for (const std::string &name : out.leftFiles) {
                    std::ifstream file(job.fixture().dir().file(name), std::ios::binary);
                    // The string keeps its 24 bytes when the file is shorter, the rest staying
                    // NUL, so the range from byte 16 printed below is valid whatever was read.
                    std::string head(24, '\0');
                    file.read(head.data(), 24);
                    std::cout << "left " << name << ": " << file.gcount() << "+ bytes, "
                              << std::string(head.begin() + 16, head.end()) << '\n';
                }
            // Read after close(), so that faults and calls made while closing are included.
            out.faultsFired = plat::fault::failures();
            out.cxxFailedIn = plat::fault::CxxAllocFailedIn();
            out.cxxFailedKinds = plat::fault::CxxAllocFailedKinds();
            for (int k = 0; k < static_cast<int>(Kind::Count); ++k) {
                out.calls[k][0] = plat::fault::calls(static_cast<Kind>(k), Side::Spooler);
                out.calls[k][1] = plat::fault::calls(static_cast<Kind>(k), Side::Output);
            }
        }
        // Read once the WholeJob is destroyed but while the ledger still exists: whatever is
        // counted here was held beyond the job's life.
        out.blocks = ledger.blocks();
        out.locks = ledger.locks();
        out.files = ledger.files();
        out.modules = kvtest::ModuleCount::open();
    }
    // By now the guards and temp directories of the run are gone as well, so their own descriptors
    // do not count. The result can be negative; Violations objects only to a positive one.
    out.descriptors = OpenDescriptors() - descriptors;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return out;
}

namespace {

// Only 0 is a failure; any other hook result counts as success.
bool AnyFailed(const std::vector<int> &hooks) {
    for (int result : hooks)
        if (result == 0)
            return true;
    return false;
}

} // namespace

// The tests go from the strongest sign to the weakest, and the first that holds names the class: a
// reported failure is never called silent, and a refusing hook counts even when the printed bytes
// are equal. The texts returned are matched by the outcome column of AllowedOutcomes, so a change
// here must be made there too.
std::string Classify(const Outcome &clean, const Outcome &faulted) {
    // Comes first because a fault that never fired cannot be the cause of any difference.
    if (faulted.faultsFired == 0)
        return "not reached";
    if (!faulted.started)
        return faulted.reports.empty() ? "no job" : "no job, reported";
    // reports other than the clean run's
    std::string reports;
    // Once the two lists differ, all codes of the faulted run are named, each once: with a clean
    // run of 503, the reports 503, 505, 505 give "503,505". A faulted run without reports leaves
    // the text empty and goes on to the tests below.
    if (faulted.reports != clean.reports)
        for (const std::string &code : faulted.reports)
            if (reports.find(code) == std::string::npos)
                reports += (reports.empty() ? "" : ",") + code;
    // Some jobs may have a hook that returns 0 in the clean run too; the same results as there are
    // not blamed on the fault.
    const bool hookFailed = AnyFailed(faulted.hooks) && faulted.hooks != clean.hooks;
    if (!reports.empty())
        return "reported " + reports + (hookFailed ? ", refused" : "");
    if (hookFailed)
        return "refused silently";
    if (faulted.output == clean.output)
        return "absorbed";
    // The bytes differ though no hook refused and no new report was made; the job's failed flag
    // alone separates a stop from an unnoticed change.
    return faulted.jobFailed ? "stopped silently" : "changed silently";
}

namespace {

// A page frame is blank when its third character is a small letter: "P:a" is blank, "P:A" is not.
bool IsBlankPageFrame(const std::string &frame) {
    return frame == "B" || frame == "B^" ||
           (frame.size() >= 3 && frame[0] == 'P' && frame[2] >= 'a' && frame[2] <= 'z');
}

// The clean frames in order, with only blank pages between them.
bool CleanWithBlanks(const jobtest::Lines &clean, const jobtest::Lines &faulted) {
    // Counts the clean frames matched so far. For clean P:A, P:B and faulted P:A, P:b, P:B it goes
    // 1, stays at 1 for the blank page, then 2, which is all of them. A lost or reordered frame
    // either meets a non-blank mismatch or leaves the count short.
    size_t at = 0;
    for (const std::string &frame : faulted) {
        if (at < clean.size() && frame == clean[at])
            ++at;
        else if (!IsBlankPageFrame(frame))
            return false;
    }
    return at == clean.size();
}

} // namespace

// Compares whole words, so "File" in a list does not cover FileRead. The star counts only when it
// is the entire list, and an empty list names no kind.
bool NamesKind(const char *kinds, Kind kind) {
    if (std::string(kinds) == "*")
        return true;
    std::istringstream names(kinds);
    for (std::string name; names >> name;)
        if (name == plat::fault::kindName(kind))
            return true;
    return false;
}

std::string WhatChanged(const Outcome &clean, const Outcome &faulted) {
    if (faulted.output == clean.output)
        return "nothing";
    const jobtest::Lines &a = clean.frames, &b = faulted.frames;
    // Compares over the shorter of the two lists, so either run may have got further: 3 clean and
    // 2 faulted frames need the first 2 equal. This stands before the "text only" test, so an
    // aborted job with equal frames and other bytes lands here.
    if (faulted.aborted &&
        std::equal(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()))
        return "where the abort stopped";
    if (faulted.frames == clean.frames)
        return "text only";
    // Tried after the equal-frames test, so at least one extra blank page is certain here.
    if (CleanWithBlanks(clean.frames, faulted.frames))
        return "blank pages printed";
    return "pages";
}

const std::vector<AllowedOutcome> &AllowedOutcomes() {
    using S = Side;
    // FindAllowed returns the first entry that fits, so narrow entries stand before wide ones that
    // would also fit: "Process" before the general "reported", and "no job, reported" before "no
    // job", which is a prefix of it. The vector is static because callers keep pointers into it
    // and compute an entry's index from them.
    static const std::vector<AllowedOutcome> rules = {
        {"*", "*", S::Any, "absorbed", "nothing",
         "the printer bytes are the clean run's: a fallback or a retry took the failure"},
        {"*", "*", S::Any, "not reached", "*",
         "the output thread's poll count varies with timing: the call was not made, and the "
         "run differs from the clean one only as two clean runs may"},
        {"Process", "fail run", S::Any, "reported", "*",
         "a report whose message program cannot be started is lost, the others are made: a "
         "report has no result to act on"},
        {"*", "*", S::Any, "reported", "*",
         "the job reports the failure (503, 504, 505 or 508) through the message program"},
        {"*", "*", S::Any, "no job, reported", "*",
         "DrvSplStartDoc refused the job and reported why"},
        {"Alloc Lock", "fail run", S::Spooler, "no job", "*",
         "DrvSplStartDoc cannot make the job context or its locks: it returns no job, which "
         "the spooler sees"},
        {"SystemDir TempPath", "fail run", S::Spooler, "no job", "*",
         "no place can hold the job's temp files: DrvSplStartDoc shows the message box and "
         "returns no job"},
        {"Alloc TextConvert SpoolerJob SpoolerPrinter ComputerName UserName LocalTime Version",
         "fail run", S::Spooler, "changed silently", "text only",
         "job information that cannot be gathered stays empty or takes its fallback in the "
         "job header"},
        {"FileSize MapCreate MapView FileCreate FileRead FileSeek", "fail run short", S::Spooler,
         "changed silently", "blank pages printed",
         "a blank-page test that cannot look at a page turns nothing off: a blank page is "
         "printed, none is lost"},
        {"FileWrite", "fail run short", S::Spooler, "refused silently", "*",
         "a page's data that cannot be written (or only in part) is refused to the spooler by "
         "the hook's result"},
        {"TempName", "fail run", S::Spooler, "refused silently", "*",
         "a temp name that cannot be made for a settings file is refused without a report, by "
         "the hook's result (a page's fails the job with 504 once the job has listed a page, or "
         "is reported 505 by the page end before that)"},
        {"SpoolerWrite", "fail run", S::Output, "stopped silently", "*",
         "the printer refused bytes: the spooler's own WritePrinter failed, and the job control "
         "module's refusal (its result 2) ends the job without a report"},
        {"*", "*", S::Any, "stopped silently", "where the abort stopped",
         "the job is aborted: how far its output got depends on where the abort found the "
         "output thread, which the fault's delay moves"},
        {"Ini", "run", S::Any, "stopped silently", "*",
         "the message program's path is read from the driver ini: with every read of it "
         "failing, no report can be started, and the job fails without one"},
        {"CxxAlloc", "fail run", S::Any, "stopped silently", "*",
         "an allocation failed in an operation without a failure value of its own (on Windows "
         "the case-blind comparison of file names, which then finds the names different): a "
         "driver path is refused with the message box and the job fails"},
        {"DriverDir", "fail run", S::Any, "stopped silently", "*",
         "a module path the driver directory cannot vouch for is refused with the message box, "
         "and the job fails"},
    };
    return rules;
}

// For 4 calls this gives failures of calls 1 to 4, the same four shortened if the kind has a short
// form, and one run over calls 1 to 3. A sample keeps calls 1 and 4 and still gets the run. No
// calls give no rules.
std::vector<plat::fault::Rule> RulesFor(Kind kind, Side side, uint32_t count, bool sample) {
    std::vector<plat::fault::Rule> rules;
    const uint32_t error = ErrorFor(kind);
    // One condition for both ends, so that a count of 1 gives a single rule and not two equal
    // ones.
    auto taken = [&](uint32_t n) { return !sample || n == 1 || n == count; };
    for (uint32_t n = 1; n <= count; ++n)
        if (taken(n))
            rules.push_back({kind, side, n, error});
    if (plat::fault::HasShortForm(kind))
        for (uint32_t n = 1; n <= count; ++n)
            if (taken(n))
                rules.push_back({kind, side, n, error, plat::fault::Mode::Short});
    // The run needs a call after it that can succeed, hence at least 2 calls. With exactly 2 it is
    // one call long, and ModeName calls it "fail".
    if (count >= 2)
        rules.push_back({kind, side, 1, error, plat::fault::Mode::Fail, count - 1});
    return rules;
}

// These words are compared with the modes column of AllowedOutcomes, so both must be changed
// together. Short is tested first and wins over a run length.
const char *ModeName(const plat::fault::Rule &rule) {
    if (rule.mode == plat::fault::Mode::Short)
        return "short";
    return rule.run > 1 ? "run" : "fail";
}

namespace {

// The fault's kind, and its mode unless it fails one call: "FileWrite short".
std::string KindAndMode(const plat::fault::Rule &rule) {
    std::string text = plat::fault::kindName(rule.kind);
    if (std::strcmp(ModeName(rule), "fail") != 0)
        text += std::string(" ") + ModeName(rule);
    return text;
}

} // namespace

std::string Describe(const plat::fault::Rule &rule) {
    std::string text = KindAndMode(rule);
    text += rule.side == Side::Output ? " output #" : " spooler #";
    text += std::to_string(rule.nth);
    // The last call is included: nth 3 with a run of 2 prints "#3..4".
    if (rule.run > 1)
        text += ".." + std::to_string(rule.nth + rule.run - 1);
    return text;
}

const AllowedOutcome *FindAllowed(const plat::fault::Rule &fault, const std::string &outcome,
                                  const std::string &changed, uint64_t failedKinds) {
    // a failed C++ allocation fails the operation it was made in
    if (fault.kind == Kind::CxxAlloc && failedKinds != 0) {
        // Each kind whose bit is set is tried in the fault's place, with side and mode kept, and
        // the first entry that allows the outcome is returned. The inner call passes no kinds, so
        // it goes straight to the table and recurses no further.
        for (int k = 0; k < static_cast<int>(Kind::Count); ++k) {
            if (!(failedKinds >> k & 1))
                continue;
            plat::fault::Rule as = fault;
            as.kind = static_cast<Kind>(k);
            if (const AllowedOutcome *allowed = FindAllowed(as, outcome, changed))
                return allowed;
        }
        // The table's own CxxAlloc entry is not tried as a fallback: it applies when the mask is 0
        // or has the CxxAlloc bit itself.
        return nullptr;
    }
    const Kind kind = fault.kind;
    const Side side = fault.side;
    for (const AllowedOutcome &rule : AllowedOutcomes()) {
        if (!NamesKind(rule.kinds, kind) || (rule.side != Side::Any && rule.side != side))
            continue;
        if (std::string(rule.modes) != "*") {
            std::istringstream modes(rule.modes);
            bool named = false;
            for (std::string mode; modes >> mode;)
                named |= mode == ModeName(fault);
            if (!named)
                continue;
        }
        // A prefix comparison: "reported" also accepts "reported 505, refused". The changed text
        // below must be equal in full or be the star.
        if (outcome.compare(0, std::strlen(rule.outcome), rule.outcome) != 0)
            continue;
        if (std::string(rule.changed) == "*" || changed == rule.changed)
            return &rule;
    }
    return nullptr;
}

// With 3 calls during start and 10 before close, calls 1 to 3 are Start, 4 to 10 Job, and 11
// onwards Close. The counts are spooler-side ones, so the answer has no meaning for an output-side
// call.
Phase PhaseOf(const Outcome &clean, Kind kind, uint32_t n) {
    const int k = static_cast<int>(kind);
    if (n <= clean.startCalls[k])
        return Phase::Start;
    return n <= clean.beforeClose[k] ? Phase::Job : Phase::Close;
}

namespace {

// Files a fault may leave behind: the one whose deletion failed, and, when
// the listing of an index cannot be read at close, the files it lists (505
// reported, or silence when its size cannot be taken); the next day's
// stale-file clean-up takes those.
// Whether the fault failed calls of the kind: its own, or for a failed C++
// allocation the operations it was made in.
bool FaultedAs(const Outcome &o, const plat::fault::Rule &rule, Kind kind) {
    // Uses the mask and not cxxFailedIn, because a run of failed allocations can hit operations of
    // several kinds.
    if (rule.kind == Kind::CxxAlloc)
        return (o.cxxFailedKinds >> static_cast<int>(kind) & 1) != 0;
    return rule.kind == kind;
}

size_t FilesAllowed(const Outcome &o, const plat::fault::Rule *rule, Phase phase) {
    if (!rule || o.faultsFired == 0)
        return 0;
    // Each failed deletion can leave one file, so the number of faults fired is the limit.
    if (FaultedAs(o, *rule, Kind::FileDelete))
        return o.faultsFired;
    // These are the calls that reading an index listing can need; when one fails on the spooler
    // side at close, any number of files may stay, so the limit becomes the number left.
    const bool listing = FaultedAs(o, *rule, Kind::FileSize) ||
                         FaultedAs(o, *rule, Kind::MapCreate) ||
                         FaultedAs(o, *rule, Kind::MapView) || FaultedAs(o, *rule, Kind::FileRead);
    // a failed C++ allocation's count depends on the state (a registry node
    // made or found): its phase is not known
    if (listing && rule->side == Side::Spooler &&
        (phase == Phase::Close || rule->kind == Kind::CxxAlloc))
        return o.leftFiles.size();
    return 0;
}

} // namespace

std::vector<std::string> Violations(const Outcome &o, const plat::fault::Rule *rule, Phase phase,
                                    Phase firstPhase) {
    // Collects every complaint instead of stopping at the first, so one run shows all its losses.
    // Without a rule, as for a clean run, no left file is allowed.
    std::vector<std::string> found;
    std::vector<std::string> left;
    // A seeded stale file is excused only if a fault fired and its first or last failure fell in
    // the start phase. A run of failures from Start through Close is therefore excused too.
    for (const std::string &name : o.leftFiles)
        if (!IsSeededStaleFile(name) || (phase != Phase::Start && firstPhase != Phase::Start) ||
            !rule || o.faultsFired == 0)
            left.push_back(name);
    // Only the number is checked. When it is over the limit all names are listed, since nothing
    // tells which of them the fault accounts for.
    if (left.size() > FilesAllowed(o, rule, phase))
        for (const std::string &name : left)
            found.push_back("left file " + name);
    if (o.blocks != 0)
        found.push_back(std::to_string(o.blocks) + " heap blocks not freed");
    if (o.locks != 0)
        found.push_back(std::to_string(o.locks) + " locks not deleted");
    if (o.files != 0)
        found.push_back(std::to_string(o.files) + " files not closed");
    if (o.modules != 0)
        found.push_back(std::to_string(o.modules) + " modules not unloaded");
    if (o.descriptors > 0)
        found.push_back(std::to_string(o.descriptors) + " descriptors more");
    for (const std::string &code : o.reports)
        if (code != "503" && code != "504" && code != "505" && code != "508")
            found.push_back("report " + code);
    if (o.stalled)
        found.push_back("the paced output thread never caught up with the spooler side");
    // Wall time of the whole run, preparing and tearing down included; it turns a very slow run
    // into a failure with a message.
    if (o.seconds > 20)
        found.push_back("took " + std::to_string(o.seconds) + " s");
    return found;
}

void OutcomeTable::add(const plat::fault::Rule &rule, const std::string &outcome) {
    std::string row = KindAndMode(rule);
    row += rule.side == Side::Output ? " (output)" : " (spooler)";
    // Missing entries start at 0. The column sums and the total are kept alongside, so render()
    // can print the header and the last line without adding up the rows.
    ++rows_[row][outcome];
    ++columns_[outcome];
    ++total_;
}

std::string OutcomeTable::render() const {
    std::ostringstream out;
    const int first = 24;
    // Pads to the width but puts at least one blank, so a long row name such as "FileWrite short
    // (spooler)", 25 characters against 24, shifts its line by two and does not run into the next
    // cell.
    auto cell = [&](const std::string &text, size_t width) {
        out << text << std::string(width > text.size() ? width - text.size() : 1, ' ');
    };
    cell("faults injected", first);
    for (const auto &[name, count] : columns_)
        cell(name, name.size() + 2);
    out << "total\n";
    for (const auto &[row, counts] : rows_) {
        cell(row, first);
        uint32_t sum = 0;
        // Goes over all columns and not over the row's own entries, so that the cells line up with
        // the header; an outcome this row never had prints as a dot.
        for (const auto &[name, count] : columns_) {
            auto it = counts.find(name);
            const uint32_t n = it == counts.end() ? 0 : it->second;
            sum += n;
            cell(n ? std::to_string(n) : ".", name.size() + 2);
        }
        out << sum << '\n';
    }
    cell("all", first);
    for (const auto &[name, count] : columns_)
        cell(std::to_string(count), name.size() + 2);
    out << total_ << '\n';
    return out.str();
}

} // namespace sweep
