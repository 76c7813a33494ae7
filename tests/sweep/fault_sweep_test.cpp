// Every platform call of every job of the matrix, failed one at a time.
// Natively the whole sweep runs on the fast clock; under a sanitizer
// (KVSPOOL_SANITIZER_RUN) and in the Windows build a fixed sample runs: the
// first and the last call of each kind on each side.
#include "barrier.h"
#include "fault_sweep.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

using plat::fault::Kind;
using plat::fault::Side;

bool SampleOnly() {
#ifdef _WIN32
    return true;
#else
    const char *sample = std::getenv("KVSPOOL_SANITIZER_RUN");
    return sample != nullptr && *sample != '\0' && *sample != '0';
#endif
}

// Where the printer bytes of a run part from the clean run's.
void PrintDifference(const std::string &faulted, const std::string &clean) {
    size_t at = 0;
    while (at < faulted.size() && at < clean.size() && faulted[at] == clean[at])
        ++at;
    if (at == faulted.size() && at == clean.size())
        return;
    auto near = [at](const std::string &bytes) {
        std::string text = at < bytes.size() ? bytes.substr(at < 40 ? 0 : at - 40, 100) : "";
        std::string hex;
        for (unsigned char c : text.substr(0, 48)) {
            const char digits[] = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return hex;
    };
    std::cout << "  differs at byte " << at << "\n    faulted: " << near(faulted)
              << "\n    clean:   " << near(clean) << '\n';
}

// The kinds of the operations a failed C++ allocation failed, for a message.
std::string FailedKinds(uint64_t kinds) {
    std::string text;
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k)
        if (kinds >> k & 1)
            text += std::string(text.empty() ? " (allocations failed in " : ", ") +
                    plat::fault::kindName(static_cast<Kind>(k));
    return text.empty() ? text : text + ")";
}

// One test case per job, so that the jobs run side by side and a failure
// names its job.
class FaultSweep : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultSweep, EveryCallFailedOnce) {
    const bool sample = SampleOnly();
    sweep::OutcomeTable table;
    // The runs that changed the printer bytes with nothing reported and every
    // hook succeeding, by fault and by what changed: the pages, or only the
    // text around them (the job header and footer).
    sweep::OutcomeTable silent;
    std::vector<std::string> violations;
    std::map<std::string, std::vector<std::string>> outcomesSeen; // outcome -> examples
    std::map<size_t, uint32_t> rulesUsed; // allowed outcome -> faulted runs it allowed
    {
        const sweep::JobKind &job = sweep::Jobs()[GetParam()];
        const sweep::Outcome clean = sweep::RunJob(job, nullptr);
        ASSERT_TRUE(clean.started) << job.name;
        EXPECT_EQ(clean.reports, job.reports) << job.name;
        for (const std::string &v : sweep::Violations(clean))
            violations.push_back(std::string(job.name) + " (clean): " + v);
        for (int k = 0; k < static_cast<int>(Kind::Count); ++k) {
            for (Side side : {Side::Spooler, Side::Output}) {
                const uint32_t count = clean.calls[k][side == Side::Output ? 1 : 0];
                const Kind kind = static_cast<Kind>(k);
                if (!sweep::NamesKind(job.swept, kind))
                    continue;
                for (const plat::fault::Rule &rule : sweep::RulesFor(kind, side, count, sample)) {
                    const uint32_t n = rule.nth;
                    const sweep::Outcome faulted = sweep::RunJob(job, &rule);
                    const std::string outcome = sweep::Classify(clean, faulted);
                    const std::string where = std::string(job.name) + ": " + sweep::Describe(rule);
                    table.add(rule, outcome);
                    const std::string changed = sweep::WhatChanged(clean, faulted);
                    const sweep::AllowedOutcome *allowed =
                        sweep::FindAllowed(rule, outcome, changed, faulted.cxxFailedKinds);
                    if (allowed)
                        ++rulesUsed[allowed - sweep::AllowedOutcomes().data()];
                    else
                        violations.push_back(where + ": outcome \"" + outcome + "\", " + changed +
                                             " changed, allowed by no rule" +
                                             FailedKinds(faulted.cxxFailedKinds));
                    if (outcome == "changed silently" && std::getenv("KVSPOOL_SWEEP_SILENT")) {
                        std::cout << "changed silently: " << where << '\n';
                        PrintDifference(faulted.output, clean.output);
                    }
                    if (outcome == "changed silently")
                        silent.add(rule, changed);
                    auto &examples = outcomesSeen[outcome];
                    if (examples.size() < 3)
                        examples.push_back(where);
                    // a run of failures is allowed what its last failure is
                    const sweep::Phase phase = side == Side::Spooler
                                                   ? sweep::PhaseOf(clean, kind, n + rule.run - 1)
                                                   : sweep::Phase::Job;
                    const sweep::Phase first =
                        side == Side::Spooler ? sweep::PhaseOf(clean, kind, n) : sweep::Phase::Job;
                    for (const std::string &v : sweep::Violations(faulted, &rule, phase, first))
                        violations.push_back(where + ": " + v);
                }
            }
        }
    }
    std::cout << (sample ? "fault sweep (sample) of " : "fault sweep of ")
              << sweep::Jobs()[GetParam()].name << '\n'
              << table.render();
    if (silent.total() != 0)
        std::cout << "changed silently, by what changed\n" << silent.render();
    for (const auto &[outcome, examples] : outcomesSeen) {
        std::cout << "  " << outcome << ":";
        for (const std::string &e : examples)
            std::cout << " [" << e << "]";
        std::cout << '\n';
    }
    std::cout << "allowed outcomes used\n";
    for (const auto &[rule, count] : rulesUsed) {
        const sweep::AllowedOutcome &a = sweep::AllowedOutcomes()[rule];
        std::cout << "  " << count << "  " << a.kinds << " [" << a.modes << "] ("
                  << (a.side == Side::Any      ? "any side"
                      : a.side == Side::Output ? "output"
                                               : "spooler")
                  << "), " << a.outcome << ", " << a.changed << " changed: " << a.why << '\n';
    }
    for (size_t i = 0; i < violations.size() && i < 60; ++i)
        ADD_FAILURE() << violations[i];
    EXPECT_EQ(violations.size(), 0u);
}

