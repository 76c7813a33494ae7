#include "job_input.h"

#include "hex_bytes.h"
#include "input_file.h"
#include "records/doc_settings.h"
#include "settings_fields.h"
#include "tool_error.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace kvtool {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxCaptureBytes = 1ull << 30;
constexpr const char *kInputHint = "replay and sheets take a job description or a capture file";
// the possible page ends a note names; a run of zero bytes has one at every byte
constexpr size_t kEndsNamed = 8;

struct Capture {
    std::string path; // absolute: the pages are read from it
    std::string bytes;
    CaptureWalk walk;
};

Capture ReadCapture(const std::string &given) {
    if (given == "-")
        throw ToolError("standard input: a capture is read from its file (its pages are played "
                        "from there): give the file's name");
    Capture capture;
    std::error_code error;
    capture.path = fs::absolute(given, error).lexically_normal().string();
    InputFile file(given, kInputHint);
    if (file.size() > kMaxCaptureBytes)
        throw ToolError(given + ": is larger than the 1 GiB a capture is read up to");
    capture.bytes = file.read(0, file.size());
    if (std::string what = NotACapture(capture.bytes); !what.empty())
        throw ToolError(given + ": is " + what + ", not a capture");
    capture.walk = WalkCapture(capture.bytes);
    if (!capture.walk.damage.empty())
        throw ToolError(given + ": a damaged capture file: " + capture.walk.damage +
                        "; nothing was played");
    return capture;
}

const uint8_t *BlockOf(const Capture &capture, const CaptureItem &item) {
    return reinterpret_cast<const uint8_t *>(capture.bytes.data() + item.offset + kRecordHead);
}

std::string IniPathOf(const uint8_t *block) {
    DocSettings settings(block);
    return std::string(settings.text(DocSettings::kDriverIniPath, DocSettings::kDriverIniPathSize));
}

bool RunMayHoldSeveralPages(const Capture &capture, const CaptureItem &item) {
    size_t total = 0;
    PossiblePageEnds(std::string_view(capture.bytes).substr(item.offset, item.size), 0, total);
    return total > 0;
}

JobDescription CaptureJob(const Capture &capture, const std::string &given,
                          CaptureSummary &summary) {
    JobDescription job;
    job.path = given;
    job.name = given;
    summary.records = capture.walk.records;
    summary.markers = capture.walk.markers;
    summary.runs = capture.walk.runs;
    summary.warning = capture.walk.warning;
    for (const CaptureItem &item : capture.walk.items) {
        Step step;
        switch (item.kind) {
        case CaptureItem::Kind::Record: {
            step.kind = Step::Kind::Settings;
            step.recordType = item.type;
            step.tail = static_cast<uint16_t>(item.tail);
            const uint8_t *block = BlockOf(capture, item);
            step.block.assign(block, block + kDocSettingsSize);
            // the command's driver, as for a description that leaves the path open
            step.driverIniGiven = false;
            std::string ini = IniPathOf(block);
            if (std::find(summary.driverInis.begin(), summary.driverInis.end(), ini) ==
                summary.driverInis.end())
                summary.driverInis.push_back(ini);
            break;
        }
        case CaptureItem::Kind::Marker:
            step.kind = Step::Kind::Direct;
            step.directCount = item.count;
            if (item.direct > 0) {
                step.content.kind = Content::Kind::File;
                step.content.path = capture.path;
                step.content.offset = item.offset + kMarkerSize;
                step.content.size = item.direct;
            }
            step.firstPage = ++job.pages;
            break;
        case CaptureItem::Kind::Data:
            step.kind = Step::Kind::Page;
            step.rawPage = true;
            step.content.kind = Content::Kind::File;
            step.content.path = capture.path;
            step.content.offset = item.offset;
            step.content.size = item.size;
            step.firstPage = ++job.pages;
            summary.runsOfSeveralPages += RunMayHoldSeveralPages(capture, item);
            break;
        }
        job.steps.push_back(std::move(step));
    }
    if (summary.records == 0)
        throw ToolError(given + ": the capture holds no settings record: the library has no "
                                "settings for its pages");
    return job;
}

// Lines of at most about 96 columns, continued with a backslash.
class StatementText {
public:
    explicit StatementText(std::string keyword) : text_(std::move(keyword)), line_(text_.size()) {}
    void add(const std::string &argument) {
        if (line_ + 1 + argument.size() > 96) {
            text_ += " \\\n   ";
            line_ = 3;
        }
        text_ += " " + argument;
        line_ += 1 + argument.size();
    }
    const std::string &text() const { return text_; }

private:
    std::string text_;
    size_t line_;
};

bool InIniField(size_t at) {
    return at >= DocSettings::kDriverIniPath &&
           at < DocSettings::kDriverIniPath + DocSettings::kDriverIniPathSize;
}

