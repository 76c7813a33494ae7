#include "sweep_jobs.h"

namespace sweep {

namespace {

using jobtest::kPageBlank;
using jobtest::kPageContent;
using jobtest::Record;
using jobtest::WholeJob;

std::vector<uint8_t> Bytes(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The settings, the pages (a lower-case label is a blank page), the end.
std::vector<int> Pages(WholeJob &job, const Record &settings, const std::string &labels,
                       bool abort = false) {
    std::vector<int> results;
    results.push_back(job.settings(settings));
    for (char label : labels) {
        const bool blank = label >= 'a' && label <= 'z';
        results.push_back(job.page(std::string(1, label), blank ? kPageBlank : kPageContent));
    }
    if (abort)
        job.abort();
    else
        job.endDoc();
    return results;
}

std::vector<int> OneUpWithChange(WholeJob &job) {
    std::vector<int> results;
    results.push_back(job.settings(job.record("S1")));
    results.push_back(job.page("A"));
    results.push_back(job.settings(job.record("S2", 18).word(DocSettings::kPaperId, 4)));
    results.push_back(job.page("B"));
    job.endDoc();
    return results;
}

std::vector<int> TwoUpDuplex(WholeJob &job) {
    return Pages(
        job,
        job.record("S1").layout(1).duplex().word(DocSettings::kModelId, jobtest::kModelExchange),
        "ABCDE");
}

std::vector<int> Booklet(WholeJob &job) {
    return Pages(job, job.record("S1").booklet(2), "ABCDEFGHI");
}

std::vector<int> Reverse(WholeJob &job) {
    return Pages(job, job.record("S1").reverse().layout(1), "ABC");
}

std::vector<int> SystemCopies(WholeJob &job) {
    return Pages(job, job.record("S1").systemCopies(2), "AB");
}

std::vector<int> BlankSkipping(WholeJob &job) {
    return Pages(job, job.record("S1").blankPageTest(), "AbCd");
}

std::vector<int> Direct(WholeJob &job) {
    std::vector<int> results;
    results.push_back(job.settings(job.record("S1")));
    results.push_back(job.startPage());
    results.push_back(job.write(jobtest::Marker(10)));
    results.push_back(job.write(Bytes("0123456789")));
    results.push_back(job.endPage());
    job.endDoc();
    return results;
}

std::vector<int> FormReplay(WholeJob &job) {
    Record record = job.record("S1");
    record.formReplay()
        .dword(DocSettings::kReplayFormValue, 42)
        .word(DocSettings::kPaperId, 9)
        .word(DocSettings::kSecondPaperId, 9);
    return Pages(job, record, "AB");
}

std::vector<int> Abort(WholeJob &job) {
    return Pages(job, job.record("S1").layout(1), "ABC", true);
}

} // namespace

const std::vector<JobKind> &Jobs() {
    static const std::vector<JobKind> jobs = {
        {"1-up, change", OneUpWithChange},
        {"2-up duplex", TwoUpDuplex},
        {"booklet", Booklet},
        {"reverse", Reverse},
        {"copies", SystemCopies},
        {"blank skip", BlankSkipping},
        {"direct", Direct},
        {"form replay", FormReplay},
        {"abort", Abort, true},
    };
    return jobs;
}

} // namespace sweep