// The job's name as a test name: letters and digits, the rest as '_'.
std::string JobTestName(const ::testing::TestParamInfo<size_t> &info) {
    std::string name = sweep::Jobs()[info.param].name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Jobs, FaultSweep, ::testing::Range<size_t>(0, sweep::Jobs().size()),
                         JobTestName);

} // namespace

namespace {

// One fault in detail, for looking into a line of the sweep:
//   KVSPOOL_SWEEP_ONE="booklet/MapView/spooler/4" kvspool_sweep_tests --gtest_filter='*One*'
// (a fifth part "short" or "runK" picks the short form or a run of K failures)
TEST(FaultSweepOne, OneFaultInDetail) {
    const char *one = std::getenv("KVSPOOL_SWEEP_ONE");
    if (one == nullptr)
        GTEST_SKIP() << "KVSPOOL_SWEEP_ONE names no fault";
    std::string spec = one;
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        const size_t slash = spec.find('/', at);
        parts.push_back(spec.substr(at, slash - at));
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    ASSERT_TRUE(parts.size() == 4 || parts.size() == 5) << "job/kind/side/n[/short|/runK]";
    const sweep::JobKind *job = nullptr;
    for (const sweep::JobKind &j : sweep::Jobs())
        if (parts[0] == j.name)
            job = &j;
    ASSERT_NE(job, nullptr) << parts[0];
    int kind = 0;
    while (kind < static_cast<int>(Kind::Count) &&
           parts[1] != plat::fault::kindName(static_cast<Kind>(kind)))
        ++kind;
    ASSERT_LT(kind, static_cast<int>(Kind::Count)) << parts[1];
    const Side side = parts[2] == "output" ? Side::Output : Side::Spooler;
    plat::fault::Rule rule{static_cast<Kind>(kind), side,
                           static_cast<uint32_t>(std::stoul(parts[3])),
                           sweep::ErrorFor(static_cast<Kind>(kind))};
    if (parts.size() == 5 && parts[4] == "short")
        rule.mode = plat::fault::Mode::Short;
    else if (parts.size() == 5 && parts[4].rfind("run", 0) == 0)
        rule.run = static_cast<uint32_t>(std::stoul(parts[4].substr(3)));
    const sweep::Outcome clean = sweep::RunJob(*job, nullptr);
    const sweep::Outcome o = sweep::RunJob(*job, &rule);
    const char *phases[] = {"start", "job", "close"};
    const sweep::Phase phase = sweep::PhaseOf(clean, rule.kind, rule.nth);
    std::cout << "phase: " << (side == Side::Spooler ? phases[static_cast<int>(phase)] : "output")
              << "\noutcome: " << sweep::Classify(clean, o) << "\nhooks:";
    for (int r : o.hooks)
        std::cout << ' ' << r;
    std::cout << "\nreports:";
    for (const std::string &r : o.reports)
        std::cout << ' ' << r;
    std::cout << "\njob failed: " << o.jobFailed << "\nframes:";
    if (o.cxxFailedIn != Kind::Count)
        std::cout << "(allocation failed in " << plat::fault::kindName(o.cxxFailedIn) << ") ";
    for (const std::string &f : o.frames)
        std::cout << ' ' << f;
    std::cout << "\nclean frames:";
    for (const std::string &f : clean.frames)
        std::cout << ' ' << f;
    std::cout << "\n";
    PrintDifference(o.output, clean.output);
    for (const std::string &v : sweep::Violations(o, &rule, phase))
        std::cout << "violation: " << v << '\n';
}

} // namespace

