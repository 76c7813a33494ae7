// kvspool replay JOB [-o OUT]: plays the spooler through the library with the
// command's own print host, registry and temp directory.
#include "commands.h"
#include "driver_check.h"
#include "driver_location.h"
#include "help_text.h"
#include "hook_library.h"
#include "host_printer.h"
#include "inspect.h"
#include "interrupt_watch.h"
#include "job_description.h"
#include "job_input.h"
#include "job_runner.h"
#include "job_watch.h"
#include "json_run.h"
#include "progress_line.h"
#include "records/doc_settings.h"
#include "records/page_header.h"
#include "registry_access.h"
#include "replay_output.h"
#include "replay_summary.h"
#include "scratch.h"
#include "sheet_reader.h"
#include "spool/temp_dir.h"
#include "tool_error.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace kvtool {

namespace fs = std::filesystem;

namespace {

struct ReplayOptions {
    std::string job;
    std::string as; // "job" or "capture"; empty: told by its content
    std::string output;
    std::string driver;
    std::string library;
    std::string keepFiles;
    std::string capture;
    bool quiet = false;
    bool json = false;
    bool noDriverCheck = false;
};

// The diagnostic switches of a registry the user chose: "KVCLUE" (0 when
// unset) and "KVCLUEFILE".
struct ClueSetting {
    // Stays 0 when the key or value is missing or the value is not a DWORD, so callers can compare
    // it with the known modes without a separate error path.
    uint32_t mode = 0;
    std::string file;
};

// Reads the registry that is in force at the time of the call. Replay calls it before the job and
// again after it, and compares the two modes to learn whether a capture took place.
ClueSetting ClueSettingOfStore() {
    ClueSetting clue;
    RegistryKey key;
    if (key.open(ParseKeyPath(kCaptureKey)) != plat::kErrorSuccess)
        return clue;
    // The size goes in as the room in the buffer, which is why it is set again before the second
    // query.
    uint32_t type = 0, value = 0, size = sizeof value;
    if (plat::regQueryValueEx(key.handle(), kCaptureModeValue, &type,
                              reinterpret_cast<uint8_t *>(&value), &size) == plat::kErrorSuccess &&
        type == plat::kRegDword)
        clue.mode = value;
    // The buffer is zeroed and offered one byte short, so the text ends in a null even if the
    // stored string has none.
    char file[plat::kMaxPath] = {};
    size = sizeof file - 1;
    if (plat::regQueryValueEx(key.handle(), kCaptureFileValue, &type,
                              reinterpret_cast<uint8_t *>(file), &size) == plat::kErrorSuccess &&
        type == plat::kRegSz)
        clue.file = file;
    return clue;
}

// Where the job's spool files go and how the job finds that place.
struct SpoolPlace {
    std::string tempDir;
    bool ownRegistry = false;
    std::vector<std::string> before; // spool files there before the job (a shared place)
    ClueSetting clue;                // of a registry the user chose
    // the command's own registry and temp directory, set while the job runs
    std::unique_ptr<EnvironmentScope> registryScope, tempScope;
    void leave() {
        registryScope.reset();
        tempScope.reset();
    }
};

// Strips every trailing slash, so "/tmp//" becomes "/tmp". The size test keeps the root "/" whole
// and lets an empty string through without calling back() on it.
std::string DirectoryWithoutSeparator(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// Where a capture goes must take a file: refused before the job with the
// reason, since the library cannot say why a capture did not start.
void CheckCapturePlace(const std::string &path, const std::string &origin) {
    // The origin is the text put before the path in each message, such as the option's name, so
    // that the user sees which setting to change. Returning without an exception means the place
    // passed.
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status))
            throw ToolError(origin + path +
                            ": not a regular file: the capture's size is how the command checks "
                            "that the whole spool stream went there");
        if (access(path.c_str(), W_OK) != 0)
            throw ToolError(origin + path + ": the capture cannot be written (" +
                            std::generic_category().message(errno) + ")");
        return;
    }
    // Reached when there is no such file yet. The path is made absolute first, since a bare name
    // like "job.cap" has an empty parent path; this way its directory is the current one.
    fs::path dir = fs::absolute(path, error).parent_path();
    if (!fs::is_directory(dir, error))
        throw ToolError(origin + path + ": the capture cannot start: the directory " +
                        dir.string() + " does not exist");
    // Making a new entry in a directory takes both write and search permission, so both are asked
    // for.
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw ToolError(origin + path + ": the capture cannot start: the directory " +
                        dir.string() + " cannot be written (" +
                        std::generic_category().message(errno) + ")");
}

