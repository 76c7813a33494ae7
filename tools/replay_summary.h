// What a replay came to, as its summary tells it: in lines for a person, or
// as the --json document (docs/json.md has the schema).
#pragma once

#include "job_input.h"
#include "job_watch.h"
#include "sheet_reader.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvtool {

struct ReplaySummary {
    std::string job; // as given: - for standard input
    std::optional<CaptureSummary> fromCapture;
    std::string driverIni; // the one put into the records
    std::string library;
    std::optional<std::string> registry; // the one the user chose; none: the command's own

    std::string outputName; // as for PrinterOutput
    bool toStdout = false;
    bool outputFile = false; // a file was opened for the printer output
    uint64_t outputBytes = 0;

    std::string captureFile; // where the spool stream went; empty: it was printed
    bool captured = false;
    bool captureByOption = false; // --capture, not "KVCLUE" 1 in the registry
    uint64_t capturedBytes = 0;
    std::string formFile; // the form module's replay file, kept beside the output

    uint32_t pagesDescribed = 0;
    uint32_t pagesSpooled = 0;
    bool aborted = false;
    bool direct = false;       // the job holds direct blocks
    bool countSheets = false;  // the sheets were to be read back
    SheetLayout sheets;        // as read back (ok: they could be)
    bool pagesCounted = false; // the output's page frames could be counted
    uint32_t pagesOut = 0;
    std::vector<std::pair<JobReport, uint32_t>> byCode; // each code once, with how often it came

    double seconds = 0;
    std::string tempDir;
    std::vector<std::string> left; // spool files the job left there
    bool keeping = false;          // and meant to: the files are kept for inspect

    std::vector<std::string> warnings, failures; // as the stderr lines say them
    int status = 0;
};

void WriteTextSummary(std::FILE *out, const ReplaySummary &s);
// The whole --json document, once the caller has claimed it.
void WriteJsonSummary(std::FILE *out, const ReplaySummary &s);

} // namespace kvtool
