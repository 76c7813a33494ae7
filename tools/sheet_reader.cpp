#include "sheet_reader.h"

#include "host_printer.h"
#include "inspect.h"
#include "job_runner.h"
#include "progress_line.h"
#include "records/doc_settings.h"
#include "records/index_entry.h"
#include "records/page_header.h"
#include "scratch.h"
#include "tool_error.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace kvtool {

namespace fs = std::filesystem;

namespace {

// A spool file's size, its first bytes (as many as a page header and a
// page number take) and its last byte; the whole file only where it is
// an index or a settings file.
struct SpoolFileHead {
    uint64_t size = 0;
    std::string head;
    uint8_t last = 0;
};

bool ReadHead(const std::string &path, SpoolFileHead &file) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    file.size = static_cast<uint64_t>(in.tellg());
    if (file.size == 0)
        return false;
    file.head.resize(static_cast<size_t>(std::min<uint64_t>(file.size, kPageHeaderSize + 4)));
    in.seekg(0);
    in.read(file.head.data(), static_cast<std::streamsize>(file.head.size()));
    char last = 0;
    in.seekg(static_cast<std::streamoff>(file.size - 1));
    in.get(last);
    file.last = static_cast<uint8_t>(last);
    return static_cast<bool>(in);
}

// Walks an index's entries, handing each to visit; false at the first byte
// that starts no entry. Nothing is kept: a job of a million pages has an
// index of two million entries.
template <typename Visit>
bool WalkIndex(const std::string &bytes, Visit visit) {
    auto *at = reinterpret_cast<const uint8_t *>(bytes.data()) + kSpoolSignatureSize;
    auto *end = reinterpret_cast<const uint8_t *>(bytes.data()) + bytes.size();
    while (at < end) {
        IndexEntryView e;
        if (!ReadIndexEntry(at, end, e) || !e.known)
            return false;
        visit(e);
        at += e.size;
    }
    return true;
}

// The spool files the job left, as far as its sheets need them: the page
// numbers of the page files still there (those of skipped pages), and the
// indexes that end in an end-of-job entry.
struct LeftSpoolFiles {
    std::map<std::string, uint32_t> pageNumbers; // by the file's name
    std::vector<std::string> indexes;
};

LeftSpoolFiles ReadLeftSpoolFiles(const std::vector<std::string> &files) {
    LeftSpoolFiles left;
    for (const std::string &path : files) {
        SpoolFileHead file;
        if (!ReadHead(path, file) || !Signed(file.head))
            continue;
        std::string name = fs::path(path).filename().string();
        // a settings file has the size of one; an index may happen to as well
        if (file.size == sizeof(SettingsFile) && file.last != kEntryEndJob)
            continue;
        if (file.head.size() >= kPageHeaderSize + 4 && LittleEndian(file.head, 16, 4) == 0)
            left.pageNumbers[name] = LittleEndian(file.head, kPageHeaderSize, 4);
        else if (file.last == kEntryEndJob)
            left.indexes.push_back(ReadOwnFile(path));
    }
    return left;
}

// The one index among them whose entries all read; null, with the problem,
// when there is none or more than one.
const std::string *CompleteIndex(const std::vector<std::string> &indexes, std::string &problem) {
    const std::string *first = nullptr;
    for (const std::string &bytes : indexes) {
        if (!WalkIndex(bytes, [](const IndexEntryView &) {}))
            continue;
        if (first) {
            // a shared temp directory: which job wrote which is not known
            problem = "more than one job's page index is in the temp directory";
            return nullptr;
        }
        first = &bytes;
    }
    if (!first)
        problem = "the job left no complete page index";
    return first;
}

// A page or skipped entry as a sheet entry. The page entries of the first
// pass, in order, are the pages handed over; a skipped page's number is in
// its page file. A number that cannot be told is said in the layout.
class EntryNumbers {
public:
    EntryNumbers(const std::vector<uint32_t> *printed,
                 const std::map<std::string, uint32_t> &pageNumbers, SheetLayout &layout)
        : printedNumbers_(printed), pageNumbers_(pageNumbers), layout_(layout) {}

