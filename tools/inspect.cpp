#include "inspect.h"
#include "json_writer.h"

#include "capture_walk.h"
#include "job_input.h"
#include "json_run.h"

#include "commands.h"
#include "help_text.h"
#include "hex_bytes.h"
#include "input_file.h"
#include "records/doc_settings.h"
#include "records/index_entry.h"
#include "records/page_header.h"
#include "settings_fields.h"
#include "tool_error.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

namespace kvtool {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxInspected = 1ull << 30;
constexpr std::string_view kFormMagic = "KVFORM01";
constexpr std::string_view kHeaderStart = "\x1b\x01@KJL ";

struct KindName {
    FileKind kind;
    const char *name;
    const char *text;
    bool (*explain)(std::string_view bytes, const ExplainOptions &o);
};

constexpr KindName kKinds[] = {
    {FileKind::Index, "index", "page index", ExplainIndex},
    {FileKind::Page, "page", "page file", ExplainPageFile},
    {FileKind::Settings, "settings", "settings file", ExplainSettingsFile},
    {FileKind::Output, "output", "printer output", ExplainOutput},
    {FileKind::FormReplay, "form", "form replay file", ExplainFormReplay},
    {FileKind::Capture, "capture", "capture file", ExplainCapture},
};

// A page file's settings name field: terminated, and a name if anything.
bool NameField(std::string_view bytes, bool &empty) {
    // substr throws when the offset lies past the end, so the caller checks for a full page header
    // first.
    std::string_view field =
        bytes.substr(offsetof(PageHeader, settingsFileName), kSettingsFileNameSize);
    // Without a terminator the field is no name. An empty name still returns true and is reported
    // through empty, which is set only once a terminator is found.
    size_t nul = field.find('\0');
    if (nul == std::string_view::npos)
        return false;
    empty = nul == 0;
    for (size_t i = 0; i < nul; ++i) {
        auto c = static_cast<unsigned char>(field[i]);
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// An entry that names a file, cut by the end of the file inside its name:
// what an index cut short holds at its end. A settings file begins with its
// model word, whose second byte ends such a "name" at once.
bool CutNamedEntry(const uint8_t *at, const uint8_t *end) {
    if (at >= end || (*at != kEntryPage && *at != kEntrySkipped && *at != kEntrySettings))
        return false;
    for (const uint8_t *c = at + 1; c < end; ++c) {
        if (*c < 0x21 || *c > 0x7E)
            return false;
    }
    return true;
}

std::string ReadWhole(const std::string &path) {
    std::error_code error;
    if (path == "-") {
        std::string bytes;
        char chunk[64 * 1024];
        while (std::cin.read(chunk, sizeof chunk) || std::cin.gcount() > 0) {
            bytes.append(chunk, static_cast<size_t>(std::cin.gcount()));
            if (bytes.size() > kMaxInspected)
                throw ToolError("standard input: is larger than the 1 GiB inspect reads");
        }
        if (std::cin.bad())
            throw ToolError(std::string("standard input: cannot be read (") +
                            std::strerror(errno ? errno : EIO) + ")");
        return bytes;
    }
    InputFile file(path, "inspect explains the files of the system (- reads standard input)");
    if (file.size() > kMaxInspected)
        throw ToolError(path + ": is larger than the 1 GiB inspect reads");
    return file.read(0, file.size());
}

struct InspectOptions {
    std::vector<std::string> files;
    std::string as;
    bool asJob = false;
    bool json = false;
    JsonWriter *writer = nullptr;  // the JSON document being written, with json
    std::vector<std::string> said; // the stderr lines, without "kvspool: "
};

// A line on stderr, kept for the JSON document.
void Say(InspectOptions &o, const std::string &line) {
    std::fflush(stdout);
    std::fprintf(stderr, "kvspool: %s\n", line.c_str());
    o.said.push_back(line);
}

// The problems (or warnings) among what an explainer printed: its lines
// that begin with the word, and the "(problem: ...)" notes inside a field's line.
std::vector<std::string> NotesIn(const std::string &text, std::string_view word) {
    std::vector<std::string> notes;
    const std::string inside = "(" + std::string(word) + ": ";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (line.rfind(word, 0) == 0) {
            size_t colon = line.find(": ");
            notes.emplace_back(colon == std::string_view::npos ? line : line.substr(colon + 2));
        } else if (size_t note = line.find(inside); note != std::string_view::npos) {
            std::string_view what = line.substr(note + inside.size());
            notes.emplace_back(what.substr(0, what.rfind(')')));
        }
        at = end + 1;
    }
    return notes;
}

// What a spool file's signature leaves to read; empty when it is sound.
std::string SignatureProblem(std::string_view bytes) {
    if (bytes.size() < kSpoolSignatureSize ||
        std::memcmp(bytes.data(), kSpoolFileSignature, kSpoolSignatureSize) != 0)
        return bytes.size() < kSpoolSignatureSize
                   ? "the file (" + Count(bytes.size(), "byte", "bytes") +
                         ") is shorter than the 16-byte spool file signature"
                   : "the file does not start with the spool file signature";
    if (bytes.size() == kSpoolSignatureSize)
        return "nothing follows the spool file signature";
    return {};
}

// Explains one file on how.out; false when it breaks its format.
bool Explain(const std::string &path, std::string_view bytes, FileKind kind, bool many,
             const ExplainOptions &how) {
    std::FILE *out = how.out;
    if (many)
        std::fprintf(out, "== %s\n", path.c_str());
    std::fprintf(out, "%s: %s, %s\n", path.c_str(), FileKindName(kind),
                 Count(bytes.size(), "byte", "bytes").c_str());
    bool spoolFile =
        kind == FileKind::Index || kind == FileKind::Page || kind == FileKind::Settings;
    std::string signature = spoolFile ? SignatureProblem(bytes) : std::string();
    if (!signature.empty()) {
        std::fprintf(out, "problem: %s\n", signature.c_str());
        if (bytes.size() <= kSpoolSignatureSize)
            return false;
    }
    bool sound = false;
    for (const KindName &k : kKinds) {
        if (k.kind == kind)
            sound = k.explain(bytes, how);
    }
    return sound && signature.empty();
}

// What a file that breaks its format most likely was, for the message.
std::string LikelyText(FileKind kind, bool forced) {
    if (forced)
        return std::string("read as a ") + FileKindName(kind);
    return std::string("most likely a ") + FileKindName(kind);
}

// Explains one file on standard output; false when it is damaged or
// cannot be read (said on standard error).
bool InspectOne(const std::string &file, InspectOptions &o, bool many) {
    const std::string path = file == "-" ? "standard input" : file;
    std::string bytes;
    FileKind kind = FileKind::Unknown;
    try {
        bytes = ReadWhole(file);
        kind = o.as.empty() ? RecogniseFile(bytes) : FileKindByName(o.as);
        // a capture has no signature or header to check: what has one is not read as one
        if (kind == FileKind::Capture)
            if (std::string what = NotACapture(bytes); !what.empty())
                throw ToolError(path + ": is " + what + ", not a capture; inspect it without --as");
        if (kind == FileKind::Unknown) {
            if (bytes.empty())
                throw ToolError(path + ": is empty");
            throw ToolError(path +
                            ": is none of the files kvspool knows (page index, page file, "
                            "settings file, printer output, form replay file, capture file); "
                            "name its kind with --as");
        }
    } catch (const ToolError &e) {
        if (o.writer)
            o.writer->beginObject()
                .key("file")
                .value(file)
                .key("error")
                .value(std::string(e.what()))
                .endObject();
        Say(o, e.what());
        return false;
    }
    char *buffer = nullptr;
    size_t size = 0;
    std::FILE *text = open_memstream(&buffer, &size);
    if (!text)
        throw ToolError("no memory for the explanation of " + path);
    // the explainer writes its structured members into the file's object
    // as it prints the text; the members drawn from the text follow
    if (o.writer) {
        o.writer->beginObject().key("file").value(file).key("kind").value(FileKindName(kind));
        o.writer->key("bytes").value(static_cast<uint64_t>(bytes.size()));
    }
    ExplainOptions how;
    how.out = text;
    how.json = o.writer;
    how.directory = fs::path(path).parent_path().string();
    if (how.directory.empty())
        how.directory = ".";
    bool sound = Explain(path, bytes, kind, many, how);
    std::fclose(text);
    std::string shown(buffer, size);
    std::free(buffer);
    std::vector<std::string> problems = NotesIn(shown, "problem");
    std::vector<std::string> warnings = NotesIn(shown, "warning");
    if (o.writer) {
        JsonWriter &json = *o.writer;
        json.key("sound").value(sound && problems.empty());
        json.key("problems").beginArray();
        for (const std::string &problem : problems)
            json.value(problem);
        json.endArray().key("warnings").beginArray();
        for (const std::string &warning : warnings)
            json.value(warning);
        json.endArray().key("lines").beginArray();
        for (size_t at = 0; at < shown.size();) {
            size_t end = shown.find('\n', at);
            if (end == std::string::npos)
                end = shown.size();
            json.value(std::string_view(shown).substr(at, end - at));
            at = end + 1;
        }
        json.endArray().endObject();
    } else {
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
    // said as replay says it, and not among the problems
    std::fflush(stdout);
    for (const std::string &warning : warnings)
        std::fprintf(stderr, "kvspool: warning: %s: %s\n", path.c_str(), warning.c_str());
    if (sound && problems.empty())
        return true;
    std::string first = problems.empty() ? "it breaks its format" : problems.front();
    Say(o, path + ": " + LikelyText(kind, !o.as.empty()) + ", damaged: " + first +
               (problems.size() > 1
                    ? " (and " + Count(problems.size() - 1, "more problem", "more problems") +
                          ", listed above)"
                    : ""));
    return false;
}

// inspect --as-job: the one capture given, as a job description on
// standard output.
int CaptureAsJob(const InspectOptions &o) {
    if (o.files.size() != 1 || o.json)
        throw ToolError("--as-job writes one capture file as a job description: give one file, "
                        "without --json");
    const std::string &file = o.files.front();
    if (o.as.empty() && file != "-") {
        const FileKind kind = RecogniseFile(ReadWhole(file));
        if (kind != FileKind::Capture)
            throw ToolError(file + ": is " +
                            (kind == FileKind::Unknown
                                 ? std::string("none of the files kvspool knows")
                                 : std::string("most likely a ") + FileKindName(kind)) +
                            ", not a capture file; --as-job turns a capture into a job description "
                            "(--as capture reads it as one)");
    } else if (!o.as.empty() && o.as != "capture") {
        throw ToolError("--as-job reads the file as a capture: --as " + o.as +
                        " does not go with it");
    }
    const std::string text = CaptureAsJobText(file);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw ToolError(std::string("standard output cannot be written: ") +
                        std::strerror(errno ? errno : EIO));
    return 0;
}

} // namespace

FileKind RecogniseFile(std::string_view bytes) {
    if (Signed(bytes)) {
        bool emptyName = true;
        bool pageLike = bytes.size() >= kPageHeaderSize && LittleEndian(bytes, 16, 4) == 0 &&
                        NameField(bytes, emptyName);
        if (bytes.size() == sizeof(SettingsFile))
            return pageLike && !emptyName ? FileKind::Page : FileKind::Settings;
        if (pageLike)
            return FileKind::Page;
        // an index begins with an entry; a page file with its zero reserved
        // field (a page file cut short or with a damaged name); a settings
        // file with its model, never 0
        auto *at = reinterpret_cast<const uint8_t *>(bytes.data()) + kSpoolSignatureSize;
        auto *end = reinterpret_cast<const uint8_t *>(bytes.data()) + bytes.size();
        int entries = 0;
        IndexEntryView e;
        while (at < end && entries < 2 && ReadIndexEntry(at, end, e) && e.known) {
            ++entries;
            at += e.size;
        }
        if (at == end || entries >= 2 || CutNamedEntry(at, end))
            return FileKind::Index;
        return LittleEndian(bytes, kSpoolSignatureSize, 4) == 0 ? FileKind::Page
                                                                : FileKind::Settings;
    }
    if (bytes.size() == kSpoolSignatureSize &&
        std::memcmp(bytes.data(), kSpoolFileSignature, kSpoolSignatureSize) == 0)
        return FileKind::Index; // nothing behind the signature: said as a problem
    if (bytes.size() >= 12 && bytes.substr(4, kFormMagic.size()) == kFormMagic)
        return FileKind::FormReplay;
    if (bytes.substr(0, kHeaderStart.size()) == kHeaderStart || bytes.substr(0, 3) == "KVJ")
        return FileKind::Output;
    if (LooksLikeCapture(bytes.substr(0, 16), bytes.size()))
        return FileKind::Capture;
    // a form-replay job's output has no header, but it ends in the footer
    if (bytes.size() >= 8 && bytes.find("\x1d"
                                        "2kvs{I") != std::string_view::npos)
        return FileKind::Output;
    return FileKind::Unknown;
}

const char *FileKindName(FileKind kind) {
    for (const KindName &k : kKinds) {
        if (k.kind == kind)
            return k.text;
    }
    return "unknown file";
}

FileKind FileKindByName(const std::string &name) {
    for (const KindName &k : kKinds) {
        if (name == k.name)
            return k.kind;
    }
    return FileKind::Unknown;
}

bool Signed(std::string_view bytes) {
    // Strictly longer: a file of the signature alone is not signed by this test, and RecogniseFile
    // handles it separately.
    return bytes.size() > kSpoolSignatureSize &&
           std::memcmp(bytes.data(), kSpoolFileSignature, kSpoolSignatureSize) == 0;
}

uint32_t LittleEndian(std::string_view bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        size_t index = at + static_cast<size_t>(i);
        // Bytes past the end count as zero, so 34 12 at the end of the file, read with width 4,
        // gives 0x1234. Callers that must tell a short file from zeros check the length
        // themselves.
        value = value << 8 | (index < bytes.size() ? static_cast<uint8_t>(bytes[index]) : 0u);
    }
    return value;
}

std::string Preview(std::string_view bytes, size_t limit) {
    return QuotedBytes(bytes, limit, '"', false);
}

std::string HexBytes(std::string_view bytes, size_t limit) {
    std::string text;
    // Room for a space, two digits and the terminator. The cast below keeps bytes from 80 up from
    // being sign-extended to more digits.
    char two[4];
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(two, sizeof two, "%s%02X", i ? " " : "", static_cast<uint8_t>(bytes[i]));
        text += two;
    }
    if (bytes.size() > limit)
        text += " ...";
    return text;
}

