// Random whole jobs through the exported hook operations, each checked
// against the job model: the page frames the job control module receives
// (pages, blanks, first-half marks) in their exact order, the settings in
// force for each page, one section per module session, every page printed
// as often as the copies say, no error report and an empty temp directory.
//
// As many seeds as fit in the time budget: 30 seconds natively, 5 under a
// sanitizer (KVSPOOL_SANITIZER_RUN) and in the Windows build;
// KVSPOOL_PROPERTY_SECONDS gives another budget, KVSPOOL_PROPERTY_SEED runs
// that one job alone. A failing job is printed with its seed, the first
// difference and a job description for `kvspool replay`, together with the
// smallest job found that still fails in the same way.
#include "job_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using proptest::Expectation;
using proptest::Failure;
using proptest::Job;
using proptest::Outcome;
using proptest::PageFrame;
using proptest::Step;
using Clock = std::chrono::steady_clock;
using jobtest::Lines;

constexpr std::chrono::seconds kShrinkTime{10}; // at most, for one kind of failure

Outcome RunJob(const Job &job) {
    Outcome o;
    jobtest::WholeJob run;
    o.started = run.start();
    if (!o.started)
        return o;
    for (const Step &s : job.steps) {
        if (s.kind == Step::Kind::Record) {
            if (run.settings(proptest::MakeRecord(run.driver(), s)) != 1)
                o.refused.push_back("record " + s.tag);
        } else if (run.page(s.label, s.blank ? jobtest::kPageBlank : jobtest::kPageContent,
                            s.dataBytes) != 1) {
            o.refused.push_back("page " + s.label);
        }
    }
    run.endDoc();
    run.close();
    o.frames = run.frames();
    o.reports = run.reports();
    o.leftFiles = run.leftFiles();
    return o;
}

// A job run and checked: the failure, if any, and the frames received.
struct Trial {
    std::optional<Failure> failure;
    Lines frames;
};

Trial Try(const Job &job) {
    const Outcome o = RunJob(job);
    return {proptest::Check(proptest::ExpectJob(job), o), o.frames};
}

// Pages and records renumbered from 1, so that a small job reads easily.
Job Renumbered(Job job) {
    // Pages and records count separately. The job is a copy, so the caller's labels stay as they
    // are.
    int pages = 0, records = 0;
    for (Step &s : job.steps) {
        if (s.kind == Step::Kind::Page)
            s.label = std::string("p").append(std::to_string(++pages));
        else
            s.tag = std::string("R").append(std::to_string(++records));
    }
    return job;
}

// The smallest job found, by taking steps away and plainer values, that
// still fails with the same kind of failure.
Job Shrink(const Job &failing, const std::string &kind, Clock::time_point deadline) {
    // Stays a job that failed with this kind, because a candidate replaces it only after keeps()
    // has run it.
    Job best = failing;
    auto keeps = [&](const Job &candidate) {
        const std::optional<Failure> f = Try(candidate).failure;
        return f && f->kind == kind;
    };
    // Rounds repeat until one changes nothing, since a plainer value can make further steps
    // removable. The deadline is looked at between trials, so one running trial can overrun it.
    for (bool progress = true; progress && Clock::now() < deadline;) {
        progress = false;
        // runs of steps, halving, then one at a time; the first record stays
        for (size_t chunk = best.steps.size() / 2; chunk >= 1 && Clock::now() < deadline;
             chunk /= 2) {
            // Starts at 1 to keep the first step. With eight steps the first pass tries runs of
            // four, then two, then one.
            for (size_t at = 1; at + chunk <= best.steps.size() && Clock::now() < deadline;) {
                Job candidate = best;
                candidate.steps.erase(candidate.steps.begin() + at,
                                      candidate.steps.begin() + at + chunk);
                if (keeps(candidate)) {
                    // The position stays put after a removal, because the steps behind it have
                    // moved up into the gap.
                    best = candidate;
                    progress = true;
                } else {
                    at += chunk;
                }
            }
        }
        for (size_t i = 0; i < best.steps.size() && Clock::now() < deadline; ++i) {
            // Every candidate is a copy of the job as it stands now, with one thing made plainer.
            // They are built before any is tried, as s refers into best and a success replaces
            // best.
            std::vector<Job> plainer;
            const Step &s = best.steps[i];
            if (s.kind == Step::Kind::Page) {
                if (s.dataBytes != 0) {
                    plainer.push_back(best);
                    plainer.back().steps[i].dataBytes = 0;
                }
                if (s.blank) {
                    plainer.push_back(best);
                    plainer.back().steps[i].blank = false;
                }
            } else {
                const proptest::Fields &f = s.fields;
                if (f.overlay || f.overlayFirstOnly) {
                    plainer.push_back(best);
                    plainer.back().steps[i].fields.overlay = false;
                    plainer.back().steps[i].fields.overlayFirstOnly = false;
                }
                if (f.copies != 1) {
                    plainer.push_back(best);
                    plainer.back().steps[i].fields.copies = 1;
                }
                if (f.turned) {
                    plainer.push_back(best);
                    plainer.back().steps[i].fields.turned = false;
                }
            }
            for (const Job &candidate : plainer)
                if (keeps(candidate)) {
                    // If two candidates for one step both still fail, the later replaces the
                    // earlier and undoes its change. The progress noted below leads to another
                    // round, which can try the earlier one again.
                    best = candidate;
                    progress = true;
                }
        }
    }
    const Job renumbered = Renumbered(best);
    // New labels and tags make it a different job, so it is run once more and dropped if the
    // failure has gone.
    return keeps(renumbered) ? renumbered : best;
}

