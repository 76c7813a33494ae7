/*
 * Plays a job description against a loaded spool hook library, in the order a print spooler would
 * call it. RunJob first refuses a job whose ini path lies outside the driver directory or whose
 * pages would run out of temp names, then hands it to a Runner. The Runner walks the steps between
 * startDoc and close, sharing one job handle and one result. Refused writes and page ends become
 * problem lines and the job goes on, while a refused start of an ordinary page aborts it.
 * SendSpoolFilesTo redirects temp files and has to be called before the run it is meant for.
 */
#include "job_runner.h"

#include "config/driver_root.h"
#include "config/error_report.h"
#include "input_file.h"
#include "interrupt_watch.h"
#include "records/doc_settings.h"
#include "registry_access.h"
#include "scratch.h"
#include "settings_fields.h"
#include "spool/temp_dir.h"
#include "tool_error.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace kvtool {

namespace {

// Size of buffer_ and the upper bound of one generated or file piece, so filling a piece cannot
// run past the buffer.
constexpr uint32_t kChunk = 64 * 1024;

// Plays one job once: result_ and stopped_ are not reset, so a second run() would add to the first
// one's figures. It holds references to the job, options, printer and progress callback, which
// must outlive it.
class Runner {
public:
    // Dereferences options.library, so the caller must have ruled out null before, as RunJob does.
    Runner(const JobDescription &job, const RunOptions &options, HostPrinter &printer,
           const std::function<void(const RunProgress &)> &progress)
        : job_(job), options_(options), hooks_(options.library->hooks()), printer_(printer),
          progress_(progress), buffer_(kChunk) {}

    RunResult run();

private:
    // Notes a failure with the description line it belongs to and returns; whether the job goes on
    // is left to the caller.
    void problem(const Step &step, const std::string &what) {
        result_.problems.push_back(Located(job_.name, step.line, what));
    }
    // Between hook calls: a recorded SIGINT or SIGTERM ends the job
    // (DrvSplAbort, DrvSplClose) and throws Interrupted.
    void stopIfInterrupted() {
        if (!InterruptSignal())
            return;
        // Before startDoc and after close there is no job to end, and only the throw is left to
        // do. The handle is cleared after the close so that it cannot be closed twice.
        if (handle_) {
            hooks_.abort(handle_);
            hooks_.close(handle_);
            handle_ = nullptr;
        }
        ThrowIfInterrupted();
    }
    void settings(const Step &step);
    void page(const Step &step, uint32_t number);
    void direct(const Step &step);
    void raw(const Step &step);
    // Writes bytes through DrvSplWritePrinter until all are taken; false
    // (with a problem noted) when the library refuses them.
    bool write(const Step &step, const void *bytes, uint32_t count);
    // number matters just for generated content, where it goes into the page's label and the
    // progress report.
    bool writeContent(const Step &step, const Content &content, uint32_t number);
    // The bytes of a file= content, read a piece at a time.
    bool writeFileRange(const Step &step, const Content &content);
    void tick(uint32_t page) {
        if (!progress_)
            return;
        progress_(RunProgress{page, job_.pages, result_.spooledBytes});
    }

