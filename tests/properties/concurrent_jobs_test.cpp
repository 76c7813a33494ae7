// Batches of generated jobs at once in one process, the way a print spooler
// runs them (job_batch.h: each job with its own printer, driver key, temp
// directory and driver directory, reports starting the real message
// program). Each job is held against the same job run alone and, where the
// job model covers it, against the model: the same printer bytes as alone,
// no report from a job with nothing wrong, the expected report codes from a
// failing one, nothing left in any temp directory after DrvSplClose.
//
// As many batches as fit in the time budget: 60 seconds of batches of 8 to
// 32 jobs natively; 20 seconds of 4 to 16 under a sanitizer
// (KVSPOOL_SANITIZER_RUN); 5 seconds of 2 to 6 in the Windows build, where
// every job and program start costs round trips to the Wine server.
// KVSPOOL_PROPERTY_SECONDS gives another budget, KVSPOOL_BATCH_SEED runs that
// one batch. A failing batch is printed with its seed and its jobs' seeds,
// each failing job with its first difference and a job description for
// `kvspool replay`.
#include "job_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using proptest::Coverage;
using proptest::Failure;
using proptest::Job;
using proptest::JobRun;
using Clock = std::chrono::steady_clock;
using jobtest::Lines;

struct Sizes {
    int fewest;
    int most;
};

Sizes BatchSizes() {
#ifdef _WIN32
    return {2, 6};
#else
    return proptest::Sanitized() ? Sizes{4, 16} : Sizes{8, 32};
#endif
}

uint64_t JobSeed(uint64_t batch, size_t job) {
    return batch * 64 + job;
}

// The bytes around an offset, readable.
std::string Excerpt(const std::string &bytes, size_t at) {
    const size_t from = at < 16 ? 0 : at - 16;
    std::string text = from > 0 ? "..." : "";
    for (size_t i = from; i < bytes.size() && i < at + 32; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (i == at)
            text += ">";
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += static_cast<char>(c);
        } else {
            static const char *const kDigits = "0123456789abcdef";
            text += std::string("\\x") + kDigits[c >> 4] + kDigits[c & 15];
        }
    }
    return text + (at + 32 < bytes.size() ? "..." : "");
}

std::string Listed(const Lines &lines, size_t from, size_t to, size_t mark) {
    std::string text;
    for (size_t i = from; i < to && i < lines.size(); ++i)
        text += (i == mark ? " >" : " ") + lines[i];
    return text.empty() ? " (none)" : text + (to < lines.size() ? " ..." : "");
}

// Where two printer outputs part: the offset, the bytes there and, when
// both are the reference module's, the frames.
std::string BytesDifference(const char *what, const std::string &alone, const std::string &here,
                            const Lines &aloneFrames, const Lines &hereFrames) {
    const size_t at = static_cast<size_t>(
        std::mismatch(alone.begin(), alone.end(), here.begin(), here.end()).first - alone.begin());
    std::ostringstream out;
    out << what << " part at byte " << at << " (" << alone.size() << " alone, " << here.size()
        << " here)\n    alone: " << Excerpt(alone, at) << "\n    here:  " << Excerpt(here, at);
    if (!aloneFrames.empty() || !hereFrames.empty()) {
        size_t frame = 0;
        while (frame < aloneFrames.size() && frame < hereFrames.size() &&
               aloneFrames[frame] == hereFrames[frame])
            ++frame;
        const size_t from = frame < 4 ? 0 : frame - 4;
        out << "\n    frames alone:" << Listed(aloneFrames, from, frame + 8, frame)
            << "\n    frames here: " << Listed(hereFrames, from, frame + 8, frame);
    }
    return out.str();
}

std::string Codes(const Lines &codes) {
    std::string text;
    for (const std::string &c : codes)
        text += (text.empty() ? "" : " ") + c;
    return text.empty() ? "none" : text;
}

// The reports of a run against what the job may report.
std::optional<Failure> CheckReports(const Job &job, const JobRun &run) {
    const proptest::Reports allowed = proptest::ExpectReports(job);
    std::ostringstream wrong;
    for (size_t i = 0; i < run.outcome.reports.size(); ++i) {
        const std::string &code = run.outcome.reports[i];
        if (std::find(allowed.codes.begin(), allowed.codes.end(), code) != allowed.codes.end())
            continue;
        wrong << " " << code;
        if (i < run.reportSides.size())
            wrong << " from its "
                  << (run.reportSides[i] == "output" ? "output thread" : "spooler side");
        wrong << ";";
    }
    if (!wrong.str().empty())
        return Failure{"report", (allowed.codes.empty() ? "a job with nothing wrong reported"
                                                        : "reported what it cannot have:") +
                                     wrong.str()};
    if (allowed.must && run.outcome.reports.empty())
        return Failure{"report", "reported nothing, must report " + Codes(allowed.codes)};
    if (run.unshown > 0)
        return Failure{"unshown", std::to_string(run.unshown) +
                                      " reports started that the message program never showed"};
    return std::nullopt;
}