TEST(WholeJobProperties, GeneratedJobsPrintWhatTheModelSays) {
    // under Wine each job costs many round trips to the server
    const double budget = proptest::BudgetSeconds(30, 5, 5);
    const std::optional<uint64_t> fixed = proptest::SeedFrom("KVSPOOL_PROPERTY_SEED");
    const uint64_t base = fixed ? *fixed : std::random_device{}() * 0x100000001ull;
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget));

    struct Kind {
        std::vector<uint64_t> seeds;
        Job first;
        Failure failure;
        Lines frames;
    };
    std::map<std::string, Kind> kinds;
    uint64_t jobs = 0;
    do {
        const uint64_t seed = base + jobs++;
        const Job job = proptest::GenerateJob(seed);
        const Expectation expected = proptest::ExpectJob(job);
        const Outcome outcome = RunJob(job);
        if (fixed) {
            std::cout << proptest::DescribeJob(job)
                      << "expected:" << proptest::Frames(expected.frames) << "\nreceived:";
            for (const std::string &f : outcome.frames)
                std::cout << " " << f;
            std::cout << "\n";
        }
        const std::optional<Failure> failure = proptest::Check(expected, outcome);
        if (!failure)
            continue;
        Kind &k = kinds[failure->kind];
        if (k.seeds.empty()) {
            k.first = job;
            k.failure = *failure;
            k.frames = outcome.frames;
        }
        k.seeds.push_back(seed);
    } while (!fixed && Clock::now() < end);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::cout << "[ property ] " << jobs << " jobs from seed " << base << " in " << seconds
              << " s, " << 1000 * seconds / static_cast<double>(jobs) << " ms a job\n";

    if (kinds.empty())
        return;
    std::ostringstream summary;
    // the shrinking takes at most the budget again, a share for each kind
    const auto shrinkEnd = Clock::now() + (end - start);
    for (auto &[name, k] : kinds) {
        summary << name << " (" << proptest::KindMeaning(name) << "): " << k.seeds.size() << " of "
                << jobs << " jobs, seeds";
        for (size_t i = 0; i < k.seeds.size() && i < 12; ++i)
            summary << " " << k.seeds[i];
        if (k.seeds.size() > 12)
            summary << " ...";
        summary << "\n";
        std::cout << "[ property ] first job failing with " << name << ":\n";
        proptest::PrintJob(k.first, k.failure, k.frames);
        const Job small = Shrink(k.first, name, std::min(Clock::now() + kShrinkTime, shrinkEnd));
        const Trial again = Try(small);
        if (small.steps.size() < k.first.steps.size() && again.failure) {
            std::cout << "[ property ] the smallest job found that fails the same way:\n";
            proptest::PrintJob(small, *again.failure, again.frames);
        }
    }
    ADD_FAILURE() << "generated jobs that fail, by the kind of failure:\n" << summary.str();
}

} // namespace
