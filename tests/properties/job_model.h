// What the job control module must receive for a generated job, worked out
// from the job alone: sections, sheets, blank pages left out, booklets,
// reverse order, copies and the first-half marks, without the library's own
// ordering code.
#pragma once

#include "job_generator.h"

#include <map>
#include <string>
#include <vector>

namespace proptest {

// How a settings block compares with the one in force, in the fields the
// jobs vary: 0 no change, 1 a change, 2 only the page turned (size pairs
// swapped and the orientation changed).
int CompareFields(const Fields &inForce, const Fields &next);

// One page frame: a page (its label) or a blank, with or without the
// first-half mark.
struct PageFrame {
    std::string label; // empty for a blank
    bool firstHalf = false;

    bool operator==(const PageFrame &) const = default;
};
std::string FrameText(const PageFrame &frame); // "P:p3^", "B"

// A page of the job as the model sees it.
struct ModelPage {
    std::string label;
    std::string tag; // what the settings frame in force for it reads: the tag, "/c<n>"
    int section = 0; // the section it belongs to, counted over the job
    bool turnedOff = false;
};

struct Expectation {
    std::vector<PageFrame> frames; // every repetition
    std::map<std::string, ModelPage> pages;
    int copies = 1; // how often each page that is not turned off is printed
    // what the job does, for the reports of a failure
    std::vector<std::string> features;
};

Expectation ExpectJob(const Job &job);

// What the model says of a job of GenerateBatchJob.
enum class Coverage {
    Pages,     // ExpectJob: every page frame in its order (a job with nothing wrong that ends
               // with its document end)
    Beginning, // the frames it prints are a beginning of ExpectJob's: an abort or a close
               // without a document end stops the output thread wherever it is
    Direct,    // ExpectDirectOutput: the printer bytes of a direct-mode job
    Alone,     // only the same job run alone tells: form replay, a failing printer or
               // module, a direct-mode job that does not end with its document end
};
Coverage CoverageOf(const Job &job);

// The printer bytes of a direct-mode job that ends with its document end:
// the bytes behind each marker, in order (each page brings just as many as
// its marker announces, so every marker is one).
std::string ExpectDirectOutput(const Job &job);

// The codes a job may report, and whether it must report at all.
struct Reports {
    std::vector<std::string> codes; // none: the job must not report
    bool must = false;
};
Reports ExpectReports(const Job &job);

} // namespace proptest
