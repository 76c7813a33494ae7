/*
 * Turns the finished record of a replay into either aligned text lines for a person or one JSON
 * document for a program. Both entry points pass the same read-only ReplaySummary to helpers that
 * write one section after another straight to the output, so the order of the calls is the order
 * of the sections. The JSON helpers share a single JsonWriter between BeginJsonDocument and
 * EndJsonDocument, and write null where a section does not apply; the text helpers drop or reword
 * the line instead. NoOutput serves both forms, which keeps them agreed on whether there was
 * printer output.
 */
#include "replay_summary.h"

#include "hex_bytes.h"
#include "inspect.h"
#include "json_run.h"

#include <filesystem>

namespace kvtool {

namespace fs = std::filesystem;

namespace {

// The printer output is not shown when the spool stream went into a
// capture instead.
bool NoOutput(const ReplaySummary &s) {
    // An opened output file counts as no output here, because FinishPrinterOutput renames nothing
    // into place for a captured job. With captured set, outputName "-" and outputFile false, the
    // result is false and standard output is still listed with its byte count.
    return s.captured && (s.outputName.empty() || s.outputFile);
}

// What a capture played as a job held.
void WriteJsonFromCapture(JsonWriter &json, const ReplaySummary &s) {
    json.key("from_capture");
    if (!s.fromCapture) {
        json.null();
        return;
    }
    const CaptureSummary &capture = *s.fromCapture;
    // The same count stands under page_data_runs and runs_taken_as_one_page, since a run is played
    // as one page; runsOfSeveralPages tells how many of them that may undercount.
    json.beginObject()
        .key("settings_records")
        .value(capture.records)
        .key("direct_markers")
        .value(capture.markers)
        .key("page_data_runs")
        .value(capture.runs)
        .key("runs_taken_as_one_page")
        .value(capture.runs)
        .key("runs_that_may_hold_several_pages")
        .value(capture.runsOfSeveralPages)
        .key("driver_inis")
        .beginArray();
    for (const std::string &ini : capture.driverInis)
        json.value(ini);
    json.endArray().endObject();
}

// Where the job's bytes went: the printer output, the capture, the form
// module's replay file.
void WriteJsonFiles(JsonWriter &json, const ReplaySummary &s) {
    json.key("output");
    // Null means there was no printer output, which differs from an object with 0 bytes: that one
    // names a place that received nothing.
    if (NoOutput(s))
        json.null();
    else
        json.beginObject()
            .key("file")
            .value(s.toStdout ? "-" : s.outputName)
            .key("bytes")
            .value(s.outputBytes)
            .endObject();
    json.key("capture");
    if (s.captured)
        json.beginObject()
            .key("file")
            .value(s.captureFile)
            .key("bytes")
            .value(s.capturedBytes)
            .key("switched_on_by")
            .value(s.captureByOption ? "option" : "registry")
            .endObject();
    else
        json.null();
    json.key("form_replay_file");
    if (s.formFile.empty())
        json.null();
    else
        json.value(s.formFile);
}

// Writes the page counters and then the sheet layout, which are independent: sheets can be null
// while the page counters are there.
void WriteJsonPages(JsonWriter &json, const ReplaySummary &s) {
    json.key("pages")
        .beginObject()
        .key("described")
        .value(s.pagesDescribed)
        .key("spooled")
        .value(s.pagesSpooled)
        .key("aborted")
        .value(s.aborted)
        .key("out");
    // A number appears only when the frames were counted and the job was neither captured nor
    // direct. In the other cases pagesOut would read as a real count of 0, so null is written.
    if (s.pagesCounted && !s.captured && !s.direct)
        json.value(s.pagesOut);
    else
        json.null();
    json.endObject();
    const SheetLayout &sheets = s.sheets;
    json.key("sheets");
    // repeats counts the passes after the first: repeats 2 gives passes 3, copies 3 and "system".
    // With repeats 0 the printer's own count is used, so printerCopies 4 gives copies 4 and
    // "printer", while 1 gives an empty maker. The casts give both arms of the conditional one
    // signed type.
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
}

// Both arrays are written even when they are empty, so a reader finds [] rather than a missing key
// after a job without reports or warnings.
void WriteJsonReports(JsonWriter &json, const ReplaySummary &s) {
    json.key("reports").beginArray();
    for (const auto &[r, times] : s.byCode)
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
    for (const std::string &warning : s.warnings)
        json.value(warning);
    json.endArray();
}

// The job, where it came from and where its bytes went.
void WriteTextInput(std::FILE *out, const ReplaySummary &s) {
    std::fprintf(out, "job            %s\n", s.job == "-" ? "standard input" : s.job.c_str());
    if (s.fromCapture) {
        const CaptureSummary &capture = *s.fromCapture;
        std::fprintf(out, "               a capture: %s, %s, %s\n",
                     Count(capture.records, "settings record", "settings records").c_str(),
                     Count(capture.markers, "direct marker", "direct markers").c_str(),
                     Count(capture.runs, "run of page data", "runs of page data").c_str());
        // A name from the capture is listed only when it differs from s.driverIni, the one the
        // records carry now. A capture made with the same path adds no line; two differing names
        // add two.
        for (const std::string &ini : capture.driverInis) {
            if (ini != s.driverIni)
                std::fprintf(out,
                             "driver ini     %s, put into the records (the capture's name %s)\n",
                             s.driverIni.c_str(), Echoed(ini, 260).c_str());
        }
    }
    if (NoOutput(s))
        std::fprintf(out, "output         none (the spool stream was captured)\n");
    else
        std::fprintf(out, "output         %s, %s\n",
                     s.toStdout ? "standard output" : s.outputName.c_str(),
                     Count(s.outputBytes, "byte", "bytes").c_str());
    std::fprintf(out, "library        %s\n", s.library.c_str());
    if (!s.registry)
        std::fprintf(out, "registry       the command's own, removed after the job\n");
    else
        std::fprintf(out, "registry       %s ($KVSPOOL_REGISTRY)\n", s.registry->c_str());
    std::fprintf(out, "pages spooled  %u of %u%s\n", s.pagesSpooled, s.pagesDescribed,
                 s.aborted ? " (aborted)" : "");
    if (s.fromCapture)
        std::fprintf(out,
                     "               each run of page data taken as one page (%u); %u may hold "
                     "several (kvspool inspect --as-job %s shows where)\n",
                     s.fromCapture->runs, s.fromCapture->runsOfSeveralPages, s.job.c_str());
}

// The first case that holds picks the line: a layout that was read back, then the reasons for
// having none. Direct mode is named before a capture when both are set. With none of these and
// countSheets false, nothing is printed about sheets.
void WriteTextSheets(std::FILE *out, const ReplaySummary &s) {
    const SheetLayout &sheets = s.sheets;
    if (sheets.ok) {
        std::fprintf(out, "sheets printed %u", sheets.sheetsPrinted());
        // With 5 sheets in a pass and repeats 2, the line ends in "(5 sheets, 3 times)"; a single
        // pass needs no such note.
        if (sheets.repeats > 0)
            std::fprintf(out, " (%s, %u times)",
                         Count(sheets.sheets.size(), "sheet", "sheets").c_str(),
                         sheets.repeats + 1);
        std::fprintf(out, "\n");
        if (sheets.repeats > 0)
            std::fprintf(out, "copies         %u, made by the system\n", sheets.repeats + 1);
        else
            std::fprintf(out, "copies         %d%s\n", sheets.printerCopies,
                         sheets.printerCopies > 1 ? ", made by the printer" : "");
    } else if (s.direct) {
        std::fprintf(out, "sheets printed none through the page index (direct mode)\n");
    } else if (s.captured) {
        std::fprintf(out, "sheets printed none (the job was captured, not printed)\n");
    } else if (s.countSheets) {
        std::fprintf(out, "sheets printed unknown (%s)\n", sheets.problem.c_str());
    }
}

// The capture and the form replay file, the reports, the time and the temp files.
void WriteTextRest(std::FILE *out, const ReplaySummary &s) {
    if (s.captured)
        std::fprintf(out, "capture        %s, %s (the raw spool stream%s)\n", s.captureFile.c_str(),
                     Count(s.capturedBytes, "byte", "bytes").c_str(),
                     s.captureByOption ? "" : ", \"KVCLUE\" 1 in the registry");
    // The size is taken from disk at this point, not from the summary, so the form file must still
    // be in its place when the text is written. The JSON form gives the name alone.
    if (!s.formFile.empty())
        std::fprintf(out,
                     "form replay    %s, %s (the form module's replay file, which "
                     "the job's output went into)\n",
                     s.formFile.c_str(), Count(fs::file_size(s.formFile), "byte", "bytes").c_str());
    if (!s.pagesCounted)
        std::fprintf(out, "pages printed  not counted (the output holds no frames of "
                          "the example job control module)\n");
    if (!s.byCode.empty()) {
        std::string counts;
        // Joins the codes in the order byCode holds them: code 3 seen once and code 7 seen four
        // times give "3 once, 7 4 times".
        for (const auto &[r, times] : s.byCode)
            counts += (counts.empty() ? "" : ", ") + std::to_string(r.code) + " " +
                      (times == 1 ? std::string("once") : std::to_string(times) + " times");
        std::fprintf(out, "reports        %s\n", counts.c_str());
    }
    std::fprintf(out, "time           %.2f s\n", s.seconds);
    // keeping is tested first, so files left on purpose are reported as kept and not as leftovers,
    // even when their number is 0.
    if (s.keeping)
        std::fprintf(out, "temp files     %zu kept in %s\n", s.left.size(), s.tempDir.c_str());
    else if (s.left.empty())
        std::fprintf(out, "temp files     none left\n");
    else
        std::fprintf(out, "temp files     %zu left in %s\n", s.left.size(), s.tempDir.c_str());
}

} // namespace

// Warnings, failures and the status are not part of the text; those fields are read by the JSON
// form.
void WriteTextSummary(std::FILE *out, const ReplaySummary &s) {
    WriteTextInput(out, s);
    WriteTextSheets(out, s);
    WriteTextRest(out, s);
}

void WriteJsonSummary(std::FILE *out, const ReplaySummary &s) {
    JsonWriter json(out);
    // The document is open from here until EndJsonDocument, which takes the failures and the
    // status. In between, a key must get its value or null before the next key is written.
    BeginJsonDocument(json, "replay");
    json.key("job").value(s.job);
    WriteJsonFromCapture(json, s);
    WriteJsonFiles(json, s);
    json.key("library").value(s.library);
    json.key("registry");
    // Null stands for the command's own registry, which the text form describes in words.
    if (s.registry)
        json.value(*s.registry);
    else
        json.null();
    WriteJsonPages(json, s);
    json.key("seconds").value(s.seconds);
    // left is given as a count, without the file names; kept tells whether leaving them was
    // intended.
    json.key("temp_files")
        .beginObject()
        .key("directory")
        .value(s.tempDir)
        .key("left")
        .value(static_cast<uint64_t>(s.left.size()))
        .key("kept")
        .value(s.keeping)
        .endObject();
    WriteJsonReports(json, s);
    EndJsonDocument(json, s.failures, s.status);
}

} // namespace kvtool
