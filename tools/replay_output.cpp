#include "replay_output.h"

#include "interrupt_watch.h"
#include "scratch.h"
#include "tool_error.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kvtool {

namespace fs = std::filesystem;

namespace {

// Two names of one file; false when either is missing.
bool SameFile(const std::string &a, const std::string &b) {
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

} // namespace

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

PrinterOutput::PrinterOutput() = default;
PrinterOutput::~PrinterOutput() = default;
PrinterOutput::PrinterOutput(PrinterOutput &&) noexcept = default;
PrinterOutput &PrinterOutput::operator=(PrinterOutput &&) noexcept = default;

PrinterOutput OpenPrinterOutput(const std::string &job, const std::string &output,
                                const std::string &capture) {
    // With --capture the spool stream goes into the capture file and no
    // printer output file is opened.
    const bool capturing = !capture.empty();
    PrinterOutput out;
    out.name = output;
    if (out.name.empty() && !capturing) {
        if (job == "-")
            throw ToolError("the job description comes from standard input: name the output "
                            "with -o");
        out.name = fs::path(job).stem().string() + ".prn";
    }
    out.toStdout = out.name == "-";
    if (out.toStdout && isatty(STDOUT_FILENO))
        throw ToolError("-o -: standard output is a terminal, and the printer output is binary; "
                        "redirect it to a file or a pipe, or give -o FILE");
    const bool jobIsFile = job != "-";
    if (jobIsFile && !capturing && !out.toStdout && SameFile(out.name, job))
        throw ToolError(out.name + ": the output would replace the job description; give "
                                   "another file with -o");
    if (jobIsFile && capturing && SameFile(capture, job))
        throw ToolError(capture + ": the capture would replace the job description; give "
                                  "another file with --capture");
    if (capturing && !out.name.empty() && !out.toStdout && SameFile(capture, out.name))
        throw ToolError(capture + ": the capture file and the output are the same file");
    if (out.toStdout) {
        out.stream = stdout;
    } else if (!capturing) {
        out.file = std::make_unique<OutputFile>(out.name);
        out.stream = out.file->stream();
    }
    out.report = out.toStdout ? stderr : stdout;
    return out;
}

std::string FinishPrinterOutput(PrinterOutput &output, bool writeFailed, bool captured) {
    const bool closed = !output.stream ||
                        (output.toStdout ? std::fflush(output.stream) == 0 : output.file->close());
    if (writeFailed || !closed)
        return output.name + ": the printer output could not be written";
    // a captured job printed nothing: its empty output replaces no file
    if (output.file && !captured && !output.file->commit())
        return output.name + ": the printer output could not be put in place (" +
               std::generic_category().message(errno) + ")";
    return {};
}

} // namespace kvtool