std::string Count(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string PageFlagsText(uint32_t flags) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", flags);
    std::string text = hex;
    std::string meaning;
    if (flags & kPageFlagBlank)
        meaning += ", blank page";
    // When both first-page flags are set, kPageFlagFirstPage2 wins. Each meaning begins with its
    // own comma, so they can be joined straight to the hex value.
    if (flags & kPageFlagFirstPage2)
        meaning += ", no first-page mark (bit 0x0400)";
    else if (flags & kPageFlagFirstPage1)
        meaning += ", first-page mark (bit 0x0200)";
    if (meaning.empty())
        meaning = ", a page with content";
    return text + meaning;
}

void PrintSettingsFields(std::FILE *out, const uint8_t *block, const uint8_t *previous,
                         const char *indent, JsonWriter *json) {
    if (json)
        json->beginArray();
    uint32_t shown = 0;
    for (const SettingsField &field : SettingsFields()) {
        if (!field.shown)
            continue;
        std::string value = FormatSettingsField(block, field);
        // Compares the formatted texts, not the raw bytes: a change that formats the same is left
        // out.
        if (previous && FormatSettingsField(previous, field) == value)
            continue;
        std::fprintf(out, "%s%4u  %-20s %-22s %s\n", indent, field.offset, field.name,
                     value.c_str(), field.meaning);
        JsonField(json, field.offset, field.name, value);
        ++shown;
    }
    if (json)
        json->endArray();
    if (shown == 0)
        std::fprintf(out, "%snone: every field as before\n", indent);
}