// Copies the replay file a form-replay job left in formDir to <output>.kvr;
// returns its new name, or empty when there is none.
std::string KeepReplayFile(const std::string &formDir, const std::string &output) {
    if (formDir.empty() || output.empty())
        return {};
    std::error_code error;
    // The first file with the extension is taken, in whatever order the directory lists them. A
    // directory that cannot be read gives the same empty answer as one without a replay file.
    for (fs::directory_iterator it(formDir, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".kvr")
            continue;
        // The suffix is added to the full name: "sample.prn" gives "sample.prn.kvr". A file
        // already there is overwritten.
        std::string kept = output + ".kvr";
        fs::copy_file(it->path(), kept, fs::copy_options::overwrite_existing, error);
        if (error)
            throw ToolError(kept + ": the form replay file cannot be kept there (" +
                            error.message() + ")");
        return kept;
    }
    return {};
}

// A form-replay job: its settings ask the form module for a replay file.
bool FormReplayJob(const JobDescription &job) {
    // One settings step with this replay code is enough to make the whole job a form-replay job,
    // wherever it stands among the steps.
    constexpr uint16_t kReplayCodeForm = 2;
    for (const Step &step : job.steps) {
        if (step.kind == Step::Kind::Settings &&
            DocSettings(step.block.data(), static_cast<uint32_t>(step.block.size())).replayCode() ==
                kReplayCodeForm)
            return true;
    }
    return false;
}

// Pages the description may have marked blank: those whose flags say so,
// and raw pages, whose flags are inside their data.
uint32_t PagesMaybeBlank(const JobDescription &job) {
    // Counts repeats, so a blank page step repeated 3 times adds 3. The result is an upper limit:
    // a raw page is counted without looking into its data.
    uint32_t n = 0;
    for (const Step &step : job.steps) {
        if (step.kind == Step::Kind::Page && (step.rawPage || (step.pageFlags & kPageFlagBlank)))
            n += step.repeat;
    }
    return n;
}

// Filled by ExpectedPages. The parts are kept beside the total so that Replay can spell out the
// sum when pages are missing.
struct PageCount {
    uint32_t kept = 0;    // pages the library keeps of those spooled
    uint32_t leftOut = 0; // of them, turned off as blank
    uint32_t copies = 1;  // passes the system makes
    uint64_t expected = 0;
};

// The pages that must reach the job control module. The sheets read back
// give the pages left out and the copies; without them (a job whose output
// failed leaves no complete index) every page marked blank may have been
// left out, and one pass is all that can be counted on.
PageCount ExpectedPages(const JobDescription &job, const RunResult &result,
                        const SheetLayout &sheets) {
    PageCount count;
    // a form-replay job keeps its first page; the rest of its data is dropped
    count.kept =
        FormReplayJob(job) ? std::min<uint32_t>(result.pagesSpooled, 1) : result.pagesSpooled;
    // Capped at the pages kept, because the subtraction below is unsigned and would wrap to a huge
    // number. This matters for a form-replay job, which keeps 1 page while its description may
    // mark several as blank.
    count.leftOut = std::min(sheets.ok ? sheets.pagesLeftOut() : PagesMaybeBlank(job), count.kept);
    // The index stores repeats beyond the first pass, hence the added 1. With 5 pages kept, 1 left
    // out and 1 repeat, 4 pages times 2 passes make 8 expected.
    count.copies = sheets.ok ? sheets.repeats + 1 : 1;
    count.expected = static_cast<uint64_t>(count.kept - count.leftOut) * count.copies;
    return count;
}