namespace {

// Kinds of the platform table the output thread's code calls; the spooler
// side calls every kind.
constexpr const char *kOutputKinds =
    "Alloc CxxAlloc FileCreate FileRead FileWrite FileSeek FileSize FileDelete "
    "MapCreate ModuleProc Event "
    "MapView DriverDir Ini ModuleLoad Resource SpoolerWrite "
    "Process";

// Whether the seam's operator new is the program's: a sanitizer's runtime
// brings its own, which the link takes first.
bool SeamCountsAllocations() {
    plat::fault::Scope seam;
    {
        plat::OperationScope inside;
        delete new int(1);
    }
    return plat::fault::calls(Kind::CxxAlloc) != 0;
}

// Kinds a sweep job cannot reach on this platform, and why.
const char *Unreachable(Kind kind, Side side) {
    if (kind == Kind::MessageBox)
        return "its failure has no result";
    if (kind == Kind::CxxAlloc && !SeamCountsAllocations())
        return "the allocator of this build is not the seam's (a sanitizer's)";
#ifdef _WIN32
    if (kind == Kind::SystemDir && side == Side::Spooler)
        return "the Windows directory is the machine's own, no job's temp directory";
#endif
    (void)side;
    return nullptr;
}

// The calls of each kind the clean runs of the sweep's jobs make, per side:
// each of them is failed by the sweep, so a kind at zero is a failure path
// no job reaches.
TEST(FaultSweepKinds, EveryKindIsReachedOnEverySideThatUsesIt) {
    const int kinds = static_cast<int>(Kind::Count);
    std::vector<uint32_t> calls[2] = {std::vector<uint32_t>(kinds), std::vector<uint32_t>(kinds)};
    std::vector<uint32_t> jobs[2] = {std::vector<uint32_t>(kinds), std::vector<uint32_t>(kinds)};
    for (const sweep::JobKind &job : sweep::Jobs()) {
        const sweep::Outcome clean = sweep::RunJob(job, nullptr);
        for (int k = 0; k < kinds; ++k) {
            if (!sweep::NamesKind(job.swept, static_cast<Kind>(k)))
                continue;
            for (int s = 0; s < 2; ++s) {
                calls[s][k] += clean.calls[k][s];
                jobs[s][k] += clean.calls[k][s] ? 1 : 0;
            }
        }
    }
    std::cout << "kinds reached (calls failed by the sweep, in how many jobs)\n"
              << "kind            spooler      output\n";
    for (int k = 0; k < kinds; ++k) {
        const Kind kind = static_cast<Kind>(k);
        auto cell = [&](int s) {
            std::string text =
                std::to_string(calls[s][k]) + " (" + std::to_string(jobs[s][k]) + ")";
            return text + std::string(text.size() < 13 ? 13 - text.size() : 1, ' ');
        };
        std::string name = plat::fault::kindName(kind);
        name += std::string(name.size() < 16 ? 16 - name.size() : 1, ' ');
        const bool output = sweep::NamesKind(kOutputKinds, kind);
        std::cout << name << cell(0) << (output || calls[1][k] ? cell(1) : std::string("-"))
                  << '\n';
        EXPECT_TRUE(output || calls[1][k] == 0)
            << plat::fault::kindName(kind) << " is called on the output side: list it";
        for (Side side : {Side::Spooler, Side::Output}) {
            const int s = side == Side::Output ? 1 : 0;
            if ((side == Side::Output && !output) || calls[s][k] != 0)
                continue;
            if (const char *why = Unreachable(kind, side))
                std::cout << "  (" << plat::fault::kindName(kind) << " not reached: " << why
                          << ")\n";
            else
                ADD_FAILURE() << plat::fault::kindName(kind)
                              << (side == Side::Output ? " (output)" : " (spooler)")
                              << ": no job of the sweep reaches it";
        }
    }
}

} // namespace

namespace {

const sweep::JobKind &PacedJob() {
    for (const sweep::JobKind &job : sweep::Jobs())
        if (job.paced)
            return job;
    throw std::runtime_error("no paced sweep job");
}

// The paced job's thread waits on its event at the same two points in every
// clean run, so that the sweep fails each of those waits; a failed wait
// falls back to the poll's sleep and the job prints the same bytes, with
// nothing reported.
TEST(FaultSweepPace, ThePacedThreadWaitsTwiceAndAFailedWaitPrintsTheSame) {
    const sweep::JobKind &job = PacedJob();
    const int event = static_cast<int>(Kind::Event);
    const sweep::Outcome clean = sweep::RunJob(job, nullptr);
    EXPECT_EQ(clean.calls[event][1], 2u);
    EXPECT_EQ(clean.frames, (jobtest::Lines{"O:S1", "P:A", "P:B", "P:C", "E"}));
    EXPECT_EQ(sweep::Violations(clean), std::vector<std::string>{});
    for (uint32_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE("wait #" + std::to_string(n) + " failed");
        const plat::fault::Rule rule{Kind::Event, Side::Output, n, sweep::ErrorFor(Kind::Event)};
        const sweep::Outcome faulted = sweep::RunJob(job, &rule);
        EXPECT_EQ(faulted.faultsFired, 1u);
        EXPECT_EQ(sweep::Classify(clean, faulted), "absorbed");
        EXPECT_EQ(faulted.reports, jobtest::Lines{});
        EXPECT_EQ(sweep::Violations(faulted, &rule), std::vector<std::string>{});
    }
}

} // namespace