// A settings statement that turns the block before it into block: the named
// fields that differ (switches and values first, then the words of bits),
// then any byte no name covers. The driver ini path is the command's.
std::string SettingsStatement(uint8_t type, const uint8_t *block, std::vector<uint8_t> &current) {
    StatementText statement(type == 17 ? "document" : "page-settings");
    auto bits = [](const SettingsField &field) {
        return field.kind == FieldKind::Byte || field.kind == FieldKind::WordBits ||
               field.kind == FieldKind::DwordBits;
    };
    for (bool bitsPass : {false, true}) {
        for (const SettingsField &field : SettingsFields()) {
            if (!field.shown || bits(field) != bitsPass || InIniField(field.offset) ||
                FormatSettingsField(block, field) == FormatSettingsField(current.data(), field))
                continue;
            std::optional<std::string> value = DescriptionValue(block, field);
            if (!value)
                continue; // its bytes follow one by one
            SetSettingsField(current.data(), field,
                             field.kind == FieldKind::Text
                                 ? DocSettings(block).text(field.offset, field.size)
                                 : std::string_view(*value));
            if (field.kind == FieldKind::Flag && *value == "on")
                statement.add(field.name);
            else
                statement.add(std::string(field.name) + "=" + *value);
        }
    }
    char text[32];
    for (size_t at = 0; at < kDocSettingsSize; ++at) {
        if (InIniField(at) || block[at] == current[at])
            continue;
        bool word = at + 4 <= kDocSettingsSize && !InIniField(at + 3) &&
                    !std::equal(block + at + 1, block + at + 4, current.begin() + at + 1);
        if (word) {
            uint32_t value = 0;
            for (int i = 3; i >= 0; --i)
                value = value << 8 | block[at + static_cast<size_t>(i)];
            std::snprintf(text, sizeof text, "dword@%zu=0x%08X", at, value);
            std::copy(block + at, block + at + 4, current.begin() + at);
            at += 3;
        } else {
            std::snprintf(text, sizeof text, "byte@%zu=0x%02X", at, block[at]);
            current[at] = block[at];
        }
        statement.add(text);
    }
    return statement.text() + "\n";
}

std::string Quoted(const std::string &text) {
    return QuotedBytes(text, text.size(), '"', true);
}

} // namespace

JobInput ReadJobInput(const std::string &path, const std::string &as) {
    JobInput input;
    bool capture = as == "capture";
    if (as.empty() && path != "-") {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(path, error)))
            throw ToolError(path + ": the job description does not exist");
        InputFile file(path, kInputHint);
        const std::string head = file.read(0, 16);
        capture = LooksLikeCapture(head, file.size());
        if (std::string what = NotACapture(head); !what.empty())
            throw ToolError(path + ": is " + what +
                            ", not a job description nor a capture; "
                            "kvspool inspect explains it");
    }
    if (!capture) {
        input.job = ParseJobDescription(path);
        return input;
    }
    CaptureSummary summary;
    input.job = CaptureJob(ReadCapture(path), path, summary);
    input.capture = summary;
    return input;
}

std::string CaptureAsJobText(const std::string &path) {
    const Capture capture = ReadCapture(path);
    CaptureSummary summary;
    const JobDescription job = CaptureJob(capture, path, summary);
    auto count = [](uint64_t n, const char *one, const char *many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string text =
        "# The capture " + capture.path +
        " as a job description (kvspool inspect --as-job).\n"
        "# It holds " +
        count(summary.records, "settings record", "settings records") + ", " +
        count(summary.markers, "direct marker", "direct markers") + " and " +
        count(summary.runs, "run of page data", "runs of page data") +
        ", and no page boundaries:\n"
        "# page starts and ends are hook calls, not bytes, so each run of page data is one page\n"
        "# here. A page's data ends in its 4 page flag bytes: split a run where its data shows\n"
        "# pages (the notes name where page flags stand) and replay the edited description.\n"
        "# The capture holds none of the spooler's answers: add printer and job statements\n"
        "# for them (docs/job-format.md), or the defaults apply.\n";
    for (const std::string &ini : summary.driverInis)
        text += "# Its records name the driver ini " + Quoted(ini) +
                ": the command puts in its own (--driver).\n";
    if (!summary.warning.empty())
        text += "# Warning: " + summary.warning + ".\n";
    text += "\n";
    std::vector<uint8_t> current = DefaultSettingsBlock();
    size_t item = 0;
    for (const Step &step : job.steps) {
        const CaptureItem &from = capture.walk.items[item++];
        switch (step.kind) {
        case Step::Kind::Settings:
            text += SettingsStatement(step.recordType, step.block.data(), current);
            if (step.tail != 0)
                text.insert(text.size() - 1, " tail=" + std::to_string(step.tail));
            break;
        case Step::Kind::Direct:
            text += "direct count=" + std::to_string(*step.directCount);
            if (step.content.kind == Content::Kind::File)
                text += " file=" + Quoted(capture.path) +
                        " offset=" + std::to_string(step.content.offset) +
                        " length=" + std::to_string(step.content.size);
            text += "\n";
            break;
        case Step::Kind::Page: {
            size_t total = 0;
            const std::vector<size_t> ends = PossiblePageEnds(
                std::string_view(capture.bytes).substr(from.offset, from.size), kEndsNamed, total);
            if (total > 0) {
                std::string at;
                for (size_t end : ends)
                    at += (at.empty() ? "" : ", ") + std::to_string(from.offset + end);
                if (total > ends.size())
                    at += " and " + std::to_string(total - ends.size()) + " more";
                text += "# this run may hold several pages: page flags stand before offset" +
                        std::string(total == 1 ? " " : "s ") + at +
                        " of the capture,\n# where a page may end\n";
            }
            text += "page raw file=" + Quoted(capture.path) +
                    " offset=" + std::to_string(step.content.offset) +
                    " length=" + std::to_string(step.content.size) + "\n";
            break;
        }
        case Step::Kind::Raw:
        case Step::Kind::Abort:
            break;
        }
    }
    return text;
}

} // namespace kvtool
