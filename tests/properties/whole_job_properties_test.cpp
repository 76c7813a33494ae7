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
#include "job_generator.h"
#include "job_model.h"
#include "whole_job.h"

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
using proptest::Job;
using proptest::PageFrame;
using proptest::Step;
using Clock = std::chrono::steady_clock;
using jobtest::Lines;

constexpr std::chrono::seconds kShrinkTime{10}; // at most, for one kind of failure

// Windows builds never call this, hence maybe_unused. A sanitizer that the compiler reports
// settles the answer before the environment is read.
[[maybe_unused]] bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    const char *run = std::getenv("KVSPOOL_SANITIZER_RUN");
    // Unset, empty or starting with 0 means no; other text means yes.
    return run != nullptr && *run != '\0' && *run != '0';
}

double BudgetSeconds() {
    // Text that is not a number gives 0. The run still does one job then, because the loop checks
    // the time only after a job.
    if (const char *text = std::getenv("KVSPOOL_PROPERTY_SECONDS"); text && *text)
        return std::strtod(text, nullptr);
#ifdef _WIN32
    // under Wine each job costs many round trips to the server
    return 5;
#else
    return Sanitized() ? 5 : 30;
#endif
}

std::optional<uint64_t> FixedSeed() {
    const char *text = std::getenv("KVSPOOL_PROPERTY_SEED");
    if (!text || !*text)
        return std::nullopt;
    // Base 0 accepts decimal as well as 0x hexadecimal, and reads a leading 0 as octal.
    return std::strtoull(text, nullptr, 0);
}

// What the job did.
struct Outcome {
    // While this is false the other members are empty, so Check must look at it first.
    bool started = false;
    std::vector<std::string> refused; // hook calls that failed
    Lines reports;
    std::vector<std::string> leftFiles;
    Lines frames;
};

Outcome RunJob(const Job &job) {
    Outcome o;
    jobtest::WholeJob run;
    o.started = run.start();
    if (!o.started)
        return o;
    for (const Step &s : job.steps) {
        if (s.kind == Step::Kind::Record) {
            // A refused call is noted and the job goes on, so one run shows every refusal and what
            // was still printed.
            if (run.settings(proptest::MakeRecord(run, s)) != 1)
                o.refused.push_back("record " + s.tag);
        } else if (run.page(s.label, s.blank ? jobtest::kPageBlank : jobtest::kPageContent,
                            s.dataBytes) != 1) {
            o.refused.push_back("page " + s.label);
        }
    }
    run.endDoc();
    run.close();
    // Everything is read only after endDoc() and close(), so frames and reports made by those two
    // calls are included, and a file still there now counts as left behind.
    o.frames = run.frames();
    o.reports = run.reports();
    o.leftFiles = run.leftFiles();
    return o;
}

// A page frame the module received, with the settings in force for it and
// the session it came in.
struct Received {
    PageFrame frame;
    std::string tag;
    int session = -1;
};

// Walks the frames while keeping the tag and session in force. "O:" opens a session with its tag,
// "S:" changes the tag within it and "E" ends both. A page outside a session gets session -1 and
// an empty tag. Other frames are passed over.
std::vector<Received> PageFrames(const Lines &frames) {
    std::vector<Received> pages;
    std::string tag;
    int session = -1, sessions = 0;
    for (const std::string &f : frames) {
        if (f.rfind("O:", 0) == 0) {
            tag = f.substr(2);
            // Sessions are numbered by their opening, over the whole job, so a number is not used
            // again after an "E".
            session = sessions++;
        } else if (f.rfind("S:", 0) == 0) {
            tag = f.substr(2);
        } else if (f == "E") {
            tag.clear();
            session = -1;
        } else if (f.rfind("P:", 0) == 0 || f.rfind("B", 0) == 0) {
            Received r;
            r.frame.firstHalf = f.back() == '^';
            // "P:p3^" becomes the label p3 with the mark set; "B^" becomes an empty label with the
            // mark set.
            const std::string body = r.frame.firstHalf ? f.substr(0, f.size() - 1) : f;
            if (body != "B")
                r.frame.label = body.substr(2);
            r.tag = tag;
            r.session = session;
            pages.push_back(r);
        }
    }
    return pages;
}

// Puts ">" before the frame at index mark. An index outside the range shown marks nothing.
std::string Join(const std::vector<PageFrame> &frames, size_t from, size_t to, size_t mark) {
    std::string text;
    for (size_t i = from; i < to && i < frames.size(); ++i)
        text += (i == mark ? " >" : " ") + proptest::FrameText(frames[i]);
    if (to < frames.size())
        text += " ...";
    return text.empty() ? " (none)" : text;
}