// The command's own registry, with the diagnostic switches --keep-files and
// --capture set in it, and a temp directory: the one --keep-files names,
// else the scratch directory's.
SpoolPlace OwnSpoolPlace(const ReplayOptions &o, const JobDescription &job,
                         const ScratchDir &scratch) {
    SpoolPlace place;
    place.ownRegistry = true;
    place.registryScope =
        std::make_unique<EnvironmentScope>("KVSPOOL_REGISTRY", scratch.sub("registry"));
    if (!o.keepFiles.empty()) {
        std::error_code error;
        fs::create_directories(o.keepFiles, error);
        if (error || !fs::is_directory(o.keepFiles))
            throw ToolError(o.keepFiles + ": cannot be made a directory for the temp files" +
                            (error ? " (" + error.message() + ")" : std::string()));
        // the library would fall back on another temp directory and keep
        // the files there
        if (access(o.keepFiles.c_str(), W_OK | X_OK) != 0)
            throw ToolError(o.keepFiles + ": the job cannot write its temp files there (" +
                            std::generic_category().message(errno) +
                            "); give --keep-files a directory this user may write");
        place.tempDir = fs::absolute(o.keepFiles).lexically_normal().string();
        place.tempDir = DirectoryWithoutSeparator(place.tempDir);
        place.before = SpoolFilesIn(place.tempDir);
        SetRegistryDword(ParseKeyPath(kCaptureKey), kCaptureModeValue, kClueKeepFiles);
    } else {
        place.tempDir = scratch.sub("temp");
    }
    if (!o.capture.empty()) {
        CheckCapturePlace(o.capture, "--capture ");
        SetRegistryDword(ParseKeyPath(kCaptureKey), kCaptureModeValue, kClueCapture);
        SetRegistryString(ParseKeyPath(kCaptureKey), kCaptureFileValue,
                          fs::absolute(o.capture).string());
    }
    const std::string dir = SendSpoolFilesTo(job, place.tempDir, place.tempScope);
    if (dir != place.tempDir) {
        place.tempDir = dir;
        place.before = SpoolFilesIn(place.tempDir);
    }
    return place;
}

// The registry the user chose ($KVSPOOL_REGISTRY) and the temp directory
// the library selects with it, which other jobs may share.
SpoolPlace SharedSpoolPlace(const JobDescription &job) {
    SpoolPlace place;
    char dir[plat::kMaxPath] = {};
    std::string key = DriverKey(job.printer.driver.value_or(""));
    if (!SelectTempDirectory(job.printer.driver ? key.c_str() : nullptr, dir, sizeof dir))
        plat::getTempPath(sizeof dir, dir);
    place.tempDir = DirectoryWithoutSeparator(dir);
    place.before = SpoolFilesIn(place.tempDir);
    place.clue = ClueSettingOfStore();
    if (place.clue.mode == kClueCapture)
        CheckCapturePlace(place.clue.file, "\"KVCLUEFILE\" ");
    return place;
}

SpoolPlace ChooseSpoolPlace(const ReplayOptions &o, const JobDescription &job,
                            const ScratchDir &scratch) {
    const bool ownRegistry = !Environment("KVSPOOL_REGISTRY");
    if (!ownRegistry && (!o.keepFiles.empty() || !o.capture.empty()))
        throw ToolError("--keep-files and --capture set the diagnostic switches of the "
                        "command's own registry; unset KVSPOOL_REGISTRY or set \"KVCLUE\" there "
                        "with kvspool reg");
    return ownRegistry ? OwnSpoolPlace(o, job, scratch) : SharedSpoolPlace(job);
}

// The example form module puts a form-replay job's replay file into
// $KVFORM_DIR; unless the user chose that place, it is the scratch
// directory's and the file is kept beside the output afterwards.
struct FormReplayPlace {
    std::string dir; // empty: the user's
    std::unique_ptr<EnvironmentScope> scope;
};

FormReplayPlace ChooseFormReplayPlace(const ScratchDir &scratch) {
    FormReplayPlace place;
    if (!Environment("KVFORM_DIR")) {
        place.dir = scratch.sub("form");
        place.scope = std::make_unique<EnvironmentScope>("KVFORM_DIR", place.dir);
    }
    return place;
}

// The job played to its close, and the reports its message programs logged.
struct JobPlayed {
    RunResult result;
    std::vector<JobReport> reports;
    double seconds = 0;
};