    const JobDescription &job_;
    const RunOptions &options_;
    const HookOperations &hooks_;
    HostPrinter &printer_;
    const std::function<void(const RunProgress &)> &progress_;
    std::vector<char> buffer_;
    // The job record given by startDoc; null while no job is open, which stopIfInterrupted relies
    // on.
    KvHandle handle_ = nullptr;
    bool stopped_ = false; // a page start was refused: the job is aborted
    RunResult result_;
};

void Runner::settings(const Step &step) {
    // A copy, because the driver ini path is patched into the block below and the description
    // itself must stay as it was read.
    Step record = step;
    if (!step.driverIniGiven) {
        const SettingsField *ini = FindSettingsField("driver-ini");
        try {
            SetSettingsField(record.block.data(), *ini, options_.driverIni);
        } catch (const ToolError &e) {
            throw ToolError(options_.driverIni + ": cannot be the driver ini path: " + e.what());
        }
    }
    std::string bytes = SettingsRecordBytes(record);
    uint32_t written = 0;
    if (!hooks_.writePrinter(handle_, bytes.data(), static_cast<uint32_t>(bytes.size()), &written))
        problem(step,
                std::string(step.recordType == kDocumentRecord ? "the document" : "the page") +
                    " settings record was refused (DrvSplWritePrinter returned 0)");
    result_.spooledBytes += bytes.size();
}

// The library may take fewer bytes than offered, so the rest is offered again: of 100 bytes with
// 60 taken, the next call starts at byte 60 with a count of 40. A count of 0 makes no hook call
// and succeeds.
bool Runner::write(const Step &step, const void *bytes, uint32_t count) {
    auto *at = static_cast<const char *>(bytes);
    while (count > 0) {
        uint32_t written = 0;
        if (!hooks_.writePrinter(handle_, const_cast<char *>(at), count, &written)) {
            problem(step, "page data was refused (DrvSplWritePrinter returned 0)");
            return false;
        }
        // Zero bytes taken would repeat the same call without end, and more than offered would
        // wrap the unsigned count and move the pointer past the data.
        if (written == 0 || written > count) {
            problem(step, "DrvSplWritePrinter took " + std::to_string(written) + " of " +
                              std::to_string(count) + " bytes");
            return false;
        }
        stopIfInterrupted();
        at += written;
        count -= written;
        result_.spooledBytes += written;
    }
    return true;
}

// Keeps at most one piece in memory, so a large file need not be loaded whole. A size of 150000 is
// read as 65536, 65536 and 18928 bytes when each read gives what it was asked for. A ToolError
// from the file becomes a problem of this step instead of ending the run.
bool Runner::writeFileRange(const Step &step, const Content &content) {
    try {
        InputFile file(content.path, "");
        for (uint64_t done = 0; done < content.size;) {
            std::string piece =
                file.read(content.offset + done, std::min<uint64_t>(kChunk, content.size - done));
            // An empty piece means the file ends before offset + size; done would stop advancing
            // and the loop would not end.
            if (piece.empty()) {
                problem(step, "file '" + content.path + "' could not be read to its end");
                return false;
            }
            if (!write(step, piece.data(), static_cast<uint32_t>(piece.size())))
                return false;
            done += piece.size();
        }
    } catch (const ToolError &e) {
        problem(step, e.what());
        return false;
    }
    return true;
}

bool Runner::writeContent(const Step &step, const Content &content, uint32_t number) {
    switch (content.kind) {
    case Content::Kind::None:
        return true;
    case Content::Kind::Inline:
        return write(step, content.bytes.data(), static_cast<uint32_t>(content.bytes.size()));
    case Content::Kind::File:
        return writeFileRange(step, content);
    // offset runs on across chunks while i restarts in each, so the label appears once and the
    // pattern continues unbroken. For page 3 the label takes 15 bytes, so the letters start with
    // 'p' (offset 15), a newline stands at offset 63 and 'm' follows at 64. With a fill byte the
    // label is left out too.
    case Content::Kind::Generated: {
        // Readable lines that name the page, so that the printer output shows
        // which page is which; or one fill byte throughout.
        std::string label = "kvspool page " + std::to_string(number) + "\n";
        uint64_t left = content.size;
        uint64_t offset = 0;
        while (left > 0) {
            uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kChunk));
            for (uint32_t i = 0; i < n; ++i, ++offset) {
                if (content.fill)
                    buffer_[i] = static_cast<char>(*content.fill);
                else if (offset < label.size())
                    buffer_[i] = label[offset];
                else
                    buffer_[i] = (offset % 64 == 63) ? '\n' : static_cast<char>('a' + offset % 26);
            }
            if (!write(step, buffer_.data(), n))
                return false;
            left -= n;
            tick(number);
        }
        return true;
    }
    }
    return true;
}

// Spools one page: start, data, the four flag bytes, end. The flags come last, after the content;
// a raw page gets none added because its own bytes already hold them.
void Runner::page(const Step &step, uint32_t number) {
    tick(number);
    stopIfInterrupted();
    if (!hooks_.startPage(handle_)) {
        // a spooler ends the document here: every further page would fail
        // alike, and each failure may cost the library a search of all
        // temp names
        problem(step, "page " + std::to_string(number) +
                          " could not be started (DrvSplStartPage returned 0); the job was "
                          "aborted there");
        // Ends the repeat loop in run(), which then aborts the job; the abort is not made here.
        stopped_ = true;
        return;
    }
    bool written;
    if (options_.pageNumbersOnly) {
        // a raw page keeps its own bytes: its flags are somewhere in them
        std::string bytes = PageFlagBytes(number);
        // The number goes first because readers of the printer output, such as FrameCounter, take
        // it from the first four bytes of the page data. An ordinary page 5 is thus 8 bytes: the
        // number 5, then its flags.
        written = write(step, bytes.data(), 4) &&
                  (!step.rawPage || writeContent(step, step.content, number));
    } else {
        written = writeContent(step, step.content, number);
    }
    if (written && !step.rawPage) {
        std::string flags = PageFlagBytes(step.pageFlags);
        // The result can be ignored: write() has noted the problem, and the page is ended either
        // way.
        write(step, flags.data(), 4);
    }
    stopIfInterrupted();
    // Reached after a refused write as well, so that a page that was started is also ended before
    // the next one. A refused end leaves the page out of pagesSpooled but does not stop the job.
    if (!hooks_.endPage(handle_)) {
        problem(step, "page " + std::to_string(number) +
                          " could not be ended (DrvSplEndPage returned 0)");
        return;
    }
    ++result_.pagesSpooled;
}

