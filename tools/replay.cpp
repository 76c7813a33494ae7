// kvspool replay JOB [-o OUT]: plays the spooler through the library with the
// command's own print host, registry and temp directory.
#include "commands.h"
#include "driver_check.h"
#include "driver_location.h"
#include "help_text.h"
#include "hex_bytes.h"
#include "hook_library.h"
#include "host_printer.h"
#include "inspect.h"
#include "interrupt_watch.h"
#include "job_description.h"
#include "job_input.h"
#include "job_runner.h"
#include "job_watch.h"
#include "json_run.h"
#include "json_writer.h"
#include "progress_line.h"
#include "records/doc_settings.h"
#include "records/page_header.h"
#include "registry_access.h"
#include "scratch.h"
#include "sheet_reader.h"
#include "spool/temp_dir.h"
#include "tool_error.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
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

std::string Bytes(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// Where the job's spool files go and how the job finds that place.
struct SpoolPlace {
    std::string tempDir;
    bool ownRegistry = false;
    std::vector<std::string> before; // spool files there before the job (a shared place)
};

std::string DirectoryWithoutSeparator(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// The diagnostic switches of a registry the user chose: "KVCLUE" (0 when
// unset) and "KVCLUEFILE".
struct ClueSetting {
    uint32_t mode = 0;
    std::string file;
};

ClueSetting ClueSettingOfStore() {
    ClueSetting clue;
    RegistryKey key;
    if (key.open(ParseKeyPath(kCaptureKey)) != plat::kErrorSuccess)
        return clue;
    uint32_t type = 0, value = 0, size = sizeof value;
    if (plat::regQueryValueEx(key.handle(), kCaptureModeValue, &type,
                              reinterpret_cast<uint8_t *>(&value), &size) == plat::kErrorSuccess &&
        type == plat::kRegDword)
        clue.mode = value;
    char file[plat::kMaxPath] = {};
    size = sizeof file - 1;
    if (plat::regQueryValueEx(key.handle(), kCaptureFileValue, &type,
                              reinterpret_cast<uint8_t *>(file), &size) == plat::kErrorSuccess &&
        type == plat::kRegSz)
        clue.file = file;
    return clue;
}

// Where a capture goes must take a file: refused before the job with the
// reason, since the library cannot say why a capture did not start.
void CheckCapturePlace(const std::string &path, const std::string &origin) {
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
    fs::path dir = fs::absolute(path, error).parent_path();
    if (!fs::is_directory(dir, error))
        throw ToolError(origin + path + ": the capture cannot start: the directory " +
                        dir.string() + " does not exist");
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw ToolError(origin + path + ": the capture cannot start: the directory " +
                        dir.string() + " cannot be written (" +
                        std::generic_category().message(errno) + ")");
}

// Two names of one file; false when either is missing.
bool SameFile(const std::string &a, const std::string &b) {
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

// The printer output under a temporary name in the directory of its place,
// renamed into place by commit and removed when it is not.
class OutputFile {
public:
    explicit OutputFile(const std::string &name) : name_(name) {
        // a device or a pipe is written as it is: it has no place to rename into
        std::error_code error;
        fs::file_status status = fs::status(name, error);
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            // without a reader the open of a FIFO would wait for one: it is refused instead
            int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd < 0 && errno == ENXIO)
                throw ToolError(name + ": nothing reads this FIFO (named pipe): start its reader "
                                       "first");
            if (fd >= 0)
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            file_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
            if (!file_) {
                const int error = errno;
                if (fd >= 0)
                    ::close(fd);
                throw ToolError(name + ": the output file cannot be created (" +
                                std::generic_category().message(error) + ")");
            }
            committed_ = true;
            return;
        }
        fs::path place(name);
        fs::path dir = place.parent_path().empty() ? fs::path(".") : place.parent_path();
        temp_ = (dir / ("." + place.filename().string() + ".kvspool-XXXXXX")).string();
        int fd = CreatePendingOutput(temp_);
        if (fd < 0 && errno == EINTR)
            ThrowIfInterrupted(); // a signal came first: nothing was made
        if (fd < 0)
            throw ToolError(name + ": the output file cannot be created (" +
                            std::generic_category().message(errno) + ")");
        file_ = fdopen(fd, "wb");
        if (!file_) {
            const int error = errno;
            ::close(fd);
            unlink(temp_.c_str());
            Register({});
            throw ToolError(name + ": the output file cannot be created (" +
                            std::generic_category().message(error) + ")");
        }
    }
    ~OutputFile() {
        if (file_)
            std::fclose(file_);
        if (!committed_) {
            unlink(temp_.c_str());
            Register({});
        }
    }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() const { return file_; }
    bool close() {
        bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }
    // Renames the whole output into place, with the usual permissions of a new file.
    bool commit() {
        if (committed_)
            return true;
        mode_t mask = umask(0);
        umask(mask);
        chmod(temp_.c_str(), 0666 & ~mask);
        committed_ = std::rename(temp_.c_str(), name_.c_str()) == 0;
        if (committed_)
            Register({});
        return committed_;
    }

private:
    static void Register(const std::string &temp) { SetPendingOutput(temp); }
    std::string name_, temp_;
    std::FILE *file_ = nullptr;
    bool committed_ = false;
};

std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the replay file a form-replay job left in formDir to <output>.kvr;
// returns its new name, or empty when there is none.
std::string KeepReplayFile(const std::string &formDir, const std::string &output) {
    if (formDir.empty() || output.empty())
        return {};
    std::error_code error;
    for (fs::directory_iterator it(formDir, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".kvr")
            continue;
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
    uint32_t n = 0;
    for (const Step &step : job.steps) {
        if (step.kind == Step::Kind::Page && (step.rawPage || (step.pageFlags & kPageFlagBlank)))
            n += step.repeat;
    }
    return n;
}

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
    count.leftOut = std::min(sheets.ok ? sheets.pagesLeftOut() : PagesMaybeBlank(job), count.kept);
    count.copies = sheets.ok ? sheets.repeats + 1 : 1;
    count.expected = static_cast<uint64_t>(count.kept - count.leftOut) * count.copies;
    return count;
}

int Replay(const ReplayOptions &o) {
    JobInput input = ReadJobInput(o.job, o.as);
    const JobDescription &job = input.job;
    const std::optional<CaptureSummary> &fromCapture = input.capture;
    std::string driverIni = FindDriverIni(o.driver); // the driver directory as well
    HookLibrary library(o.library);
    if (!o.noDriverCheck)
        CheckJobDriver(job, driverIni, FormReplayJob(job));

    ScratchDir scratch("replay");
    SpoolPlace place;
    ClueSetting clue; // of a registry the user chose
    place.ownRegistry = !Environment("KVSPOOL_REGISTRY");
    if (!place.ownRegistry && (!o.keepFiles.empty() || !o.capture.empty()))
        throw ToolError("--keep-files and --capture set the diagnostic switches of the "
                        "command's own registry; unset KVSPOOL_REGISTRY or set \"KVCLUE\" there "
                        "with kvspool reg");
    std::unique_ptr<EnvironmentScope> registryScope, tempScope;
    if (place.ownRegistry) {
        registryScope =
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
        if (job.printer.driver)
            SetRegistryString(ParseKeyPath(DriverKey(*job.printer.driver)), kTempFilePathValue,
                              place.tempDir);
        // a job whose driver has no name falls back on the system temp path:
        // the process's own directory in $TMPDIR
        tempScope = std::make_unique<EnvironmentScope>("TMPDIR", place.tempDir + "/");
        char own[plat::kMaxPath] = {};
        const uint32_t length = job.printer.driver ? 0 : plat::getTempPath(sizeof own, own);
        if (length > 0 && length < sizeof own) {
            place.tempDir = DirectoryWithoutSeparator(own);
            place.before = SpoolFilesIn(place.tempDir);
        }
    } else {
        char dir[plat::kMaxPath] = {};
        std::string key = DriverKey(job.printer.driver.value_or(""));
        if (!SelectTempDirectory(job.printer.driver ? key.c_str() : nullptr, dir, sizeof dir))
            plat::getTempPath(sizeof dir, dir);
        place.tempDir = DirectoryWithoutSeparator(dir);
        place.before = SpoolFilesIn(place.tempDir);
        clue = ClueSettingOfStore();
        if (clue.mode == kClueCapture)
            CheckCapturePlace(clue.file, "\"KVCLUEFILE\" ");
    }

    // The example form module puts a form-replay job's replay file into
    // $KVFORM_DIR; unless the user chose that place, it is the scratch
    // directory's and the file is kept beside the output afterwards.
    std::unique_ptr<EnvironmentScope> formScope;
    std::string formDir;
    if (!Environment("KVFORM_DIR")) {
        formDir = scratch.sub("form");
        formScope = std::make_unique<EnvironmentScope>("KVFORM_DIR", formDir);
    }

    // With --capture the spool stream goes into the capture file and no
    // printer output file is opened.
    const bool capturing = !o.capture.empty();
    std::string outputName = o.output;
    if (outputName.empty() && !capturing) {
        if (o.job == "-")
            throw ToolError("the job description comes from standard input: name the output "
                            "with -o");
        outputName = fs::path(o.job).stem().string() + ".prn";
    }
    bool toStdout = outputName == "-";
    if (toStdout && isatty(STDOUT_FILENO))
        throw ToolError("-o -: standard output is a terminal, and the printer output is binary; "
                        "redirect it to a file or a pipe, or give -o FILE");
    const bool jobIsFile = o.job != "-";
    if (jobIsFile && !capturing && !toStdout && SameFile(outputName, o.job))
        throw ToolError(outputName + ": the output would replace the job description; give "
                                     "another file with -o");
    if (jobIsFile && capturing && SameFile(o.capture, o.job))
        throw ToolError(o.capture + ": the capture would replace the job description; give "
                                    "another file with --capture");
    if (capturing && !outputName.empty() && !toStdout && SameFile(o.capture, outputName))
        throw ToolError(o.capture + ": the capture file and the output are the same file");
    // The output is written under a temporary name beside its place and
    // renamed into place once the job is complete.
    std::unique_ptr<OutputFile> outFile;
    std::FILE *out = nullptr;
    if (toStdout)
        out = stdout;
    else if (!capturing) {
        outFile = std::make_unique<OutputFile>(outputName);
        out = outFile->stream();
    }
    std::FILE *report = toStdout ? stderr : stdout;
    if (o.json)
        ExpectJsonDocument("replay", report);

    HostPrinter printer(job, out);
    // The sheets, as the library ordered them: the page index this run
    // wrote, kept by links once the document has ended.
    SpoolFileLinks index(place.tempDir, scratch.sub("index"), place.before);
    RunOptions run;
    run.library = &library;
    run.driverIni = driverIni;
    run.beforeClose = [&index] { index.take(); };
    auto start = std::chrono::steady_clock::now();
    RunResult result;
    JobReports watched;
    {
        JobWatch watch(scratch.sub("messages"));
        ProgressLine progress(!o.quiet && isatty(STDERR_FILENO), printer);
        result = RunJob(job, run, printer, [&](const RunProgress &p) { progress.update(p); });
        watched = watch.finish(result.programsStarted);
    }
    const std::vector<JobReport> &reports = watched.reports;
    if (watched.programs > reports.size())
        result.problems.push_back("the job started the driver's message program " +
                                  std::to_string(watched.programs - reports.size()) +
                                  (watched.programs - reports.size() == 1 ? " time" : " times") +
                                  " without a report in its log ($KVMSGPROG_LOG)");
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Where the spool stream went: --capture, or "KVCLUE" 1 in the registry
    // the user chose, which the job resets when it captures.
    std::string captureFile = o.capture;
    if (clue.mode == kClueCapture && result.started && ClueSettingOfStore().mode != kClueCapture)
        captureFile = clue.file;
    const bool captured = !captureFile.empty();
    bool closed = !out || (toStdout ? std::fflush(out) == 0 : outFile->close());
    if (printer.writeFailed() || !closed)
        result.problems.push_back(outputName + ": the printer output could not be written");
    // a captured job printed nothing: its empty output replaces no file
    else if (outFile && !captured && !outFile->commit())
        result.problems.push_back(outputName + ": the printer output could not be put in place (" +
                                  std::generic_category().message(errno) + ")");

    std::vector<std::string> left;
    for (const std::string &name : SpoolFilesIn(place.tempDir)) {
        if (std::find(place.before.begin(), place.before.end(), name) == place.before.end())
            left.push_back(name);
    }
    bool keeping = !o.keepFiles.empty() || clue.mode == kClueKeepFiles;
    std::string formFile = KeepReplayFile(formDir, toStdout ? std::string() : outputName);

    SheetLayout sheets;
    bool direct = false;
    for (const Step &step : job.steps)
        direct = direct || step.kind == Step::Kind::Direct;
    bool countSheets = result.started && !result.aborted && result.problems.empty() && !direct &&
                       !captured && result.pagesSpooled > 0;
    if (countSheets) {
        sheets = ReadFirstIndex(index.files(), nullptr);
        sheets.printerCopies = PrinterCopies(job);
    }
    registryScope.reset();
    tempScope.reset();
    formScope.reset();

    // Every page spooled, less those the blank-page test turned off, comes
    // out of the job control module once for each copy the system makes: as
    // a page frame of the example module in the printer output, or in the
    // form module's replay file that a form-replay job's output goes into.
    FrameCounter frames = printer.frames();
    if (!formFile.empty())
        frames.feed(ReadWholeFile(formFile));
    bool pagesCounted = true;
    // the whole spool stream, byte for byte, is in a capture
    uint64_t capturedBytes = 0;
    if (captured && result.started) {
        std::error_code error;
        capturedBytes = fs::file_size(captureFile, error);
        if (error)
            result.problems.push_back(captureFile + ": the capture did not start (" +
                                      error.message() + ")");
        else if (capturedBytes != result.spooledBytes)
            result.problems.push_back(captureFile + ": the capture holds " + Bytes(capturedBytes) +
                                      " of the " + Bytes(result.spooledBytes) + " spooled");
    }
    if (result.started && !result.aborted && !direct && !captured) {
        const PageCount count = ExpectedPages(job, result, sheets);
        pagesCounted = frames.frames() > 0 || count.expected == 0;
        if (pagesCounted && frames.pages() < count.expected)
            result.problems.push_back(
                std::to_string(frames.pages()) + " of " + std::to_string(count.expected) +
                " pages came out of the job control module (" + std::to_string(count.kept) +
                " spooled, " + std::to_string(count.leftOut) +
                (sheets.ok ? " left out as blank, " : " marked blank, ") +
                (count.copies == 1
                     ? std::string("printed once")
                     : "printed " + std::to_string(count.copies) + " times by the system") +
                ")");
    }
    // each code once, in the order of its first report, with how often it
    // came: the job's own count, for it starts the message program only at a
    // code's first report (else the programs' log)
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
        auto counted = result.reportCounts.find(r.code);
        if (counted != result.reportCounts.end())
            times = std::max(times, counted->second);
    }
    // What made the job fail, as the stderr lines say it: the reports, the
    // problems, then (after the summary) the files left behind.
    std::vector<std::string> failures;
    for (const auto &[r, times] : byCode)
        failures.push_back("the job reported error " + std::to_string(r.code) +
                           (times > 1 ? " " + std::to_string(times) + " times" : "") + " (" +
                           r.driverIni + "): " + ReportMeaning(r.code));
    failures.insert(failures.end(), result.problems.begin(), result.problems.end());
    std::vector<std::string> warnings;
    if (fromCapture && !fromCapture->warning.empty())
        warnings.push_back(o.job + ": " + fromCapture->warning);
    for (const std::string &warning : warnings)
        std::fprintf(stderr, "kvspool: warning: %s\n", warning.c_str());
    for (const std::string &failure : failures)
        std::fprintf(stderr, "kvspool: %s\n", failure.c_str());
    const size_t shownBeforeSummary = failures.size();
    const bool leftBehind = !keeping && !left.empty();
    if (leftBehind) {
        for (const std::string &name : left)
            failures.push_back("the job left " + place.tempDir + "/" + name + " behind");
    }
    const int status = !failures.empty() ? kExitJobFailed : 0;
    if (o.json && ClaimJsonDocument()) {
        // the same as JSON (the schema is in docs/json.md)
        JsonWriter json(report);
        BeginJsonDocument(json, "replay");
        json.key("job").value(o.job);
        json.key("from_capture");
        if (fromCapture) {
            json.beginObject()
                .key("settings_records")
                .value(fromCapture->records)
                .key("direct_markers")
                .value(fromCapture->markers)
                .key("page_data_runs")
                .value(fromCapture->runs)
                .key("runs_taken_as_one_page")
                .value(fromCapture->runs)
                .key("runs_that_may_hold_several_pages")
                .value(fromCapture->runsOfSeveralPages)
                .key("driver_inis")
                .beginArray();
            for (const std::string &ini : fromCapture->driverInis)
                json.value(ini);
            json.endArray().endObject();
        } else {
            json.null();
        }
        json.key("output");
        if (captured && (outputName.empty() || outFile))
            json.null();
        else
            json.beginObject()
                .key("file")
                .value(toStdout ? "-" : outputName)
                .key("bytes")
                .value(printer.bytesWritten())
                .endObject();
        json.key("capture");
        if (captured)
            json.beginObject()
                .key("file")
                .value(captureFile)
                .key("bytes")
                .value(capturedBytes)
                .key("switched_on_by")
                .value(o.capture.empty() ? "registry" : "option")
                .endObject();
        else
            json.null();
        json.key("form_replay_file");
        if (formFile.empty())
            json.null();
        else
            json.value(formFile);
        json.key("library").value(library.path());
        json.key("registry");
        if (place.ownRegistry)
            json.null();
        else
            json.value(*Environment("KVSPOOL_REGISTRY"));
        json.key("pages")
            .beginObject()
            .key("described")
            .value(job.pages)
            .key("spooled")
            .value(result.pagesSpooled)
            .key("aborted")
            .value(result.aborted)
            .key("out");
        if (pagesCounted && !captured && !direct)
            json.value(frames.pages());
        else
            json.null();
        json.endObject();
        json.key("sheets");
        if (sheets.ok)
            json.beginObject()
                .key("printed")
                .value(sheets.sheetsPrinted())
                .key("per_pass")
                .value(static_cast<uint64_t>(sheets.sheets.size()))
                .key("passes")
                .value(sheets.repeats + 1)
                .key("left_out_as_blank")
                .value(sheets.pagesLeftOut())
                .key("copies")
                .value(sheets.repeats > 0 ? static_cast<int>(sheets.repeats + 1)
                                          : static_cast<int>(sheets.printerCopies))
                .key("copies_made_by")
                .value(sheets.repeats > 0         ? "system"
                       : sheets.printerCopies > 1 ? "printer"
                                                  : "")
                .endObject();
        else
            json.null();
        json.key("seconds").value(seconds);
        json.key("temp_files")
            .beginObject()
            .key("directory")
            .value(place.tempDir)
            .key("left")
            .value(static_cast<uint64_t>(left.size()))
            .key("kept")
            .value(keeping)
            .endObject();
        json.key("reports").beginArray();
        for (const auto &[r, times] : byCode)
            json.beginObject()
                .key("code")
                .value(r.code)
                .key("times")
                .value(times)
                .key("driver_ini")
                .value(r.driverIni)
                .key("meaning")
                .value(ReportMeaning(r.code))
                .endObject();
        json.endArray();
        json.key("warnings").beginArray();
        for (const std::string &warning : warnings)
            json.value(warning);
        json.endArray();
        EndJsonDocument(json, failures, status);
    } else if (!o.json && !o.quiet) {
        std::fprintf(report, "job            %s\n",
                     o.job == "-" ? "standard input" : o.job.c_str());
        if (fromCapture) {
            std::fprintf(report, "               a capture: %s, %s, %s\n",
                         Count(fromCapture->records, "settings record", "settings records").c_str(),
                         Count(fromCapture->markers, "direct marker", "direct markers").c_str(),
                         Count(fromCapture->runs, "run of page data", "runs of page data").c_str());
            for (const std::string &ini : fromCapture->driverInis) {
                if (ini != driverIni)
                    std::fprintf(
                        report, "driver ini     %s, put into the records (the capture's name %s)\n",
                        driverIni.c_str(), Echoed(ini, 260).c_str());
            }
        }
        if (captured && (outputName.empty() || outFile))
            std::fprintf(report, "output         none (the spool stream was captured)\n");
        else
            std::fprintf(report, "output         %s, %s\n",
                         toStdout ? "standard output" : outputName.c_str(),
                         Bytes(printer.bytesWritten()).c_str());
        std::fprintf(report, "library        %s\n", library.path().c_str());
        if (place.ownRegistry)
            std::fprintf(report, "registry       the command's own, removed after the job\n");
        else
            std::fprintf(report, "registry       %s ($KVSPOOL_REGISTRY)\n",
                         Environment("KVSPOOL_REGISTRY")->c_str());
        std::fprintf(report, "pages spooled  %u of %u%s\n", result.pagesSpooled, job.pages,
                     result.aborted ? " (aborted)" : "");
        if (fromCapture)
            std::fprintf(report,
                         "               each run of page data taken as one page (%u); %u may hold "
                         "several (kvspool inspect --as-job %s shows where)\n",
                         fromCapture->runs, fromCapture->runsOfSeveralPages, o.job.c_str());
        if (sheets.ok) {
            std::fprintf(report, "sheets printed %u", sheets.sheetsPrinted());
            if (sheets.repeats > 0)
                std::fprintf(report, " (%s, %u times)",
                             Count(sheets.sheets.size(), "sheet", "sheets").c_str(),
                             sheets.repeats + 1);
            std::fprintf(report, "\n");
            if (sheets.repeats > 0)
                std::fprintf(report, "copies         %u, made by the system\n", sheets.repeats + 1);
            else
                std::fprintf(report, "copies         %d%s\n", sheets.printerCopies,
                             sheets.printerCopies > 1 ? ", made by the printer" : "");
        } else if (direct) {
            std::fprintf(report, "sheets printed none through the page index (direct mode)\n");
        } else if (captured) {
            std::fprintf(report, "sheets printed none (the job was captured, not printed)\n");
        } else if (countSheets) {
            std::fprintf(report, "sheets printed unknown (%s)\n", sheets.problem.c_str());
        }
        if (captured)
            std::fprintf(report, "capture        %s, %s (the raw spool stream%s)\n",
                         captureFile.c_str(), Bytes(capturedBytes).c_str(),
                         o.capture.empty() ? ", \"KVCLUE\" 1 in the registry" : "");
        if (!formFile.empty())
            std::fprintf(report,
                         "form replay    %s, %s (the form module's replay file, which "
                         "the job's output went into)\n",
                         formFile.c_str(), Bytes(fs::file_size(formFile)).c_str());
        if (!pagesCounted)
            std::fprintf(report, "pages printed  not counted (the output holds no frames of "
                                 "the example job control module)\n");
        if (!byCode.empty()) {
            std::string counts;
            for (const auto &[r, times] : byCode)
                counts += (counts.empty() ? "" : ", ") + std::to_string(r.code) + " " +
                          (times == 1 ? std::string("once") : std::to_string(times) + " times");
            std::fprintf(report, "reports        %s\n", counts.c_str());
        }
        std::fprintf(report, "time           %.2f s\n", seconds);
        if (keeping)
            std::fprintf(report, "temp files     %zu kept in %s\n", left.size(),
                         place.tempDir.c_str());
        else if (left.empty())
            std::fprintf(report, "temp files     none left\n");
        else
            std::fprintf(report, "temp files     %zu left in %s\n", left.size(),
                         place.tempDir.c_str());
    }
    for (size_t i = shownBeforeSummary; i < failures.size(); ++i)
        std::fprintf(stderr, "kvspool: %s\n", failures[i].c_str());
    return status;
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
    cmd->callback([options, &status] {
        try {
            InterruptWatch watch;
            status = Replay(*options);
        } catch (const Interrupted &stop) {
            status = EndInterruptedRun(stop);
        }
    });
}

} // namespace kvtool