JobPlayed PlayJob(const JobDescription &job, const HookLibrary &library,
                  const std::string &driverIni, HostPrinter &printer, SpoolFileLinks &index,
                  const ScratchDir &scratch, bool quiet) {
    RunOptions run;
    run.library = &library;
    run.driverIni = driverIni;
    run.beforeClose = [&index] { index.take(); };
    auto start = std::chrono::steady_clock::now();
    JobPlayed played;
    JobReports watched;
    {
        JobWatch watch(scratch.sub("messages"));
        ProgressLine progress(!quiet && isatty(STDERR_FILENO), printer);
        played.result =
            RunJob(job, run, printer, [&](const RunProgress &p) { progress.update(p); });
        watched = watch.finish(played.result.programsStarted);
    }
    played.reports = std::move(watched.reports);
    const size_t reported = played.reports.size();
    if (watched.programs > reported)
        played.result.problems.push_back("the job started the driver's message program " +
                                         std::to_string(watched.programs - reported) +
                                         (watched.programs - reported == 1 ? " time" : " times") +
                                         " without a report in its log ($KVMSGPROG_LOG)");
    played.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return played;
}

// Where the spool stream went: --capture, or "KVCLUE" 1 in the registry
// the user chose, which the job resets when it captures.
std::string CaptureFileOf(const std::string &capture, const ClueSetting &clue,
                          const RunResult &result) {
    if (clue.mode == kClueCapture && result.started && ClueSettingOfStore().mode != kClueCapture)
        return clue.file;
    return capture;
}

// The spool files in the temp directory that were not there before the job.
std::vector<std::string> FilesLeft(const SpoolPlace &place) {
    std::vector<std::string> left;
    for (const std::string &name : SpoolFilesIn(place.tempDir)) {
        if (std::find(place.before.begin(), place.before.end(), name) == place.before.end())
            left.push_back(name);
    }
    return left;
}

bool DirectJob(const JobDescription &job) {
    return std::any_of(job.steps.begin(), job.steps.end(),
                       [](const Step &step) { return step.kind == Step::Kind::Direct; });
}

// The whole spool stream, byte for byte, is in a capture.
void CheckCapture(ReplaySummary &s, RunResult &result) {
    if (!s.captured || !result.started)
        return;
    std::error_code error;
    s.capturedBytes = fs::file_size(s.captureFile, error);
    if (error)
        result.problems.push_back(s.captureFile + ": the capture did not start (" +
                                  error.message() + ")");
    else if (s.capturedBytes != result.spooledBytes)
        result.problems.push_back(s.captureFile + ": the capture holds " +
                                  Count(s.capturedBytes, "byte", "bytes") + " of the " +
                                  Count(result.spooledBytes, "byte", "bytes") + " spooled");
}

// Every page spooled, less those the blank-page test turned off, comes
// out of the job control module once for each copy the system makes: as
// a page frame of the example module in the printer output, or in the
// form module's replay file that a form-replay job's output goes into.
void CountPagesOut(const JobDescription &job, const FrameCounter &printed, ReplaySummary &s,
                   RunResult &result) {
    FrameCounter frames = printed;
    if (!s.formFile.empty())
        frames.feed(ReadOwnFile(s.formFile));
    s.pagesOut = frames.pages();
    s.pagesCounted = true;
    if (!result.started || result.aborted || s.direct || s.captured)
        return;
    const PageCount count = ExpectedPages(job, result, s.sheets);
    s.pagesCounted = frames.frames() > 0 || count.expected == 0;
    if (s.pagesCounted && frames.pages() < count.expected)
        result.problems.push_back(
            std::to_string(frames.pages()) + " of " + std::to_string(count.expected) +
            " pages came out of the job control module (" + std::to_string(count.kept) +
            " spooled, " + std::to_string(count.leftOut) +
            (s.sheets.ok ? " left out as blank, " : " marked blank, ") +
            (count.copies == 1
                 ? std::string("printed once")
                 : "printed " + std::to_string(count.copies) + " times by the system") +
            ")");
}

// Each code once, in the order of its first report, with how often it
// came: the job's own count, for it starts the message program only at a
// code's first report (else the programs' log).
std::vector<std::pair<JobReport, uint32_t>>
ReportsByCode(const std::vector<JobReport> &reports, const std::map<uint32_t, uint32_t> &counts) {
    std::vector<std::pair<JobReport, uint32_t>> byCode;
    for (const JobReport &r : reports) {
        auto same = std::find_if(byCode.begin(), byCode.end(), [&](const auto &seen) {
            return seen.first.code == r.code && seen.first.driverIni == r.driverIni;
        });
        if (same == byCode.end())
            byCode.emplace_back(r, 1);
        else
            ++same->second;
    }
    for (auto &[r, times] : byCode) {
        auto counted = counts.find(r.code);
        if (counted != counts.end())
            times = std::max(times, counted->second);
    }
    return byCode;
}

