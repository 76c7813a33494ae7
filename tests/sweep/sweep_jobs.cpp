#include "sweep_jobs.h"

#include "records/page_header.h"
#include "spool/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>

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

// A remote overlay source, copied into the temp directory at validation;
// the day's first job also removes stale spool files.
void RemoteOverlayAndCleanUp(WholeJob &job, JobSetup &) {
    job.reportRemote();
    std::ofstream(job.driver().file("form.ovl"), std::ios::binary) << "overlay form";
    const plat::SystemTime dayBefore = {2024, 3, 5, 1, 12, 0, 0, 0};
    job.fixture().registry().setBinary(job.fixture().registry().driverKey(), "LastEraseTime",
                                       &dayBefore, sizeof dayBefore);
    for (const char *name : {"DSPFFF0.tmp", "DSPFFF1.tmp"}) {
        const std::string path = job.fixture().dir().file(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(kSpoolFileSignature), kSpoolSignatureSize);
        std::error_code ec;
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(72), ec);
    }
}

std::vector<int> RemoteOverlay(WholeJob &job) {
    return Pages(job, job.record("S1").overlay(job.driver().file("form.ovl"), false), "AB");
}

// No job record from the spooler: the user that runs the job, the current
// time; no temp path in the registry and none in the environment that can
// hold files, so the Windows directory is the temp directory.
void UndescribedInSystemPlaces(WholeJob &job, JobSetup &setup) {
    job.printer().setJobAvailable(false);
    job.fixture().registry().deleteValue(job.fixture().registry().driverKey(), kTempFilePathValue);
    const std::string missing = job.fixture().dir().file("missing");
#ifdef _WIN32
    // the Windows directory is the machine's own: the temp path is the job's
    setup.env.push_back(std::make_unique<kvtest::ScopedEnv>("TMP", job.fixture().dir().path()));
    setup.env.push_back(std::make_unique<kvtest::ScopedEnv>("TEMP", job.fixture().dir().path()));
    (void)missing;
#else
    setup.env.push_back(std::make_unique<kvtest::ScopedEnv>("TMPDIR", missing));
    setup.env.push_back(
        std::make_unique<kvtest::ScopedEnv>("KVSPOOL_WINDOWS_DIR", job.fixture().dir().path()));
#endif
}

std::vector<int> Undescribed(WholeJob &job) {
    return Pages(job, job.record("S1").layout(1), "ABC");
}

// A report from each side, each the first of its code (a job starts the
// message program once per code): a model the resource module does not know,
// which the job header reports (505 on the output side; the page still
// prints), then a page record asking for a form replay that the form module
// refuses (508 on the spooler side).
void RefusedForm(WholeJob &, JobSetup &setup) {
    setup.env.push_back(std::make_unique<kvtest::ScopedEnv>("KV_SPY_FORM_RESULT", "0"));
}

std::vector<int> Reporting(WholeJob &job) {
    std::vector<int> results;
    results.push_back(job.settings(job.record("S1").word(DocSettings::kModelId, 99)));
    results.push_back(job.page("A"));
    jobtest::Eventually([] {
        return plat::fault::calls(plat::fault::Kind::Process, plat::fault::Side::Output) > 0;
    });
    results.push_back(job.settings(job.record("S2", 18).formReplay()));
    job.endDoc();
    return results;
}

// The output thread prints the first page and waits while the spooler side
// is inside the second (the page start has left the job lock the thread may
// need), and prints the second and waits again while the spooler side is
// inside the third; the third page and the end of the job come while it
// waits.
std::vector<int> ThreadWaits(WholeJob &job) {
    std::vector<int> results;
    results.push_back(job.settings(job.record("S1")));
    results.push_back(job.page("A"));
    uint32_t looks = 0;
    for (const char *data : {"B#", "C#"}) {
        results.push_back(job.startPage());
        ThreadPace::CatchUp(job, ++looks);
        std::vector<uint8_t> page = Bytes(data);
        page.resize(page.size() + 4, 0); // the page flags: content
        // the spooler sees a page's data taken only in part (as page() does)
        uint32_t written = 0;
        const int taken = job.write(page, &written);
        results.push_back(taken && written == page.size() ? 1 : 0);
        results.push_back(job.endPage());
    }
    job.endDoc();
    return results;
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
        {"remote overlay", RemoteOverlay, false, RemoteOverlayAndCleanUp},
        {"undescribed", Undescribed, false, UndescribedInSystemPlaces},
        {"reporting", Reporting, false, RefusedForm, {"505", "508"}, "Process"},
        {"thread waits", ThreadWaits, false, nullptr, {}, "*", true},
    };
    return jobs;
}

} // namespace sweep