// Where two frame sequences part, with a few frames on either side.
std::string FirstDifference(const std::vector<PageFrame> &expected,
                            const std::vector<PageFrame> &actual) {
    // If one sequence is the start of the other, this ends at the shorter length, and only the
    // longer one shows a marked frame.
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    // The index is unsigned, so subtracting 4 from a smaller value would wrap round. A difference
    // at 10 shows frames 6 to 17.
    const size_t from = at < 4 ? 0 : at - 4;
    std::ostringstream out;
    out << "page frames part at " << at << " (expected " << expected.size() << ", received "
        << actual.size() << ")\n    expected:" << Join(expected, from, at + 8, at)
        << "\n    received:" << Join(actual, from, at + 8, at);
    return out.str();
}

// A failure: its kind (what the check found first) and what it saw.
struct Failure {
    // Failures are grouped by this text and Shrink compares it, so it must hold nothing that
    // varies from job to job, such as a label; that belongs in detail.
    std::string kind;
    std::string detail;
};

// The checks run from coarse to fine and the first failure is returned. Later checks build on
// earlier ones: tags and sessions are compared only once the frames are known to match.
std::optional<Failure> Check(const Expectation &e, const Outcome &o) {
    if (!o.started)
        return Failure{"hook", "the job did not start"};
    // Collects all trouble with the hook operations into one failure. It comes before the frames
    // are compared, since a refused call usually changes them as well.
    std::ostringstream hook;
    for (const std::string &call : o.refused)
        hook << " refused: " << call << ";";
    for (const std::string &code : o.reports)
        hook << " report " << code << ";";
    for (const std::string &file : o.leftFiles)
        hook << " left " << file << ";";
    if (!o.frames.empty() && o.frames.back() == "<cut>")
        hook << " printer output cut;";
    if (!hook.str().empty())
        return Failure{"hook", hook.str()};

    const std::vector<Received> received = PageFrames(o.frames);
    std::vector<PageFrame> actual;
    for (const Received &r : received)
        actual.push_back(r.frame);

    std::map<std::string, int> times;
    for (const PageFrame &f : actual)
        if (!f.label.empty())
            ++times[f.label];
    std::ostringstream counts;
    for (const auto &[label, page] : e.pages) {
        // With three copies a page must come three times, and a page left out as blank not at all.
        const int want = page.turnedOff ? 0 : e.copies;
        const int got = times.count(label) ? times[label] : 0;
        if (got != want)
            counts << " " << label << " printed " << got << " times, not " << want << ";";
    }
    // Catches labels that the job does not have; the loop above looks only at the pages expected.
    for (const auto &[label, n] : times)
        if (!e.pages.count(label))
            counts << " unknown page " << label << ";";
    if (!counts.str().empty())
        return Failure{"pages", counts.str() + "\n  " + FirstDifference(e.frames, actual)};

    // Takes its argument by value, so the marks are cleared in a copy and the comparison of marks
    // below still sees them.
    auto unmarked = [](std::vector<PageFrame> frames) {
        for (PageFrame &f : frames)
            f.firstHalf = false;
        return frames;
    };
    if (unmarked(e.frames) != unmarked(actual))
        return Failure{"order", FirstDifference(e.frames, actual)};
    // Pages and blanks already agree here, so what differs can only be the marks.
    if (e.frames != actual)
        return Failure{"marks", FirstDifference(e.frames, actual)};

    // Remembers the section of the first page seen in each session. Several sessions may hold the
    // same section, but one session may not hold two.
    std::map<int, int> sectionOfSession;
    for (const Received &r : received) {
        if (r.frame.label.empty())
            continue;
        // at() finds every label here, because an unknown one has already been returned as a
        // "pages" failure.
        const proptest::ModelPage &page = e.pages.at(r.frame.label);
        if (r.tag != page.tag)
            return Failure{"tag", r.frame.label + " printed under \"" + r.tag +
                                      "\", started under \"" + page.tag + "\""};
        // emplace leaves an existing entry alone, so known is the section of the session's first
        // page and fresh tells whether this page set it.
        auto [known, fresh] = sectionOfSession.emplace(r.session, page.section);
        if (!fresh && known->second != page.section)
            return Failure{"session",
                           "session " + std::to_string(r.session) + " holds pages of sections " +
                               std::to_string(known->second) + " and " +
                               std::to_string(page.section) + " (" + r.frame.label + ")"};
    }
    return std::nullopt;
}

// A job run and checked: the failure, if any, and the frames received.
struct Trial {
    std::optional<Failure> failure;
    Lines frames;
};

// Works out the expectation anew for the job given, so a shrunken job is held to what the model
// says of it and not to the result of the larger one.
Trial Try(const Job &job) {
    const Outcome o = RunJob(job);
    return {Check(proptest::ExpectJob(job), o), o.frames};
}