// Spools a direct block as a page of its own: the 16-byte marker announcing the byte count, then
// the content. Unlike in page(), a refused start here is noted without aborting the job.
void Runner::direct(const Step &step) {
    uint32_t number = step.firstPage;
    tick(number);
    if (!hooks_.startPage(handle_)) {
        problem(step, "the direct block's page could not be started (DrvSplStartPage returned 0)");
        return;
    }
    // A count given in the description wins over the real content length, so a job can announce a
    // number that differs from what follows.
    uint32_t count = step.directCount.value_or(static_cast<uint32_t>(step.content.length()));
    std::string marker = DirectMarkerBytes(count);
    uint32_t written = 0;
    if (!hooks_.writePrinter(handle_, marker.data(), 16, &written)) {
        problem(step, "the direct marker was refused (DrvSplWritePrinter returned 0)");
    } else {
        result_.spooledBytes += marker.size();
        // With page numbers only, the marker goes out without its block, since the data plays no
        // part in the page order.
        if (!options_.pageNumbersOnly)
            writeContent(step, step.content, number);
    }
    if (!hooks_.endPage(handle_)) {
        problem(step, "the direct block's page could not be ended (DrvSplEndPage returned 0)");
        return;
    }
    ++result_.pagesSpooled;
}

// Hands the bytes over in a single writePrinter call with no page start or end around it, so they
// enter the stream exactly where the step stands. The content is therefore built in memory first,
// and an unreadable file skips the step with a problem.
void Runner::raw(const Step &step) {
    std::string bytes;
    const Content &content = step.content;
    if (content.kind == Content::Kind::Inline) {
        bytes = content.bytes;
    } else if (content.kind == Content::Kind::File) {
        try {
            bytes = InputFile(content.path, "").read(content.offset, content.size);
        } catch (const ToolError &e) {
            problem(step, e.what());
            return;
        }
    } else {
        // Content that is neither inline nor from a file becomes size bytes of the fill value,
        // zero when none is given; the page label and letter pattern are not used here.
        bytes.assign(content.size, static_cast<char>(content.fill.value_or(0)));
    }
    uint32_t written = 0;
    if (!hooks_.writePrinter(handle_, bytes.data(), static_cast<uint32_t>(bytes.size()), &written))
        problem(step, "the raw bytes were refused (DrvSplWritePrinter returned 0)");
    result_.spooledBytes += bytes.size();
}

