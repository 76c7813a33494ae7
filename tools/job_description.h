// A job description: the text a person writes to say what the spooler and
// the driver's rendering side do in one job (docs/job-format.md).
//
// The parser checks everything it can before a single hook is called:
// unknown words, numbers out of range, texts too long for their field, files
// that cannot be read. Its errors name the description and the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvtool {

constexpr uint32_t kSettingsBlockSize = 1312;
constexpr uint8_t kDocumentRecord = 17;
constexpr uint8_t kPageRecord = 18;

// Where the bytes of a page or a direct block come from.
struct Content {
    enum class Kind { None, Inline, File, Generated };
    Kind kind = Kind::None;
    std::string bytes;   // Inline
    std::string path;    // File, resolved against the description's directory
    uint64_t offset = 0; // File: where its bytes begin
    uint64_t size =
        0; // File: the bytes from offset (to its end when parsed); Generated: the size asked for
    std::optional<uint8_t> fill; // Generated: one byte repeated instead of readable text
    uint64_t length() const { return kind == Kind::Inline ? bytes.size() : size; }
};

struct PrinterDescription {
    bool available = true;
    std::optional<std::string> name = "KV Printer";
    std::optional<std::string> driver = "KV Driver";
    std::optional<std::string> comment = "kvspool replay";
};

struct JobIdentity {
    bool describable = true;
    uint32_t id = 1;
    std::optional<std::string> printer; // defaults to the printer's name
    std::optional<std::string> user = "user";
    std::optional<std::string> document; // defaults to the description's file name
    uint32_t priority = 1;
    std::optional<uint32_t> totalPages; // defaults to the pages described
    bool submittedGiven = false;        // else the time of the replay
    uint16_t submittedTime[8] = {};     // SYSTEMTIME, UTC
};

struct Step {
    enum class Kind { Settings, Page, Direct, Raw, Abort };
    Kind kind = Kind::Page;
    unsigned line = 0;

    // Settings: the record type, its block and its tail length.
    uint8_t recordType = kDocumentRecord;
    std::vector<uint8_t> block;
    uint16_t tail = 0;
    bool driverIniGiven = false; // the description set the path itself

    // Page and Direct: the content; a page's flags follow it unless raw.
    Content content;
    uint32_t pageFlags = 0;
    bool rawPage = false;
    uint32_t repeat = 1;                 // identical pages one after the other
    uint32_t firstPage = 0;              // number of the (first) page, from 1
    std::optional<uint32_t> directCount; // the marker's count; default: the content's length

    // Raw: bytes written outside pages as one write.
    std::string raw;
};

struct JobDescription {
    std::string path; // as given
    std::string name; // file name, for messages
    unsigned lines = 0;
    PrinterDescription printer;
    JobIdentity job;
    std::vector<Step> steps;
    uint32_t pages = 0; // pages described (direct blocks included)

    // True when a settings record leaves its DriverIni path to the command.
    bool needsDriverIni() const;
};

// The block the first settings record starts from: model 1, A4 sizes,
// orientation 1, paper 9, one copy, copy mode 1.
std::vector<uint8_t> DefaultSettingsBlock();

// Reads and checks a description. Throws ToolError naming the file and line.
JobDescription ParseJobDescription(const std::string &path);
// The same from text; baseDirectory resolves file names.
JobDescription ParseJobText(const std::string &text, const std::string &name,
                            const std::string &baseDirectory);

// The four bytes of page flags as they end a page.
std::string PageFlagBytes(uint32_t flags);

// The bytes of a settings record: type, a byte not read, the tail length,
// the block, the tail padded to a multiple of 4.
std::string SettingsRecordBytes(const Step &step);

// The 16 bytes of the direct marker with its count.
std::string DirectMarkerBytes(uint32_t count);

} // namespace kvtool