    SheetEntry operator()(const IndexEntryView &e) {
        SheetEntry entry;
        std::string name(e.name, e.nameLength);
        entry.kind = e.type == kEntrySkipped ? SheetEntry::Kind::Skipped
                     : name.empty()          ? SheetEntry::Kind::Blank
                                             : SheetEntry::Kind::Page;
        entry.filler = name.empty();
        if (!printedNumbers_)
            return entry;
        if (entry.kind == SheetEntry::Kind::Page) {
            if (printed_ < printedNumbers_->size())
                entry.page = (*printedNumbers_)[printed_++];
            else
                layout_.pagesKnown = false;
        } else if (entry.kind == SheetEntry::Kind::Skipped && !entry.filler) {
            auto found = pageNumbers_.find(name);
            if (found != pageNumbers_.end())
                entry.page = found->second;
            else
                layout_.leftOutKnown = false;
        }
        return entry;
    }

private:
    const std::vector<uint32_t> *printedNumbers_;
    const std::map<std::string, uint32_t> &pageNumbers_;
    SheetLayout &layout_;
    size_t printed_ = 0;
};

// The groups of the index as sheets, and its settings and repeat entries;
// returns the entries with no group end after them.
Sheet ReadGroups(const std::string &index, EntryNumbers &entryOf, SheetLayout &layout) {
    Sheet sheet;
    // The 255 behind a repeat entry closes that control group, not the
    // entries that stand before it.
    bool inControlGroup = false;
    WalkIndex(index, [&](const IndexEntryView &e) {
        switch (e.type) {
        case kEntryPage:
        case kEntrySkipped:
            sheet.entries.push_back(entryOf(e));
            break;
        case kEntryEndGroup:
            if (inControlGroup) {
                inControlGroup = false;
                break;
            }
            if (!sheet.entries.empty())
                layout.sheets.push_back(std::move(sheet));
            sheet = Sheet{};
            break;
        case kEntrySettings:
            ++layout.settingsEntries;
            break;
        case kEntryRepeat:
            layout.repeats = e.count;
            inControlGroup = true;
            break;
        default:
            break;
        }
    });
    return sheet;
}

// Entries with no group end after them: pages the blank-page test turned
// off last, and the fillers turned off with them. Anything still on there
// is a sheet that was never closed; its pages are listed as what they are.
void TakeUnclosedEntries(Sheet &&sheet, SheetLayout &layout) {
    bool stillOn = std::any_of(sheet.entries.begin(), sheet.entries.end(), [](const SheetEntry &e) {
        return e.kind != SheetEntry::Kind::Skipped;
    });
    if (stillOn) {
        layout.sheets.push_back(std::move(sheet));
        layout.lastSheetOpen = true;
        return;
    }
    for (const SheetEntry &entry : sheet.entries) {
        if (!entry.filler)
            layout.skippedAtEnd.push_back(entry);
    }
}

} // namespace

SpoolFileLinks::SpoolFileLinks(std::string tempDir, std::string linkDir,
                               std::vector<std::string> before)
    : tempDir_(std::move(tempDir)), linkDir_(std::move(linkDir)), before_(std::move(before)) {
    std::sort(before_.begin(), before_.end());
    // a hard link needs the same file system: a directory beside the spool
    // files, else the one given
    std::string beside = (fs::path(tempDir_) / ".kvspool-links-XXXXXX").string();
    if (mkdtemp(beside.data())) {
        own_ = beside;
        linkDir_ = beside;
    }
}

SpoolFileLinks::~SpoolFileLinks() {
    std::error_code error;
    if (!own_.empty())
        fs::remove_all(own_, error);
}

