/*
 * Compares what a run left behind with what the model expects of the job, and names the first kind
 * of mismatch. Check turns the raw printer frames into pages with their tag and session, then
 * tests from coarse to fine: hook trouble, page counts, order, marks, and last tags and sessions.
 * The order matters, since the later tests rely on labels the earlier ones have accepted. The rest
 * turns jobs and frames into text for a failure message and reads the time budget and seeds from
 * the environment.
 */
#include "job_check.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

namespace proptest {

// The compiler's own macros decide first. The __has_feature test is nested because a compiler
// without it could not parse the call in the same condition.
bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    const char *run = std::getenv("KVSPOOL_SANITIZER_RUN");
    // Only the first character is compared with '0', so "0" and "01" mean no, while "1" or "yes"
    // mean yes. Unset and empty mean no as well.
    return run != nullptr && *run != '\0' && *run != '0';
}

// A value in the environment wins on every platform. Text that is not a number counts as 0
// seconds, because strtod returns 0 for it.
double BudgetSeconds([[maybe_unused]] double native, [[maybe_unused]] double sanitized,
                     [[maybe_unused]] double windows) {
    if (const char *text = std::getenv("KVSPOOL_PROPERTY_SECONDS"); text && *text)
        return std::strtod(text, nullptr);
#ifdef _WIN32
    return windows;
#else
    return Sanitized() ? sanitized : native;
#endif
}

// Unset or empty gives nullopt, which keeps "no seed" apart from seed 0. Base 0 reads the prefix:
// "0x1f" is 31, "010" is octal and gives 8.
std::optional<uint64_t> SeedFrom(const char *variable) {
    const char *text = std::getenv(variable);
    if (!text || !*text)
        return std::nullopt;
    return std::strtoull(text, nullptr, 0);
}

