// Where replay puts the printer's bytes: a file written under a temporary
// name beside its place and renamed into place once the job is complete,
// standard output, or nowhere when the spool stream is captured.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace kvtool {

class OutputFile;

struct PrinterOutput {
    PrinterOutput();
    ~PrinterOutput();
    PrinterOutput(PrinterOutput &&) noexcept;
    PrinterOutput &operator=(PrinterOutput &&) noexcept;

    std::string name; // as -o gives it (- for standard output); empty with --capture alone
    bool toStdout = false;
    std::unique_ptr<OutputFile> file; // the file being written; null for standard output
    std::FILE *stream = nullptr;      // null: nothing is printed
    std::FILE *report = stdout;       // where the summary goes
};

// The output of the job read from job ("-": standard input) by -o output
// and --capture capture (both may be empty). Throws ToolError when the
// output would replace the job or the capture, or is a terminal.
PrinterOutput OpenPrinterOutput(const std::string &job, const std::string &output,
                                const std::string &capture);

// Closes the output and, unless the job was captured (its empty output
// replaces no file), renames it into place. writeFailed: a write of the
// printer's failed. The problem, empty when there is none.
std::string FinishPrinterOutput(PrinterOutput &output, bool writeFailed, bool captured);

} // namespace kvtool