const char *KindMeaning(const std::string &kind) {
    // The keys must match the kinds that Check returns; a kind missing here is reported with an
    // empty meaning.
    static const std::map<std::string, const char *> meanings = {
        {"hook", "a hook operation failed, an error was reported or files stayed behind"},
        {"pages", "a page printed more or less often than the copies say"},
        {"order", "pages or blanks in another order"},
        {"marks", "first-half marks on other pages"},
        {"tag", "a page printed under other settings than those it started under"},
        {"session", "one module session holds pages of two sections"},
    };
    auto it = meanings.find(kind);
    return it == meanings.end() ? "" : it->second;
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

std::string Features(const Expectation &e) {
    std::string text;
    for (const std::string &f : e.features)
        text += (text.empty() ? "" : ", ") + f;
    return text.empty() ? "one-up" : text;
}

std::string Frames(const std::vector<PageFrame> &frames) {
    // The mark lies past the last index, so the whole list is printed without a ">".
    return Join(frames, 0, frames.size(), frames.size());
}

void PrintJob(const Job &job, const Failure &failure, const Lines &received) {
    // The expectation is worked out again from the job, so callers pass only the failure and the
    // frames received.
    const Expectation e = proptest::ExpectJob(job);
    std::cout << "  seed " << job.seed << " (" << Features(e) << "): " << failure.kind << ": "
              << failure.detail << "\n  job description:\n"
              << proptest::DescribeJob(job) << "  expected page frames:" << Frames(e.frames)
              << "\n  received frames:";
    for (const std::string &f : received)
        std::cout << " " << f;
    std::cout << "\n";
}

TEST(WholeJobProperties, GeneratedJobsPrintWhatTheModelSays) {
    const double budget = BudgetSeconds();
    const std::optional<uint64_t> fixed = FixedSeed();
    // The factor copies the 32-bit random number into both halves of the seed: 5 becomes
    // 0x0000000500000005.
    const uint64_t base = fixed ? *fixed : std::random_device{}() * 0x100000001ull;
    const auto start = Clock::now();
    // The budget may be a fraction of a second, and a duration in double needs an explicit cast to
    // the clock's own type.
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget));

    // Only the first failing job of a kind is kept whole; for later ones the seed is enough to
    // generate them again.
    struct Kind {
        std::vector<uint64_t> seeds;
        Job first;
        Failure failure;
        Lines frames;
    };
    std::map<std::string, Kind> kinds;
    uint64_t jobs = 0;
    do {
        // Seeds run on from the base, so the job that fails as the third one has seed base + 2 and
        // can be run alone with that number.
        const uint64_t seed = base + jobs++;
        const Job job = proptest::GenerateJob(seed);
        const Expectation expected = proptest::ExpectJob(job);
        const Outcome outcome = RunJob(job);
        // A fixed seed prints its job and both frame lists even when it passes.
        if (fixed) {
            std::cout << proptest::DescribeJob(job) << "expected:" << Frames(expected.frames)
                      << "\nreceived:";
            for (const std::string &f : outcome.frames)
                std::cout << " " << f;
            std::cout << "\n";
        }
        const std::optional<Failure> failure = Check(expected, outcome);
        // In a do loop this goes to the condition, so the time is still checked after a passing
        // job.
        if (!failure)
            continue;
        Kind &k = kinds[failure->kind];
        // An empty seed list means that the entry was created just now, so this is the first job
        // of its kind.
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
        summary << name << " (" << KindMeaning(name) << "): " << k.seeds.size() << " of " << jobs
                << " jobs, seeds";
        // At most twelve seeds are listed; the count before them is complete.
        for (size_t i = 0; i < k.seeds.size() && i < 12; ++i)
            summary << " " << k.seeds[i];
        if (k.seeds.size() > 12)
            summary << " ...";
        summary << "\n";
        std::cout << "[ property ] first job failing with " << name << ":\n";
        PrintJob(k.first, k.failure, k.frames);
        // Whichever comes first ends the shrinking: ten seconds for this kind or the common end
        // for all. Kinds that come after the common end are barely shrunk.
        const Job small = Shrink(k.first, name, std::min(Clock::now() + kShrinkTime, shrinkEnd));
        // Run again, because Shrink returns only the job and the report needs its own failure and
        // frames.
        const Trial again = Try(small);
        // A job that only got plainer values, with as many steps as before, is not printed a
        // second time.
        if (small.steps.size() < k.first.steps.size() && again.failure) {
            std::cout << "[ property ] the smallest job found that fails the same way:\n";
            PrintJob(small, *again.failure, again.frames);
        }
    }
    // One test failure sums up all kinds, so the run goes through its whole budget before the test
    // is marked as failed.
    ADD_FAILURE() << "generated jobs that fail, by the kind of failure:\n" << summary.str();
}

} // namespace