// Drives the job from startDoc to close. A null handle returns at once with started false and one
// problem, and no further hook is called.
RunResult Runner::run() {
    handle_ = hooks_.startDoc(printer_.record(), job_.job.id);
    if (!handle_) {
        result_.problems.push_back(job_.name +
                                   ": the job did not start (DrvSplStartDoc returned null)");
        return result_;
    }
    result_.started = true;
    for (const Step &step : job_.steps) {
        stopIfInterrupted();
        switch (step.kind) {
        case Step::Kind::Settings:
            settings(step);
            break;
        case Step::Kind::Page:
            // A step with firstPage 3 and repeat 4 spools pages 3, 4, 5 and 6; a refused start
            // leaves out the rest.
            for (uint32_t i = 0; i < step.repeat && !stopped_; ++i)
                page(step, step.firstPage + i);
            break;
        case Step::Kind::Direct:
            direct(step);
            break;
        case Step::Kind::Raw:
            raw(step);
            break;
        case Step::Kind::Abort:
            hooks_.abort(handle_);
            result_.aborted = true;
            break;
        }
        // Turns a refused page start into an abort. The aborted check keeps a job that an Abort
        // step has ended from being aborted here again.
        if (stopped_ && !result_.aborted) {
            hooks_.abort(handle_);
            result_.aborted = true;
        }
        if (result_.aborted)
            break;
    }
    stopIfInterrupted();
    // An aborted job skips this callback and endDoc, yet still passes through beforeClose and
    // close below.
    if (!result_.aborted && options_.beforeEndDoc)
        options_.beforeEndDoc();
    if (!result_.aborted)
        hooks_.endDoc(handle_); // a signal meanwhile waits for it to return
    stopIfInterrupted();
    if (options_.beforeClose)
        options_.beforeClose();
    // the handle is the job's record, of the layout the command is built with
    const JobContext &record = *static_cast<const JobContext *>(handle_);
    // The counts live in the job record behind the handle, so they have to be read before close
    // gives it up.
    result_.programsStarted = JobProgramsStarted(record);
    uint32_t times[kReportCodeCount] = {};
    // Slot i of times belongs to kReportCodes[i]. Codes with a count of zero stay out of the map,
    // and so do all of them when the record's counts cannot be had.
    if (JobReportCounts(record, times))
        for (uint32_t slot = 0; slot < kReportCodeCount; ++slot)
            if (times[slot] > 0)
                result_.reportCounts[kReportCodes[slot]] = times[slot];
    hooks_.close(handle_);
    handle_ = nullptr;
    return result_;
}

} // namespace

namespace {

// The library loads libraries and starts programs from the printer-driver
// directory only: the command's is the directory of its driver ini. A
// description's own driver-ini path outside it would be refused by the
// library, so the command refuses the description instead, saying why.
void CheckGivenDriverInis(const JobDescription &job, const std::string &root) {
    for (const Step &step : job.steps) {
        // Steps that leave the path open get the command's own ini, from which the root was taken,
        // so they need no check. Blocks too short to be a full settings structure are passed over,
        // as are empty paths below.
        if (step.kind != Step::Kind::Settings || !step.driverIniGiven ||
            step.block.size() < kDocSettingsSize)
            continue;
        const char *ini = DocSettings(step.block.data()).driverIniPath();
        if (!ini || ini[0] == '\0')
            continue;
        // Without a root from the command's ini, the library's own idea of the driver directory
        // decides.
        const bool inside =
            root.empty() ? InsideDriverDirectory(ini) : PathInsideRoot(root.c_str(), ini);
        if (!inside)
            throw ToolError(Located(job.name, step.line,
                                    std::string("driver-ini=") + ini +
                                        " lies outside the driver directory " +
                                        (root.empty() ? std::string("of the library") : root) +
                                        ": the library loads nothing from there; put the ini "
                                        "file and its modules into that directory, or give "
                                        "--driver"));
    }
}

// Pages in reverse order stay in their temp files until the document ends,
// and so do the pages of a booklet without an explicit signature until its
// section is imposed. More of them than the temp-name space holds can never
// be spooled: each page beyond it would cost the library a search of every
// name before it fails.
void CheckTempNameSpace(const JobDescription &job) {
    // the job's indexes and settings files take names of their own
    uint32_t otherFiles = 2;
    for (const Step &step : job.steps)
        otherFiles += step.kind == Step::Kind::Settings;
    // With one settings record the job has 65535 - 3 = 65532 names left for pages. The comparison
    // keeps the unsigned subtraction from wrapping when there are more settings records than
    // names.
    const uint32_t room = kTempNameSpace > otherFiles ? kTempNameSpace - otherFiles : 0;

    bool reverse = false, reverseDecided = false, booklet = false;
    uint64_t bookletPages = 0, mostBookletPages = 0;
    // a booklet with an explicit signature holds the pages of one signature
    // (four a sheet) until it is full
    uint64_t signaturePages = 0, signedPages = 0, mostSignedPages = 0, widestSignature = 0;
    for (const Step &step : job.steps) {
        if (step.kind == Step::Kind::Settings) {
            DocSettings settings(step.block.data(), static_cast<uint32_t>(step.block.size()));
            // Each settings record before the first page replaces the earlier choice; later ones
            // no longer change it.
            if (!reverseDecided)
                reverse = settings.layoutByte() & DocSettings::kLayoutByteReverseOrder;
            const bool anyBooklet =
                (settings.layoutFlags() & DocSettings::kLayoutOn) && settings.layoutCode() == 2;
            const bool signedBooklet =
                (settings.bookletBits() & DocSettings::kBookletExplicitSignature) &&
                settings.signatureSize() != 0;
            // A further unsigned booklet record keeps the page count running, while any other
            // layout starts it again from zero.
            booklet = anyBooklet && !signedBooklet;
            if (!booklet)
                bookletPages = 0;
            const uint64_t signature =
                anyBooklet && signedBooklet ? 4ull * settings.signatureSize() : 0;
            // A signature of 3 sheets holds 12 pages. Repeating the same size continues the count,
            // and a different size, or none, starts a new one.
            if (signature != signaturePages)
                signedPages = 0;
            signaturePages = signature;
        } else if (step.kind == Step::Kind::Page) {
            // the reverse switch is the one in force when the first page ends
            reverseDecided = true;
            if (booklet) {
                bookletPages += step.repeat;
                mostBookletPages = std::max(mostBookletPages, bookletPages);
            }
            if (signaturePages) {
                signedPages += step.repeat;
                // The pages alive at once are capped by the signature: with 12 to a signature, 8
                // pages count as 8 and 30 as 12. The largest such figure is kept along with its
                // sheet count for the message.
                if (std::min(signedPages, signaturePages) > mostSignedPages) {
                    mostSignedPages = std::min(signedPages, signaturePages);
                    widestSignature = signaturePages / 4;
                }
            }
        }
    }
    const std::string name = job.name.empty() ? std::string() : job.name + ": ";
    if (reverse && job.pages > room)
        throw ToolError(name + std::to_string(job.pages) +
                        " pages in reverse order: each stays in a temp file of its own until "
                        "the document ends, and a temp directory holds " +
                        std::to_string(kTempNameSpace) +
                        " temp names; split the job, or print it in forward order");
    if (mostBookletPages > room)
        throw ToolError(name + std::to_string(mostBookletPages) +
                        " pages in one booklet without a signature: each stays in a temp file "
                        "of its own until the booklet is imposed, and a temp directory holds " +
                        std::to_string(kTempNameSpace) +
                        " temp names; give the booklet a signature (signature=N), or split it");
    if (mostSignedPages > room)
        throw ToolError(name + "a booklet signature of " + std::to_string(widestSignature) +
                        " sheets holds " + std::to_string(widestSignature * 4) +
                        " pages, and the job gives it " + std::to_string(mostSignedPages) +
                        ": each stays in a temp file of its own until the signature is full, "
                        "and a temp directory holds " +
                        std::to_string(kTempNameSpace) +
                        " temp names; give a signature of at most " + std::to_string(room / 4) +
                        " sheets");
}

} // namespace

