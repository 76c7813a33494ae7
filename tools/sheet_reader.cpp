#include "sheet_reader.h"

#include "host_printer.h"
#include "inspect.h"
#include "job_runner.h"
#include "records/doc_settings.h"
#include "records/index_entry.h"
#include "records/page_header.h"
#include "registry_access.h"
#include "scratch.h"
#include "spool/temp_dir.h"
#include "tool_error.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace kvtool {

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Walks an index's entries; false at the first byte that starts no entry.
bool WalkIndex(const std::string &bytes, std::vector<IndexEntryView> &entries) {
    auto *at = reinterpret_cast<const uint8_t *>(bytes.data()) + kSpoolSignatureSize;
    auto *end = reinterpret_cast<const uint8_t *>(bytes.data()) + bytes.size();
    while (at < end) {
        IndexEntryView e;
        if (!ReadIndexEntry(at, end, e) || !e.known)
            return false;
        entries.push_back(e);
        at += e.size;
    }
    return true;
}

} // namespace

uint32_t SheetLayout::pagesLeftOut() const {
    uint32_t n = static_cast<uint32_t>(skippedAtEnd.size());
    for (const Sheet &sheet : sheets) {
        for (const SheetEntry &e : sheet.entries)
            n += e.kind == SheetEntry::Kind::Skipped && !e.filler;
    }
    return n;
}

SheetLayout ReadFirstIndex(const std::string &tempDir) {
    SheetLayout layout;
    std::map<std::string, uint32_t> pageNumbers;
    std::map<uint32_t, std::string> settingsOfPage; // by page number: its settings file
    std::map<std::string, std::string> settingsFiles;
    std::vector<std::string> indexes;
    std::error_code error;
    for (const std::string &name : SpoolFilesIn(tempDir)) {
        std::string bytes = ReadFile(fs::path(tempDir) / name);
        if (!Signed(bytes))
            continue;
        if (bytes.size() >= kPageHeaderSize + 4 && LittleEndian(bytes, 16, 4) == 0 &&
            bytes.size() != sizeof(SettingsFile)) {
            uint32_t number = LittleEndian(bytes, kPageHeaderSize, 4);
            pageNumbers[name] = number;
            const char *header = bytes.data() + offsetof(PageHeader, settingsFileName);
            settingsOfPage[number] = std::string(header, strnlen(header, kSettingsFileNameSize));
        } else if (bytes.size() == sizeof(SettingsFile))
            settingsFiles[name] = bytes.substr(kSpoolSignatureSize);
        else if (static_cast<uint8_t>(bytes.back()) == kEntryEndJob)
            indexes.push_back(bytes);
    }
    const std::string *first = nullptr;
    std::vector<IndexEntryView> entries;
    for (const std::string &bytes : indexes) {
        entries.clear();
        if (WalkIndex(bytes, entries)) {
            first = &bytes;
            break;
        }
    }
    if (!first) {
        layout.problem = "the job left no complete page index";
        return layout;
    }
    Sheet sheet;
    auto entryOf = [&](const IndexEntryView &e) {
        SheetEntry entry;
        std::string name(e.name, e.nameLength);
        entry.kind = e.type == kEntrySkipped ? SheetEntry::Kind::Skipped
                     : name.empty()          ? SheetEntry::Kind::Blank
                                             : SheetEntry::Kind::Page;
        entry.filler = name.empty();
        auto found = pageNumbers.find(name);
        entry.page = found == pageNumbers.end() ? 0 : found->second;
        return entry;
    };
    // The 255 behind a repeat entry closes that control group, not the
    // entries that stand before it.
    bool inControlGroup = false;
    for (const IndexEntryView &e : entries) {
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
    }
    // Entries with no group end after them: pages the blank-page test turned
    // off last, and the fillers turned off with them. Anything still on there
    // is a sheet that was never closed; its pages are listed as what they are.
    bool stillOn = std::any_of(sheet.entries.begin(), sheet.entries.end(), [](const SheetEntry &e) {
        return e.kind != SheetEntry::Kind::Skipped;
    });
    if (stillOn) {
        layout.sheets.push_back(std::move(sheet));
        layout.lastSheetOpen = true;
    } else {
        for (const SheetEntry &entry : sheet.entries) {
            if (!entry.filler)
                layout.skippedAtEnd.push_back(entry);
        }
    }
    // the copies a printer makes travel in the settings of the job's last page
    if (!settingsOfPage.empty() && layout.repeats == 0) {
        auto found = settingsFiles.find(settingsOfPage.rbegin()->second);
        if (found != settingsFiles.end()) {
            DocSettings settings(reinterpret_cast<const uint8_t *>(found->second.data()),
                                 static_cast<uint32_t>(found->second.size()));
            layout.printerCopies = settings.copyCount();
        }
    }
    layout.ok = true;
    return layout;
}

SheetLayout ReadSheets(const JobDescription &job, const HookLibrary &library,
                       const std::string &driverIni) {
    ScratchDir scratch("sheets");
    EnvironmentScope registry("KVSPOOL_REGISTRY", scratch.sub("registry"));
    std::string tempDir = scratch.sub("temp");
    EnvironmentScope tmp("TMPDIR", tempDir + "/");
    // the example form module's replay file of this run is no one's output
    EnvironmentScope form("KVFORM_DIR", scratch.sub("form"));
    SetRegistryDword(ParseKeyPath(kCaptureKey), kCaptureModeValue, kClueKeepFiles);
    if (job.printer.driver)
        SetRegistryString(ParseKeyPath(DriverKey(*job.printer.driver)), kTempFilePathValue,
                          tempDir);
    HostPrinter printer(job, nullptr);
    RunOptions options;
    options.library = &library;
    options.driverIni = driverIni;
    options.pageNumbersOnly = true;
    RunResult result = RunJob(job, options, printer);
    if (!result.problems.empty()) {
        SheetLayout layout;
        layout.problem = result.problems.front();
        return layout;
    }
    return ReadFirstIndex(tempDir);
}

} // namespace kvtool
