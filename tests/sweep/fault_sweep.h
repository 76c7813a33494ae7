// The fault sweep: each job of the matrix is run once with the fault seam
// counting its platform calls per kind and side, then once for every one of
// those calls with that call failed. Every run must end without a crash or
// hang, with report codes the library knows, and, after DrvSplClose, with
// nothing of the job left: no file in the temp directory, no heap block,
// lock, open file, loaded module or descriptor.
#pragma once

#include "fault.h"
#include "sweep_jobs.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sweep {

// What one run of a job ended with.
struct Outcome {
    bool started = false;
    bool aborted = false; // a job that aborts itself
    std::vector<int> hooks;
    jobtest::Lines reports;
    std::string output;
    // the reference module's frames of it (the pages and settings printed)
    jobtest::Lines frames;
    bool jobFailed = false;
    std::vector<std::string> leftFiles;
    int32_t blocks = 0, locks = 0, files = 0, modules = 0, descriptors = 0;
    uint32_t faultsFired = 0;
    bool stalled = false; // a paced job's output thread never caught up

    // the kind of the operation a CxxAlloc fault failed (Count: none)
    plat::fault::Kind cxxFailedIn = plat::fault::Kind::Count;
    uint64_t cxxFailedKinds = 0; // every kind one failed in, a bit each
    double seconds = 0;
    // calls per kind on the spooler side and on the output side
    uint32_t calls[static_cast<int>(plat::fault::Kind::Count)][2] = {};
    // spooler-side calls per kind made by DrvSplStartDoc, and up to DrvSplClose
    uint32_t startCalls[static_cast<int>(plat::fault::Kind::Count)] = {};
    uint32_t beforeClose[static_cast<int>(plat::fault::Kind::Count)] = {};
};

// The step of a clean job in which the nth spooler-side call of a kind falls.
enum class Phase { Start, Job, Close };
Phase PhaseOf(const Outcome &clean, plat::fault::Kind kind, uint32_t n);

// Runs the job; with a rule, that call fails.
Outcome RunJob(const JobKind &job, const plat::fault::Rule *rule);

// The class of a faulted run against the clean one: "absorbed",
// "reported 505", "refused silently", ...
std::string Classify(const Outcome &clean, const Outcome &faulted);

// What a faulted run printed against the clean run: "nothing" (the same
// bytes), "text only" (the same frames: header or footer text), "blank pages
// printed" (the clean frames and blank pages between them), "where the
// abort stopped" (an aborted job's frames, one run's a beginning of the
// other's), "pages".
std::string WhatChanged(const Outcome &clean, const Outcome &faulted);

// One allowed outcome of a fault: the kinds it covers ("*": every kind, else
// names separated by blanks), the modes of the fault, the side (Any: both), the class of Classify
// (a prefix: "reported" covers every "reported ..."), what changed ("*":
// anything) and why the outcome is allowed. A faulted run that no rule
// allows fails the sweep.
struct AllowedOutcome {
    const char *kinds;
    const char *modes; // "*", or names of ModeName separated by blanks
    plat::fault::Side side;
    const char *outcome;
    const char *changed;
    const char *why;
};
const std::vector<AllowedOutcome> &AllowedOutcomes();

// Whether a list of kind names ("*": every kind) names the kind.
bool NamesKind(const char *kinds, plat::fault::Kind kind);

// The rule that allows an outcome, or null.
// A CxxAlloc fault is judged as a failure of the operations it failed in
// (failedKinds, a bit per kind): one of them must allow the outcome.
const AllowedOutcome *FindAllowed(const plat::fault::Rule &rule, const std::string &outcome,
                                  const std::string &changed, uint64_t failedKinds = 0);

// What is wrong with a faulted run; empty when nothing is.
// The rule and the phase it hit tell which losses the library is allowed.
// A run of failures passes the phases of its first and its last failure.
std::vector<std::string> Violations(const Outcome &faulted, const plat::fault::Rule *rule = nullptr,
                                    Phase phase = Phase::Job, Phase firstPhase = Phase::Job);

// The error a failed call of a kind leaves.
uint32_t ErrorFor(plat::fault::Kind kind);

// The rules the sweep runs for the count calls of a kind on a side: each
// call failed, each call shortened where the kind has a short form, and
// every call but the last failed in a run (the last one then succeeds).
// A sample takes the first and the last call of each.
std::vector<plat::fault::Rule> RulesFor(plat::fault::Kind kind, plat::fault::Side side,
                                        uint32_t count, bool sample);
// "fail", "short" or "run".
const char *ModeName(const plat::fault::Rule &rule);
// "FileRead short spooler #3", "Alloc run output #1..4".
std::string Describe(const plat::fault::Rule &rule);

// Faults injected, per kind, mode and side (rows) and outcome (columns).
class OutcomeTable {
public:
    void add(const plat::fault::Rule &rule, const std::string &outcome);
    std::string render() const;
    uint32_t total() const { return total_; }

private:
    std::map<std::string, std::map<std::string, uint32_t>> rows_;
    std::map<std::string, uint32_t> columns_;
    uint32_t total_ = 0;
};

// Open descriptors of the process (0 where they cannot be counted).
int OpenDescriptors();

} // namespace sweep