// Both checks come before the first hook call, so a refused job leaves nothing started in the
// library. Failures during the run are reported in the result's problems instead.
RunResult RunJob(const JobDescription &job, const RunOptions &options, HostPrinter &printer,
                 const std::function<void(const RunProgress &)> &progress) {
    if (!options.library)
        throw ToolError("no spool hook library to run the job with");
    std::string root;
    // "/opt/drv/driver.ini" gives "/opt/drv"; a bare "driver.ini" gives an empty root, and the
    // environment variable below is then left alone.
    if (!options.driverIni.empty())
        root = std::filesystem::path(options.driverIni).parent_path().string();
    CheckGivenDriverInis(job, root);
    CheckTempNameSpace(job);
    // Declared outside the if so that the variable stays set through the whole run, up to the
    // return.
    std::unique_ptr<EnvironmentScope> rootScope;
    if (!root.empty())
        rootScope = std::make_unique<EnvironmentScope>("KVSPOOL_DRIVER_ROOT", root);
    return Runner(job, options, printer, progress).run();
}

// The caller must keep tmpdir alive until the job is closed, since TMPDIR holds dir only as long
// as that scope exists.
std::string SendSpoolFilesTo(const JobDescription &job, const std::string &dir,
                             std::unique_ptr<EnvironmentScope> &tmpdir) {
    if (job.printer.driver)
        SetRegistryString(ParseKeyPath(DriverKey(*job.printer.driver)), kTempFilePathValue, dir);
    tmpdir = std::make_unique<EnvironmentScope>("TMPDIR", dir + "/");
    if (job.printer.driver)
        return dir;
    // the path ends in its separator
    char own[plat::kMaxPath] = {};
    // Asked after TMPDIR is set, so the answer reflects dir. An 8-character "/tmp/kv/" is returned
    // as "/tmp/kv"; a failed, one-character or too long result falls back to dir.
    const uint32_t length = plat::getTempPath(sizeof own, own);
    return length > 1 && length < sizeof own ? std::string(own, length - 1) : dir;
}

} // namespace kvtool