bool ExplainSettingsFile(std::string_view bytes, const ExplainOptions &o) {
    std::FILE *out = o.out;
    JsonWriter *json = o.json;
    std::fprintf(out, "  signature  %s\n", Preview(bytes.substr(0, kSpoolSignatureSize)).c_str());
    std::string_view block = bytes.substr(kSpoolSignatureSize);
    bool whole = block.size() == kDocSettingsSize;
    if (json)
        json->key("signature")
            .value(bytes.substr(0, kSpoolSignatureSize))
            .key("block_bytes")
            .value(static_cast<uint64_t>(block.size()));
    std::fprintf(out, "  settings block  %s%s\n", Count(block.size(), "byte", "bytes").c_str(),
                 whole ? "" : " (a settings file holds exactly 1312)");
    std::string padded(block.substr(0, kDocSettingsSize));
    padded.resize(kDocSettingsSize, '\0');
    std::fprintf(out, "  offset  field                value                  meaning\n");
    if (json)
        json->key("fields");
    PrintSettingsFields(out, reinterpret_cast<const uint8_t *>(padded.data()), nullptr, "  ", json);
    if (!whole)
        std::fprintf(out, "problem: the block is %s short of 1312 bytes%s\n",
                     Count(kDocSettingsSize - std::min<size_t>(block.size(), kDocSettingsSize),
                           "byte", "bytes")
                         .c_str(),
                     block.size() > kDocSettingsSize ? " or longer" : "");
    return whole;
}

