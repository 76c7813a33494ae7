#include "inspect.h"

#include "commands.h"
#include "records/doc_settings.h"
#include "records/page_header.h"
#include "settings_fields.h"
#include "tool_error.h"

#include <CLI/CLI.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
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
};

constexpr KindName kKinds[] = {
    {FileKind::Index, "index", "page index"},
    {FileKind::Page, "page", "page file"},
    {FileKind::Settings, "settings", "settings file"},
    {FileKind::Output, "output", "printer output"},
    {FileKind::FormReplay, "form", "form replay file"},
    {FileKind::Capture, "capture", "capture file"},
};

// A page file's settings name field: terminated, and a name if anything.
bool NameField(std::string_view bytes, bool &empty) {
    std::string_view field =
        bytes.substr(offsetof(PageHeader, settingsFileName), kSettingsFileNameSize);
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

std::string ReadWhole(const std::string &path) {
    std::error_code error;
    if (!fs::exists(path, error))
        throw ToolError(path + ": does not exist");
    if (fs::is_directory(path, error))
        throw ToolError(path + ": is a directory; inspect takes one file");
    uint64_t size = fs::file_size(path, error);
    if (error)
        throw ToolError(path + ": cannot be read");
    if (size > kMaxInspected)
        throw ToolError(path + ": is larger than the 1 GiB inspect reads");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ToolError(path + ": cannot be read");
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

struct InspectOptions {
    std::vector<std::string> files;
    std::string as;
};

bool Explain(const std::string &path, const InspectOptions &o, bool many) {
    std::string bytes = ReadWhole(path);
    FileKind kind = o.as.empty() ? RecogniseFile(bytes) : FileKindByName(o.as);
    if (kind == FileKind::Unknown) {
        if (bytes.empty())
            throw ToolError(path + ": is empty");
        throw ToolError(path +
                        ": is none of the files kvspool knows (page index, page file, settings "
                        "file, printer output, form replay file, capture file); name its kind "
                        "with --as");
    }
    if (many)
        std::printf("== %s\n", path.c_str());
    std::printf("%s: %s, %s\n", path.c_str(), FileKindName(kind),
                Count(bytes.size(), "byte", "bytes").c_str());
    std::string directory = fs::path(path).parent_path().string();
    if (directory.empty())
        directory = ".";
    switch (kind) {
    case FileKind::Index:
        return ExplainIndex(stdout, bytes, directory);
    case FileKind::Page:
        return ExplainPageFile(stdout, bytes, directory);
    case FileKind::Settings:
        return ExplainSettingsFile(stdout, bytes);
    case FileKind::Output:
        return ExplainOutput(stdout, bytes);
    case FileKind::FormReplay:
        return ExplainFormReplay(stdout, bytes);
    case FileKind::Capture:
        return ExplainCapture(stdout, bytes);
    case FileKind::Unknown:
        break;
    }
    return false;
}

} // namespace

FileKind RecogniseFile(std::string_view bytes) {
    if (Signed(bytes)) {
        bool emptyName = true;
        bool pageLike = bytes.size() >= kPageHeaderSize && LittleEndian(bytes, 16, 4) == 0 &&
                        NameField(bytes, emptyName);
        if (bytes.size() == sizeof(SettingsFile))
            return pageLike && !emptyName ? FileKind::Page : FileKind::Settings;
        return pageLike ? FileKind::Page : FileKind::Index;
    }
    if (bytes.size() >= 12 && bytes.substr(4, kFormMagic.size()) == kFormMagic)
        return FileKind::FormReplay;
    if (bytes.substr(0, kHeaderStart.size()) == kHeaderStart || bytes.substr(0, 3) == "KVJ")
        return FileKind::Output;
    if (!bytes.empty()) {
        auto type = static_cast<uint8_t>(bytes[0]);
        if ((type == 17 || type == 18) && bytes.size() >= 4 + kDocSettingsSize)
            return FileKind::Capture;
        if (type == 23 && bytes.size() >= 16 &&
            bytes.substr(8, 6) == std::string_view("KORVA\0", 6))
            return FileKind::Capture;
    }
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
    return bytes.size() > kSpoolSignatureSize &&
           std::memcmp(bytes.data(), kSpoolFileSignature, kSpoolSignatureSize) == 0;
}

uint32_t LittleEndian(std::string_view bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        size_t index = at + static_cast<size_t>(i);
        value = value << 8 | (index < bytes.size() ? static_cast<uint8_t>(bytes[index]) : 0u);
    }
    return value;
}

std::string Preview(std::string_view bytes, size_t limit) {
    std::string shown = "\"";
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '"' || c == '\\')
            shown += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c > 0x7E) {
            char e[8];
            std::snprintf(e, sizeof e, "\\x%02X", c);
            shown += e;
        } else
            shown += static_cast<char>(c);
    }
    shown += bytes.size() > limit ? "\"..." : "\"";
    return shown;
}

std::string HexBytes(std::string_view bytes, size_t limit) {
    std::string text;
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
    if (flags & kPageFlagFirstPage2)
        meaning += ", no first-page mark (bit 0x0400)";
    else if (flags & kPageFlagFirstPage1)
        meaning += ", first-page mark (bit 0x0200)";
    if (meaning.empty())
        meaning = ", a page with content";
    return text + meaning;
}

void PrintSettingsFields(std::FILE *out, const uint8_t *block, const uint8_t *previous,
                         const char *indent) {
    for (const SettingsField &field : SettingsFields()) {
        if (!field.shown)
            continue;
        std::string value = FormatSettingsField(block, field);
        if (previous && FormatSettingsField(previous, field) == value)
            continue;
        std::fprintf(out, "%s%4u  %-20s %-22s %s\n", indent, field.offset, field.name,
                     value.c_str(), field.meaning);
    }
}

bool ExplainSettingsFile(std::FILE *out, std::string_view bytes) {
    std::fprintf(out, "  signature  %s\n", Preview(bytes.substr(0, kSpoolSignatureSize)).c_str());
    std::string_view block = bytes.substr(kSpoolSignatureSize);
    bool whole = block.size() == kDocSettingsSize;
    std::fprintf(out, "  settings block  %s%s\n", Count(block.size(), "byte", "bytes").c_str(),
                 whole ? "" : " (a settings file holds exactly 1312)");
    std::string padded(block.substr(0, kDocSettingsSize));
    padded.resize(kDocSettingsSize, '\0');
    std::fprintf(out, "  offset  field                value                  meaning\n");
    PrintSettingsFields(out, reinterpret_cast<const uint8_t *>(padded.data()));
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
    cmd->add_option("FILE", o->files, "The files to explain")->required();
    cmd->add_option("--as", o->as, "Read the file as this kind instead of recognising it")
        ->check(CLI::IsMember({"index", "page", "settings", "output", "form", "capture"}));
    cmd->footer("A page index is shown entry by entry with its groups; its offsets count from "
                "the first byte behind the signature, as the index itself does. Page files and "
                "settings files it names are looked up beside it.");
    cmd->callback([o, &status] {
        bool all = true;
        for (const std::string &file : o->files) {
            if (!Explain(file, *o, o->files.size() > 1)) {
                std::fflush(stdout);
                std::fprintf(stderr,
                             "kvspool: %s: the file breaks its format (the problems "
                             "are listed above)\n",
                             file.c_str());
                all = false;
            }
        }
        status = all ? 0 : kExitInput;
    });
}

} // namespace kvtool
