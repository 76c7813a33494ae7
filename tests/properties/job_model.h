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

} // namespace proptest