// Walks the frames with a current tag and session: "O:" opens a session and sets the tag, "S:"
// changes the tag within it, "E" ends it, and other frames that are not pages are passed over. So
// "O:a", "P:x^", "S:b", "B", "E" give page x, a first half under tag a, and a blank under tag b,
// both in session 0.
std::vector<Received> PageFrames(const Lines &frames) {
    std::vector<Received> pages;
    std::string tag;
    int session = -1, sessions = 0;
    for (const std::string &f : frames) {
        if (f.rfind("O:", 0) == 0) {
            tag = f.substr(2);
            session = sessions++;
        } else if (f.rfind("S:", 0) == 0) {
            tag = f.substr(2);
        } else if (f == "E") {
            tag.clear();
            session = -1;
        } else if (f.rfind("P:", 0) == 0 || f.rfind("B", 0) == 0) {
            Received r;
            // A trailing '^' is the first-half mark and is cut off before the label is read:
            // "P:3^" gives label "3". A label must therefore not end in '^' itself. A blank keeps
            // an empty label, which Check uses to recognize it.
            r.frame.firstHalf = f.back() == '^';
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

// Shows the frames from from up to but not including to, cut off at the end of the list. A mark
// outside that range marks nothing, and " ..." tells that more frames follow.
std::string Join(const std::vector<PageFrame> &frames, size_t from, size_t to, size_t mark) {
    std::string text;
    for (size_t i = from; i < to && i < frames.size(); ++i)
        text += (i == mark ? " >" : " ") + FrameText(frames[i]);
    if (to < frames.size())
        text += " ...";
    return text.empty() ? " (none)" : text;
}

// The parts come in a fixed order, whatever the order of the steps: form replay, direct mode,
// fault, ending. An aborted job with a form and a page left open reads "form replay, aborted
// inside a page; " followed by its features.
std::string Road(const Job &job) {
    std::vector<std::string> road;
    bool direct = false;
    for (const Step &s : job.steps) {
        direct = direct || s.kind == Step::Kind::Direct;
        // At this point road can hold nothing but this entry, so road.empty() keeps it from being
        // added twice.
        if (s.kind == Step::Kind::Record && s.fields.formValue != 0 && road.empty())
            road.push_back("form replay");
    }
    if (direct)
        road.push_back("direct mode");
    const std::string at = std::to_string(job.faultAt);
    switch (job.fault) {
    case Fault::None:
        break;
    case Fault::PrinterFails:
        road.push_back("printer fails after " + at + " bytes");
        break;
    case Fault::ModuleMissing:
        road.push_back("job control module missing");
        break;
    case Fault::ModuleWithoutEntries:
        road.push_back("job control module without its entry points");
        break;
    case Fault::ModuleRefusesSession:
        road.push_back("job control module refuses session " + at);
        break;
    case Fault::ModuleRefusesPage:
        road.push_back("job control module refuses page " + at);
        break;
    }
    if (job.ending != Ending::Document)
        road.push_back(
            std::string(job.ending == Ending::Abort ? "aborted" : "closed without a document end") +
            (job.openPage ? " inside a page" : ""));
    std::string text;
    for (const std::string &r : road)
        text += (text.empty() ? "" : ", ") + r;
    return (text.empty() ? "" : text + "; ") + Features(ExpectJob(job));
}

std::string Frames(const std::vector<PageFrame> &frames) {
    // The mark lies one past the last frame, so no frame gets the '>'.
    return Join(frames, 0, frames.size(), frames.size());
}

// Where two frame sequences part, with a few frames on either side.
std::string FirstDifference(const std::vector<PageFrame> &expected,
                            const std::vector<PageFrame> &actual) {
    size_t at = 0;
    // If one list is the beginning of the other, this stops at the length of the shorter one.
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    // The test keeps the unsigned subtraction from wrapping: at 2 gives 0, at 10 gives 6. With at
    // 10 the frames 6 to 17 are shown.
    const size_t from = at < 4 ? 0 : at - 4;
    std::ostringstream out;
    out << "page frames part at " << at << " (expected " << expected.size() << ", received "
        << actual.size() << ")\n    expected:" << Join(expected, from, at + 8, at)
        << "\n    received:" << Join(actual, from, at + 8, at);
    return out.str();
}

// Returns at the first kind that fails, so one failure can hide finer ones. Within the hook and
// pages kinds all findings are gathered into one text.
std::optional<Failure> Check(const Expectation &e, const Outcome &o) {
    if (!o.started)
        return Failure{"hook", "the job did not start"};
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
        // A page that is turned off must not appear at all. With 3 copies any other page must
        // appear 3 times.
        const int want = page.turnedOff ? 0 : e.copies;
        // Asking count first keeps operator[] from adding an entry for a page that never arrived.
        const int got = times.count(label) ? times[label] : 0;
        if (got != want)
            counts << " " << label << " printed " << got << " times, not " << want << ";";
    }
    // This also guards the e.pages.at below, which would throw for a label the model does not
    // know.
    for (const auto &[label, n] : times)
        if (!e.pages.count(label))
            counts << " unknown page " << label << ";";
    if (!counts.str().empty())
        return Failure{"pages", counts.str() + "\n  " + FirstDifference(e.frames, actual)};

    // Works on copies, so the marks are still there for the comparison after it. Equal lists
    // without marks but unequal ones with them give "marks" instead of "order".
    auto unmarked = [](std::vector<PageFrame> frames) {
        for (PageFrame &f : frames)
            f.firstHalf = false;
        return frames;
    };
    if (unmarked(e.frames) != unmarked(actual))
        return Failure{"order", FirstDifference(e.frames, actual)};
    if (e.frames != actual)
        return Failure{"marks", FirstDifference(e.frames, actual)};

    std::map<int, int> sectionOfSession;
    for (const Received &r : received) {
        if (r.frame.label.empty())
            continue;
        // Blanks were skipped above because they have no label to look up, so their tag and
        // session go unchecked.
        const ModelPage &page = e.pages.at(r.frame.label);
        if (r.tag != page.tag)
            return Failure{"tag", r.frame.label + " printed under \"" + r.tag +
                                      "\", started under \"" + page.tag + "\""};
        // emplace leaves an existing entry alone, so the first labelled page fixes the section of
        // its session. Pages of sections 1, 1 and 2 in one session fail at the third. Two sessions
        // may hold the same section.
        auto [known, fresh] = sectionOfSession.emplace(r.session, page.section);
        if (!fresh && known->second != page.section)
            return Failure{"session",
                           "session " + std::to_string(r.session) + " holds pages of sections " +
                               std::to_string(known->second) + " and " +
                               std::to_string(page.section) + " (" + r.frame.label + ")"};
    }
    return std::nullopt;
}

// The keys must match the kinds that Check returns. An unknown kind gives an empty text, not null.
const char *KindMeaning(const std::string &kind) {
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

std::string Features(const Expectation &e) {
    std::string text;
    for (const std::string &f : e.features)
        text += (text.empty() ? "" : ", ") + f;
    return text.empty() ? "one-up" : text;
}

// The expectation is worked out again from the job, so the caller needs only the failure and the
// raw frames. These are printed as received, with the session and tag frames that the expected
// list does not have.
void PrintJob(const Job &job, const Failure &failure, const Lines &received) {
    const Expectation e = ExpectJob(job);
    std::cout << "  seed " << job.seed << " (" << Features(e) << "): " << failure.kind << ": "
              << failure.detail << "\n  job description:\n"
              << DescribeJob(job) << "  expected page frames:" << Frames(e.frames)
              << "\n  received frames:";
    for (const std::string &f : received)
        std::cout << " " << f;
    std::cout << "\n";
}

} // namespace proptest
