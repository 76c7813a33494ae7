// Failures that once ended as success: each now reports and fails the job.
#include "fault_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using plat::fault::Kind;
using plat::fault::Side;

const sweep::JobKind &Job(const std::string &name) {
    for (const sweep::JobKind &job : sweep::Jobs())
        if (name == job.name)
            return job;
    throw std::runtime_error("no sweep job " + name);
}

bool Reported(const sweep::Outcome &o, const std::string &code) {
    return std::find(o.reports.begin(), o.reports.end(), code) != o.reports.end();
}

// Every index mapping of the spooler side of a job failed in turn: the pages
// come out as in the clean run, or the job reports 505 and fails, having
// printed a beginning of the clean run's frames and no page of its own
// making. Returns the runs that reported.
uint32_t MappingsFailedInTurn(const std::string &name) {
    const sweep::JobKind &job = Job(name);
    const sweep::Outcome clean = sweep::RunJob(job, nullptr);
    uint32_t decided = 0;
    for (Kind kind : {Kind::FileSize, Kind::MapCreate, Kind::MapView}) {
        const uint32_t count = clean.calls[static_cast<int>(kind)][0];
        for (uint32_t n = 1; n <= count; ++n) {
            const plat::fault::Rule rule{kind, Side::Spooler, n, sweep::ErrorFor(kind)};
            const sweep::Outcome o = sweep::RunJob(job, &rule);
            const std::string where =
                name + ": " + plat::fault::kindName(kind) + " #" + std::to_string(n);
            if (o.frames == clean.frames)
                continue;
            ++decided;
            EXPECT_TRUE(Reported(o, "505")) << where;
            EXPECT_TRUE(o.jobFailed) << where;
            for (const std::string &frame : o.frames)
                EXPECT_TRUE(frame[0] != 'P' || std::find(clean.frames.begin(), clean.frames.end(),
                                                         frame) != clean.frames.end())
                    << where << ": " << frame;
        }
    }
    return decided;
}

// A sheet in written order would print its back side first.
TEST(DecidedOutcomes, AFailedHalvesExchangeNeverReordersSilently) {
    EXPECT_GT(MappingsFailedInTurn("2-up duplex"), 0u) << "no failure reached the exchange";
}

// Every page of a reverse job waits in the second index for the document
// end's turn: one that cannot be mapped loses them all.
TEST(DecidedOutcomes, AReverseTurnThatCannotMapTheSecondIndexReports) {
    EXPECT_GT(MappingsFailedInTurn("reverse"), 0u) << "no failure reached the turn";
}

// The last printer write of a job carries its footer and end: refused, the
// job reports 505 and is marked failed.
TEST(DecidedOutcomes, ARefusedLastFlushReportsTheLostFooter) {
    for (const char *name : {"1-up, change", "2-up duplex", "copies"}) {
        const sweep::JobKind &job = Job(name);
        const sweep::Outcome clean = sweep::RunJob(job, nullptr);
        const uint32_t last = clean.calls[static_cast<int>(Kind::SpoolerWrite)][1];
        ASSERT_GT(last, 0u) << name;
        const plat::fault::Rule rule{Kind::SpoolerWrite, Side::Output, last,
                                     sweep::ErrorFor(Kind::SpoolerWrite)};
        const sweep::Outcome o = sweep::RunJob(job, &rule);
        ASSERT_NE(o.output, clean.output) << name;
        EXPECT_EQ(o.reports, jobtest::Lines{"505"}) << name;
        EXPECT_TRUE(o.jobFailed) << name;
        EXPECT_EQ(sweep::Violations(o, &rule), std::vector<std::string>{}) << name;
    }
}

} // namespace