// What made the job fail, as the stderr lines say it: the reports, then
// the problems.
std::vector<std::string> Failures(const ReplaySummary &s, const RunResult &result) {
    std::vector<std::string> failures;
    for (const auto &[r, times] : s.byCode)
        failures.push_back("the job reported error " + std::to_string(r.code) +
                           (times > 1 ? " " + std::to_string(times) + " times" : "") + " (" +
                           r.driverIni + "): " + ReportMeaning(r.code));
    failures.insert(failures.end(), result.problems.begin(), result.problems.end());
    return failures;
}

// Where the job's bytes went and the spool files it left: the capture, the
// printer output put in place, the form module's replay file kept.
void SumUpFiles(ReplaySummary &s, const ReplayOptions &o, const SpoolPlace &place,
                const FormReplayPlace &form, PrinterOutput &output, bool writeFailed,
                RunResult &result) {
    s.captureFile = CaptureFileOf(o.capture, place.clue, result);
    s.captured = !s.captureFile.empty();
    if (std::string problem = FinishPrinterOutput(output, writeFailed, s.captured);
        !problem.empty())
        result.problems.push_back(problem);
    s.left = FilesLeft(place);
    s.keeping = !o.keepFiles.empty() || place.clue.mode == kClueKeepFiles;
    s.formFile = KeepReplayFile(form.dir, output.toStdout ? std::string() : output.name);
}

// The sheets of a job that printed its pages through the page index, read
// back from the index it left.
void ReadSheetsBack(ReplaySummary &s, const JobDescription &job, const SpoolFileLinks &index,
                    const RunResult &result) {
    s.direct = DirectJob(job);
    s.countSheets = result.started && !result.aborted && result.problems.empty() && !s.direct &&
                    !s.captured && result.pagesSpooled > 0;
    if (s.countSheets) {
        s.sheets = ReadFirstIndex(index.files(), nullptr);
        s.sheets.printerCopies = PrinterCopies(job);
    }
}

// Says the warnings and failures on stderr and sets the exit status; the
// files left behind are failures too, said after the summary. Returns how
// many failures were said.
size_t SayFailures(ReplaySummary &s) {
    for (const std::string &warning : s.warnings)
        std::fprintf(stderr, "kvspool: warning: %s\n", warning.c_str());
    for (const std::string &failure : s.failures)
        std::fprintf(stderr, "kvspool: %s\n", failure.c_str());
    const size_t said = s.failures.size();
    if (!s.keeping)
        for (const std::string &name : s.left)
            s.failures.push_back("the job left " + s.tempDir + "/" + name + " behind");
    s.status = !s.failures.empty() ? kExitJobFailed : 0;
    return said;
}

