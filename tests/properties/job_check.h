// What a generated job did and how it is held against the job model: the
// pieces the property tests share, and how they say what went wrong.
#pragma once

#include "job_generator.h"
#include "job_model.h"
#include "whole_job.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace proptest {

using jobtest::Lines;

// Whether the test runs under a sanitizer (built with one, or
// KVSPOOL_SANITIZER_RUN set).
bool Sanitized();
// The time budget of a property test: KVSPOOL_PROPERTY_SECONDS, else the
// one given for the build it runs in.
double BudgetSeconds(double native, double sanitized, double windows);
// The seed in the variable, when it is set.
std::optional<uint64_t> SeedFrom(const char *variable);

// What the job did.
struct Outcome {
    bool started = false;
    std::vector<std::string> refused; // hook calls that failed
    Lines reports;
    std::vector<std::string> leftFiles;
    Lines frames;
};

// A page frame the module received, with the settings in force for it and
// the session it came in.
struct Received {
    PageFrame frame;
    std::string tag;
    int session = -1;
};
std::vector<Received> PageFrames(const Lines &frames);

// The frames from one to another, the one at mark shown with ">".
std::string Join(const std::vector<PageFrame> &frames, size_t from, size_t to, size_t mark);
// All of them.
std::string Frames(const std::vector<PageFrame> &frames);
// Where two frame sequences part, with a few frames on either side.
std::string FirstDifference(const std::vector<PageFrame> &expected,
                            const std::vector<PageFrame> &actual);

// A failure: its kind (what the check found first) and what it saw.
struct Failure {
    std::string kind;
    std::string detail;
};

// The job's outcome against what the model expects of it.
std::optional<Failure> Check(const Expectation &e, const Outcome &o);
// What a kind of Check's failures means.
const char *KindMeaning(const std::string &kind);

// What the job does, in a few words ("one-up" for the plainest).
std::string Features(const Expectation &e);
// The road of a job of GenerateBatchJob and its features ("direct mode,
// aborted", "printer fails after 308 bytes; 2 pages per sheet").
std::string Road(const Job &job);

// The failing job: its seed, features and failure, its job description, the
// page frames the model expects and those received.
void PrintJob(const Job &job, const Failure &failure, const Lines &received);

} // namespace proptest