// One run on its own: its start, reports, the files it left, and the model.
std::optional<Failure> CheckRun(const Job &job, const JobRun &run) {
    const proptest::Outcome &o = run.outcome;
    if (!o.started)
        return Failure{"hook", "the job did not start"};
    if (std::optional<Failure> f = CheckReports(job, run))
        return f;
    if (!o.leftFiles.empty()) {
        std::string left;
        for (size_t i = 0; i < o.leftFiles.size(); ++i)
            left += (i ? ", " : " ") + run.leftKinds[i] + " " + o.leftFiles[i];
        return Failure{"left", "left after DrvSplClose:" + left};
    }
    const Coverage coverage = proptest::CoverageOf(job);
    if (coverage == Coverage::Pages) {
        if (std::optional<Failure> f = proptest::Check(proptest::ExpectJob(job), o))
            return Failure{"model", f->kind + ": " + f->detail};
        return std::nullopt;
    }
    if (coverage == Coverage::Alone)
        return std::nullopt;
    std::string refused;
    for (const std::string &call : o.refused)
        refused += " " + call + ";";
    if (!refused.empty())
        return Failure{"hook", "refused:" + refused};
    if (coverage == Coverage::Direct) {
        const std::string expected = proptest::ExpectDirectOutput(job);
        if (run.output != expected)
            return Failure{"model", BytesDifference("direct bytes (the expected as \"alone\")",
                                                    expected, run.output, {}, {})};
        return std::nullopt;
    }
    // stopped wherever the output thread was: a beginning of the whole job
    const std::vector<proptest::PageFrame> expected = proptest::ExpectJob(job).frames;
    std::vector<proptest::PageFrame> printed;
    for (const proptest::Received &r : proptest::PageFrames(o.frames))
        printed.push_back(r.frame);
    const bool cut = !o.frames.empty() && o.frames.back() == "<cut>";
    if (cut || printed.size() > expected.size() ||
        !std::equal(printed.begin(), printed.end(), expected.begin()))
        return Failure{"model", std::string(cut ? "printer output cut; " : "") +
                                    "not a beginning of the whole job's page frames: " +
                                    proptest::FirstDifference(expected, printed)};
    return std::nullopt;
}

// The run among the others against the run alone.
std::optional<Failure> Compare(const Job &job, const JobRun &alone, const JobRun &here) {
    if (proptest::CoverageOf(job) == Coverage::Beginning)
        return std::nullopt; // where the thread was stopped is the clock's
    if (here.output != alone.output)
        return Failure{"bytes", BytesDifference("printer bytes", alone.output, here.output,
                                                alone.outcome.frames, here.outcome.frames)};
    if (here.replay != alone.replay)
        return Failure{"bytes",
                       BytesDifference("replay file bytes", alone.replay, here.replay, {}, {})};
    if (here.outcome.reports != alone.outcome.reports)
        return Failure{"reports", "reported " + Codes(here.outcome.reports) + ", alone " +
                                      Codes(alone.outcome.reports)};
    if (here.outcome.refused != alone.outcome.refused) {
        std::string text;
        for (const std::string &call : here.outcome.refused)
            text += " " + call + ";";
        return Failure{"hook", "refused here:" + (text.empty() ? std::string(" nothing") : text) +
                                   " (" + std::to_string(alone.outcome.refused.size()) +
                                   " calls alone)"};
    }
    return std::nullopt;
}

// The first failure of a job, alone or among the others.
std::optional<Failure> Judge(const Job &job, const JobRun &alone, const JobRun &here) {
    if (std::optional<Failure> f = CheckRun(job, here))
        return f;
    if (std::optional<Failure> f = CheckRun(job, alone))
        return Failure{"alone " + f->kind, f->detail};
    return Compare(job, alone, here);
}

const char *KindMeaning(const std::string &kind) {
    static const std::map<std::string, const char *> meanings = {
        {"report", "a report that the job cannot have made, or none where it must report"},
        {"unshown", "reports started that the message program never showed"},
        {"left", "files left in the job's temp directory after DrvSplClose"},
        {"model", "other pages, bytes or order than the job model says"},
        {"hook", "a hook operation failed where it must not, or other ones than alone"},
        {"bytes", "other printer or replay file bytes than when the job runs alone"},
        {"reports", "other reports than when the job runs alone"},
    };
    const std::string base = kind.rfind("alone ", 0) == 0 ? kind.substr(6) : kind;
    auto it = meanings.find(base);
    return it == meanings.end() ? "" : it->second;
}

// The few words of a failure's detail that tell its cases apart in the
// summary: the files left, the side that reported.
std::vector<std::string> Cases(const Failure &f) {
    static const char *const kCases[] = {
        "page index",
        "page file",
        "settings file",
        "unsigned file",
        "from its output thread",
        "from its spooler side",
        "reported nothing",
    };
    std::vector<std::string> found;
    for (const char *c : kCases)
        for (size_t at = f.detail.find(c); at != std::string::npos; at = f.detail.find(c, at + 1))
            found.push_back(c);
    return found;
}

struct FailedJob {
    size_t index;
    Job job;
    Failure failure;
};