void AddInspectCommand(CLI::App &app, int &status) {
    auto o = std::make_shared<InspectOptions>();
    CLI::App *cmd = app.add_subcommand(
        "inspect", "Recognise and explain a file of the system: page index, page file, settings "
                   "file, printer output, form replay file, capture file");
    cmd->add_option("FILE", o->files, "The files to explain; - reads standard input")->required();
    cmd->add_option("--as", o->as, "Read the file as this kind instead of recognising it")
        ->check(CLI::IsMember({"index", "page", "settings", "output", "form", "capture"}));
    cmd->add_flag("--as-job", o->asJob,
                  "Write a capture file as a job description: its records as they stand, each "
                  "run of page data a page, with a note where a run may hold several pages");
    cmd->add_flag("--json", o->json,
                  "Each file as JSON: its kind, size, problems, its decoded fields, entries or "
                  "items, and the lines of the explanation (the schema is in docs/json.md)");
    cmd->footer(HelpFooter(
        {"kvspool inspect kept/*", "kvspool inspect out/sample.prn --json",
         "kvspool inspect --as index damaged.tmp"},
        "A page index is shown entry by entry with its groups; its offsets count from the first "
        "byte behind the signature, as the index itself does. Page files and settings files it "
        "names are looked up beside it. A damaged file is named for what it most likely was "
        "and gives exit status 1; the other files are explained all the same."));
    cmd->callback([o, &status] {
        if (o->asJob) {
            status = CaptureAsJob(*o);
            return;
        }
        // like cat: a file that cannot be read does not stop the others
        bool all = true;
        std::unique_ptr<JsonWriter> json;
        if (o->json)
            ExpectJsonDocument("inspect", stdout);
        if (o->json && ClaimJsonDocument()) {
            json = std::make_unique<JsonWriter>(stdout);
            BeginJsonDocument(*json, "inspect");
            json->key("files").beginArray();
            o->writer = json.get();
        }
        for (const std::string &file : o->files)
            all = InspectOne(file, *o, o->files.size() > 1) && all;
        if (json) {
            json->endArray();
            EndJsonDocument(*json, o->said, all ? 0 : kExitInput);
            o->writer = nullptr;
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            throw ToolError(std::string("standard output cannot be written: ") +
                            std::strerror(errno ? errno : EIO));
        status = all ? 0 : kExitInput;
    });
}

} // namespace kvtool