void SpoolFileLinks::take() {
    // each look in a directory of its own: a name may stand for another file by now
    std::error_code error;
    const fs::path dir = fs::path(linkDir_) / std::to_string(takes_++);
    fs::create_directory(dir, error);
    for (const std::string &name : SpoolFilesIn(tempDir_)) {
        if (std::binary_search(before_.begin(), before_.end(), name))
            continue;
        std::string own = (fs::path(tempDir_) / name).string();
        std::string link = (dir / name).string();
        struct stat status {};
        if (::link(own.c_str(), link.c_str()) == 0) {
            // a file an earlier look linked already is that same file
            if (::stat(link.c_str(), &status) == 0 &&
                !linked_.emplace(status.st_dev, status.st_ino).second)
                ::unlink(link.c_str());
            else
                files_.push_back(link);
        } else if (std::find(files_.begin(), files_.end(), own) == files_.end())
            files_.push_back(own);
    }
}

uint32_t SheetLayout::pagesLeftOut() const {
    uint32_t n = static_cast<uint32_t>(skippedAtEnd.size());
    for (const Sheet &sheet : sheets) {
        for (const SheetEntry &e : sheet.entries)
            n += e.kind == SheetEntry::Kind::Skipped && !e.filler;
    }
    return n;
}

SheetLayout ReadFirstIndex(const std::vector<std::string> &files,
                           const std::vector<uint32_t> *printedNumbers) {
    SheetLayout layout;
    const LeftSpoolFiles left = ReadLeftSpoolFiles(files);
    const std::string *index = CompleteIndex(left.indexes, layout.problem);
    if (!index)
        return layout;
    EntryNumbers entryOf(printedNumbers, left.pageNumbers, layout);
    TakeUnclosedEntries(ReadGroups(*index, entryOf, layout), layout);
    layout.ok = true;
    return layout;
}

int16_t PrinterCopies(const JobDescription &job) {
    const Step *settings = nullptr, *lastPageSettings = nullptr;
    for (const Step &step : job.steps) {
        if (step.kind == Step::Kind::Settings)
            settings = &step;
        else if (step.kind == Step::Kind::Page)
            lastPageSettings = settings;
    }
    if (!lastPageSettings)
        return 1;
    return DocSettings(lastPageSettings->block.data(),
                       static_cast<uint32_t>(lastPageSettings->block.size()))
        .copyCount();
}

SheetLayout ReadSheets(const JobDescription &job, const HookLibrary &library,
                       const std::string &driverIni, bool progress) {
    ScratchDir scratch("sheets");
    EnvironmentScope registry("KVSPOOL_REGISTRY", scratch.sub("registry"));
    // the example form module's replay file of this run is no one's output
    EnvironmentScope form("KVFORM_DIR", scratch.sub("form"));
    std::unique_ptr<EnvironmentScope> tmp;
    const std::string tempDir = SendSpoolFilesTo(job, scratch.sub("temp"), tmp);
    HostPrinter printer(job, nullptr);
    printer.keepPageNumbers(job.pages);
    SpoolFileLinks links(tempDir, scratch.sub("index"), {});
    RunOptions options;
    options.library = &library;
    options.driverIni = driverIni;
    options.pageNumbersOnly = true;
    // the page files of pages left out, which a reverse-order job's document
    // end removes, and the index as the document end leaves it
    options.beforeEndDoc = [&links] { links.take(); };
    options.beforeClose = [&links] { links.take(); };
    RunResult result;
    {
        ProgressLine line(progress, printer, false);
        result = RunJob(job, options, printer, [&line](const RunProgress &p) { line.update(p); });
    }
    SheetLayout layout;
    if (!result.problems.empty()) {
        layout.problem = result.problems.front();
        return layout;
    }
    layout = ReadFirstIndex(links.files(), &printer.frames().pageNumbers());
    if (layout.ok && !layout.pagesKnown) {
        layout.ok = false;
        layout.problem = printer.frames().frames() == 0
                             ? "the driver's job control module writes no page frames of the "
                               "example module, so the pages on each sheet cannot be told "
                               "(give the example driver with --driver)"
                             : "the pages the job control module was handed do not match the "
                               "page index";
    } else if (layout.ok && !layout.leftOutKnown) {
        layout.ok = false;
        layout.problem = "the page file of a page the blank-page test left out was gone before "
                         "its number could be read";
    }
    if (layout.ok && layout.repeats == 0)
        layout.printerCopies = PrinterCopies(job);
    return layout;
}

} // namespace kvtool