// How much of the failing batches is printed: the jobs with their job
// descriptions, the jobs alone, then the batch alone.
enum class Detail { Descriptions, Jobs, Seeds };

Detail DetailOf(uint64_t failedBatches) {
    return failedBatches <= 3    ? Detail::Descriptions
           : failedBatches <= 20 ? Detail::Jobs
                                 : Detail::Seeds;
}

void PrintFailedBatch(uint64_t batch, size_t jobs, const std::vector<std::string> &inis,
                      const std::vector<FailedJob> &failed, Detail detail) {
    std::cout << "[ batch ] seed " << batch << ": " << failed.size() << " of " << jobs
              << " jobs failed; the job seeds are " << JobSeed(batch, 0) << " to "
              << JobSeed(batch, jobs - 1) << " (KVSPOOL_BATCH_SEED=" << batch
              << " runs the batch again)\n";
    if (detail == Detail::Seeds)
        return;
    for (const FailedJob &f : failed) {
        std::cout << "  job " << f.index << " (" << inis[f.index] << "), seed " << f.job.seed
                  << " (" << proptest::Road(f.job) << "): " << f.failure.kind << ": "
                  << f.failure.detail << "\n";
        if (detail == Detail::Descriptions)
            std::cout << "  job description:\n" << proptest::DescribeJob(f.job);
    }
}

} // namespace

TEST(ManyJobsAtOnce, EachPrintsAsAloneAndAsTheModelSays) {
    const double budget = proptest::BudgetSeconds(60, 20, 5);
    const std::optional<uint64_t> fixed = proptest::SeedFrom("KVSPOOL_BATCH_SEED");
    const uint64_t base = fixed ? *fixed : std::random_device{}();
    const Sizes sizes = BatchSizes();
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget));
    auto spooler = std::make_unique<proptest::Spooler>();

    struct Kind {
        std::set<uint64_t> batches;
        std::vector<uint64_t> jobs;
        std::map<std::string, int> cases;
    };
    std::map<std::string, Kind> kinds;
    uint64_t batches = 0, jobs = 0, failedBatches = 0;
    do {
        const uint64_t batch = base + batches++;
        std::mt19937_64 rng(batch);
        const auto count =
            static_cast<size_t>(std::uniform_int_distribution<int>(sizes.fewest, sizes.most)(rng));
        std::vector<Job> batchJobs;
        for (size_t i = 0; i < count; ++i)
            batchJobs.push_back(proptest::GenerateBatchJob(JobSeed(batch, i)));
        jobs += count;

        auto run = std::make_unique<proptest::Batch>(*spooler, batch, batchJobs);
        const std::vector<JobRun> alone = run->alone();
        bool hung = false;
        const std::vector<JobRun> together = run->together(&hung);
        std::vector<std::string> inis;
        for (size_t i = 0; i < count; ++i)
            inis.push_back(run->iniName(i));
        if (hung) {
            // the places of the batch and the spooler stay: a job still runs in them
            (void)run.release();
            (void)spooler.release();
            PrintFailedBatch(batch, count, inis, {}, Detail::Seeds);
            FAIL() << "a job of batch " << batch << " did not end within 5 minutes";
        }
        std::vector<FailedJob> failed;
        for (size_t i = 0; i < count; ++i)
            if (std::optional<Failure> f = Judge(batchJobs[i], alone[i], together[i])) {
                failed.push_back({i, batchJobs[i], *f});
                Kind &k = kinds[f->kind];
                k.batches.insert(batch);
                k.jobs.push_back(batchJobs[i].seed);
                for (const std::string &c : Cases(*f))
                    ++k.cases[c];
            }
        if (!failed.empty())
            PrintFailedBatch(batch, count, inis, failed, DetailOf(++failedBatches));
    } while (!fixed && Clock::now() < end);

    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::cout << "[ batches ] " << batches << " batches of " << jobs << " jobs from seed " << base
              << ", each job alone and then all of a batch at once, in " << seconds
              << " s: " << static_cast<double>(batches) / seconds << " batches and "
              << static_cast<double>(jobs) / seconds << " jobs a second\n";
    if (kinds.empty())
        return;
    std::ostringstream summary;
    for (const auto &[name, k] : kinds) {
        summary << name << " (" << KindMeaning(name) << "): " << k.jobs.size() << " jobs in "
                << k.batches.size() << " of " << batches << " batches";
        for (const auto &[c, n] : k.cases)
            summary << (c == k.cases.begin()->first ? " (" : ", ") << n << " " << c;
        summary << (k.cases.empty() ? "" : ")") << ", job seeds";
        for (size_t i = 0; i < k.jobs.size() && i < 12; ++i)
            summary << " " << k.jobs[i];
        summary << (k.jobs.size() > 12 ? " ...\n" : "\n");
    }
    ADD_FAILURE() << failedBatches << " of " << batches
                  << " batches had failing jobs (the first 3 printed with the job descriptions of "
                     "their failing jobs, the next 17 with their failing jobs), by the kind of "
                     "failure:\n"
                  << summary.str();
}