int Replay(const ReplayOptions &o) {
    JobInput input = ReadJobInput(o.job, o.as);
    const JobDescription &job = input.job;
    ReplaySummary s;
    s.job = o.job;
    s.fromCapture = input.capture;
    s.pagesDescribed = job.pages;
    s.driverIni = FindDriverIni(o.driver); // the driver directory as well
    HookLibrary library(o.library);
    s.library = library.path();
    if (!o.noDriverCheck)
        CheckJobDriver(job, s.driverIni, FormReplayJob(job));

    ScratchDir scratch("replay");
    SpoolPlace place = ChooseSpoolPlace(o, job, scratch);
    if (!place.ownRegistry)
        s.registry = Environment("KVSPOOL_REGISTRY");
    s.tempDir = place.tempDir;
    FormReplayPlace form = ChooseFormReplayPlace(scratch);
    PrinterOutput output = OpenPrinterOutput(o.job, o.output, o.capture);
    s.outputName = output.name;
    s.toStdout = output.toStdout;
    s.outputFile = output.file != nullptr;
    s.captureByOption = !o.capture.empty();
    if (o.json)
        ExpectJsonDocument("replay", output.report);

    HostPrinter printer(job, output.stream);
    // The sheets, as the library ordered them: the page index this run
    // wrote, kept by links once the document has ended.
    SpoolFileLinks index(place.tempDir, scratch.sub("index"), place.before);
    JobPlayed played = PlayJob(job, library, s.driverIni, printer, index, scratch, o.quiet);
    RunResult &result = played.result;
    s.seconds = played.seconds;

    SumUpFiles(s, o, place, form, output, printer.writeFailed(), result);
    ReadSheetsBack(s, job, index, result);
    place.leave();
    form.scope.reset();
    CheckCapture(s, result);
    CountPagesOut(job, printer.frames(), s, result);
    s.byCode = ReportsByCode(played.reports, result.reportCounts);
    s.failures = Failures(s, result);
    if (input.capture && !input.capture->warning.empty())
        s.warnings.push_back(o.job + ": " + input.capture->warning);
    const size_t shownBeforeSummary = SayFailures(s);

    s.outputBytes = printer.bytesWritten();
    s.pagesSpooled = result.pagesSpooled;
    s.aborted = result.aborted;
    if (o.json && ClaimJsonDocument())
        WriteJsonSummary(output.report, s);
    else if (!o.json && !o.quiet)
        WriteTextSummary(output.report, s);
    for (size_t i = shownBeforeSummary; i < s.failures.size(); ++i)
        std::fprintf(stderr, "kvspool: %s\n", s.failures[i].c_str());
    return s.status;
}

} // namespace

void AddReplayCommand(CLI::App &app, int &status) {
    auto options = std::make_shared<ReplayOptions>();
    CLI::App *cmd = app.add_subcommand(
        "replay", "Play the spooler: run a job description through the library's hook "
                  "operations and write what reaches the printer to a file");
    cmd->add_option("JOB", options->job,
                    "The job description (docs/job-format.md), or a capture file (the raw spool "
                    "stream of a job); - reads a description from standard input")
        ->required();
    cmd->add_option("--as", options->as,
                    "Read JOB as this kind instead of telling it by its content: job or capture")
        ->check(CLI::IsMember({"job", "capture"}));
    cmd->add_option("-o,--output", options->output,
                    "Where the printer's bytes go (default: JOB's name with .prn, in the current "
                    "directory; - for standard output)");
    cmd->add_option("--driver", options->driver,
                    "The driver: its ini file or a directory with driver.ini (default: "
                    "$KVSPOOL_DRIVER, else the example driver beside the command)");
    cmd->add_option("--library", options->library,
                    "The spool hook library to replay with (default: the installed "
                    "libkvspool.so beside the command, else the one of its build tree)");
    cmd->add_option("--keep-files", options->keepFiles,
                    "Keep the job's temp files (page index, page and settings files) in this "
                    "directory, for kvspool inspect");
    cmd->add_option("--capture", options->capture,
                    "Capture the raw spool stream into this file instead of printing");
    cmd->add_flag("-q,--quiet", options->quiet, "No summary and no progress line");
    cmd->add_flag("--json", options->json,
                  "The summary as JSON (the schema is in docs/json.md), on standard output (on "
                  "standard error with -o -)");
    cmd->add_flag("--no-driver-check", options->noDriverCheck,
                  "Play the job even when a module it needs cannot be used (to see what the "
                  "library makes of it)");
    cmd->footer(HelpFooter(
        {"kvspool replay examples/jobs/sample.job -o out/sample.prn",
         "kvspool replay job.job --keep-files kept && kvspool inspect kept/*",
         "kvspool replay job.job --capture job.cap --json", "kvspool replay customer.cap"},
        "JOB may be a capture file: its records and page data are played in their order, each "
        "run of page data as one page (kvspool inspect --as-job writes it as a description). "
        "The summary names the pages spooled, the sheets printed, the bytes written, the "
        "copies, the time and the temp files left. Unless $KVSPOOL_REGISTRY is set, the job "
        "runs on a registry and temp directory of its own that are removed after it. The "
        "modules the job needs are checked before it starts. The job's error reports are shown "
        "on stderr; a report, or fewer pages coming out of the example job control module than "
        "were spooled (less those left out as blank, times the copies the system makes), gives "
        "exit status 2."));
    cmd->callback([options, &status] { status = RunWatched([&] { return Replay(*options); }); });
}

} // namespace kvtool
