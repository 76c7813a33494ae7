/*
 * Turns the text of a job description into a JobDescription, and packs page flags, settings
 * records and direct markers into bytes. The text is split into statements, continued lines
 * joined, and each statement cut into a keyword and its arguments; the keyword then picks the
 * handler that fills in the printer, the job or one more step. Handlers run in the order of the
 * text and share state: a running settings block that each settings record changes and copies, a
 * page count, and the range waiting for its file. The first error ends the parse with a ToolError.
 */
#include "job_description.h"

#include "hex_bytes.h"
#include "input_file.h"
#include "settings_fields.h"
#include "tool_error.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace kvtool {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxPageBytes = 0xFFFFFFFFull - 4; // a page file stays below 4 GiB
constexpr uint64_t kMaxRawBytes = 16u << 20;          // one write of the spooler
// Bounds repeat= from above only; page() refuses 0 itself.
constexpr uint32_t kMaxRepeat = 1000000;
// The readers ask for one byte more than this, so parse() can tell a text of exactly 16 MiB, which
// passes, from a longer one without reading all of it.
constexpr size_t kMaxDescriptionBytes = 16u << 20; // far above any description a person writes
constexpr size_t kMaxStatementBytes = 1u << 20;    // a line with the lines that continue it
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One word behind the keyword. hasValue tells a bare "blank" from "blank=", whose value is given
// but empty; quoted tells the word null, meaning no text at all, from the four-letter text "null".
struct Arg {
    std::string name;
    std::string value;
    bool hasValue = false;
    bool quoted = false;
};

// line is the first physical line of the statement, so an error in a continued statement points at
// where it begins.
struct Statement {
    unsigned line = 0;
    std::string keyword;
    std::vector<Arg> args;
};

// Good for one parse: the members below carry state from statement to statement, and parse() moves
// the result out at the end.
class Parser {
public:
    Parser(std::string name, std::string base) : name_(std::move(name)), base_(std::move(base)) {}

    JobDescription parse(const std::string &text);

private:
    [[noreturn]] void fail(unsigned line, const std::string &message) const {
        if (name_.empty()) // a subcommand's options: they have no lines to name
            throw ToolError(message);
        throw ToolError(Located(name_, line, message));
    }

    std::vector<Statement> split(const std::string &text);
    void tokenize(const std::string &text, unsigned line, Statement &statement);
    std::string readQuoted(const std::string &text, size_t &at, unsigned line);

    void printer(const Statement &s);
    void job(const Statement &s);
    void settings(const Statement &s, uint8_t type);
    void page(const Statement &s);
    void direct(const Statement &s);
    void raw(const Statement &s);

    // Reads a content argument (text, hex, file, size, fill); false when arg
    // is none of them.
    bool contentArg(const Statement &s, const Arg &arg, Content &content);
    void checkContent(const Statement &s, Content &content, uint64_t max);
    std::string hexBytes(const Statement &s, const std::string &text);
    uint64_t number(const Statement &s, const Arg &arg, uint64_t max, bool sizes = false);
    std::optional<std::string> nullableText(const Arg &arg) const;
    void needValue(const Statement &s, const Arg &arg) const;
    [[noreturn]] void unknownArg(const Statement &s, const Arg &arg) const;
    // A key given twice in one statement would be taken last-wins without a word.
    void checkKeysOnce(const Statement &s) const;

    // offset= and length= of the statement's file=, applied by checkContent
    struct FileRange {
        std::optional<uint64_t> offset, length;
    } range_;

    std::string name_;
    std::string base_;
    JobDescription out_;
    // The settings as they stand after the statements read so far. A settings statement changes
    // only the fields it names, so a later record inherits the rest: copies=2 on the document line
    // still holds for a page-settings line that does not mention copies.
    std::vector<uint8_t> template_;
    // Goes with template_: once a driver-ini has been set it stays true for the records that
    // follow, until reset starts the block again.
    bool driverIniGiven_ = false;
    bool printerSeen_ = false, jobSeen_ = false, aborted_ = false;
};

} // namespace

// Fields not listed here stay zero. The values go through the same setter as those of a
// description, so they are written in the same notation.
std::vector<uint8_t> DefaultSettingsBlock() {
    std::vector<uint8_t> block(kSettingsBlockSize, 0);
    const std::pair<const char *, const char *> defaults[] = {
        {"model", "1"},
        {"first-size", "2100x2970"},
        {"second-size", "2100x2970"},
        {"orientation", "1"},
        {"paper", "9"},
        {"copies", "1"},
        {"copy-mode", "1"},
    };
    // The lookup result is dereferenced directly: a name added to the list above must exist in the
    // settings field table.
    for (const auto &[field, value] : defaults)
        SetSettingsField(block.data(), *FindSettingsField(field), value);
    return block;
}

namespace {

// A newline is not among them, because split() has already taken the text apart at the newlines.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

} // namespace

// Joins continued lines and tokenizes each joined statement. Blank lines and comment lines yield
// no keyword and are dropped here, so the handlers only see real statements.
std::vector<Statement> Parser::split(const std::string &text) {
    std::vector<Statement> statements;
    std::istringstream lines(text);
    std::string line, pending;
    unsigned number = 0, first = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Must come before the backslash test: in a file with CRLF line ends the backslash is
        // followed by a carriage return and would not be the last character.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // An empty pending means that this line starts a statement. A continued line leaves at
        // least the added space in pending, so even a line holding nothing but a backslash keeps
        // its number as the first.
        if (pending.empty())
            first = number;
        // Checked before the line is added, so a long run of continued lines stops at the bound
        // and does not grow until the text ends.
        if (pending.size() + line.size() > kMaxStatementBytes)
            fail(first, "the statement is longer than 1 MiB; a large content goes into a file "
                        "(file=)");
        // a backslash at the very end continues the statement on the next line
        if (!line.empty() && line.back() == '\\') {
            line.pop_back();
            pending += line + ' ';
            continue;
        }
        // The joined text is tokenized as one line, so a comment that ends in a backslash swallows
        // the next line too.
        pending += line;
        Statement statement;
        statement.line = first;
        tokenize(pending, first, statement);
        pending.clear();
        if (!statement.keyword.empty())
            statements.push_back(std::move(statement));
    }
    // Only a continued line leaves something in pending when the text runs out, as every other
    // line clears it.
    if (!pending.empty())
        fail(first, "the last line ends with a backslash; nothing continues it");
    out_.lines = number;
    return statements;
}

// Expects at on the opening quote and leaves it just behind the closing one. The value may hold
// zero bytes, from \0 or \x00, so its length counts and not a terminator.
std::string Parser::readQuoted(const std::string &text, size_t &at, unsigned line) {
    std::string value;
    ++at; // the opening quote
    while (at < text.size() && text[at] != '"') {
        char c = text[at++];
        if (c != '\\') {
            value += c;
            continue;
        }
        // A lone backslash at the end of the text leaves the loop with at past the end, and is
        // then reported as a missing closing quote.
        if (at >= text.size())
            break;
        char e = text[at++];
        switch (e) {
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case '0':
            value += '\0';
            break;
        case 'x': {
            // A digit missing at the end of the text counts as -1, like a character that is no
            // digit, so "\x4" fails and reads nothing past the end. "\x41" gives 4 * 16 + 1 = 65,
            // the letter A.
            int high = at < text.size() ? HexDigit(text[at]) : -1;
            int low = at + 1 < text.size() ? HexDigit(text[at + 1]) : -1;
            if (high < 0 || low < 0)
                fail(line, "\\x must be followed by two hexadecimal digits");
            value += static_cast<char>(high * 16 + low);
            at += 2;
            break;
        }
        case '"':
        case '\\':
            value += e;
            break;
        default:
            fail(line, "unknown escape " +
                           (e > 0x20 && e < 0x7F ? std::string("\\") + e
                                                 : Echoed(std::string("\\") + e)) +
                           " in a quoted text");
        }
    }
    if (at >= text.size())
        fail(line, "a quoted text has no closing quote");
    ++at; // the closing quote
    return value;
}

// Words are separated by spaces, and the first becomes the keyword. There may be no space around
// '=': in "copies = 2" the name copies ends without a value, and the '=' that follows is refused
// for having no name.
void Parser::tokenize(const std::string &text, unsigned line, Statement &statement) {
    size_t at = 0;
    while (true) {
        while (at < text.size() && IsSpace(text[at]))
            ++at;
        // A '#' starts a comment only where a word could begin; in text=a#b it belongs to the
        // value.
        if (at >= text.size() || text[at] == '#')
            return;
        size_t start = at;
        while (at < text.size() && !IsSpace(text[at]) && text[at] != '=')
            ++at;
        Arg arg;
        arg.name = text.substr(start, at - start);
        if (arg.name.empty())
            fail(line, "'=' without a name before it");
        if (at < text.size() && text[at] == '=') {
            ++at;
            arg.hasValue = true;
            if (at < text.size() && text[at] == '"') {
                arg.value = readQuoted(text, at, line);
                arg.quoted = true;
                if (at < text.size() && !IsSpace(text[at]))
                    fail(line, "a quoted text must be followed by a space");
            } else {
                // An unquoted value runs to the next space, so further '=' signs, quotes and '#'
                // are kept as they are: a=b=c has the value "b=c".
                size_t valueStart = at;
                while (at < text.size() && !IsSpace(text[at]))
                    ++at;
                arg.value = text.substr(valueStart, at - valueStart);
            }
        }
        if (statement.keyword.empty()) {
            if (arg.hasValue)
                fail(line, "a statement begins with a word such as page or document, not " +
                               Echoed(arg.name + "="));
            statement.keyword = arg.name;
        } else {
            statement.args.push_back(std::move(arg));
        }
    }
}

// Only asks whether there was an '='; an empty value, as in name=, passes.
void Parser::needValue(const Statement &s, const Arg &arg) const {
    if (!arg.hasValue)
        fail(s.line, Echoed(arg.name) + " needs a value: " + arg.name + "=...");
}

// Compares each argument with all before it and ignores case, so Copies=1 copies=2 is refused as
// well. It runs before the handlers, which can therefore count on meeting a key once at most.
void Parser::checkKeysOnce(const Statement &s) const {
    auto lower = [](std::string text) {
        for (char &c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    auto given = [](const Arg &arg) {
        // The message leaves out a quoted value, which may be long or hold line breaks.
        return arg.hasValue ? arg.name + "=" + (arg.quoted ? "\"...\"" : arg.value) : arg.name;
    };
    for (size_t i = 1; i < s.args.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (lower(s.args[i].name) == lower(s.args[j].name))
                fail(s.line, Echoed(s.args[i].name) + " is given twice (" + given(s.args[j]) +
                                 ", then " + given(s.args[i]) + "); " + s.keyword +
                                 " takes each once");
        }
    }
}

void Parser::unknownArg(const Statement &s, const Arg &arg) const {
    fail(s.line, Echoed(arg.name) + " is not something " + s.keyword + " takes");
}

// Adds the line and the argument's name to ParseNumber's error, which knows neither.
uint64_t Parser::number(const Statement &s, const Arg &arg, uint64_t max, bool sizes) {
    needValue(s, arg);
    try {
        return ParseNumber(arg.value, max, sizes);
    } catch (const ToolError &e) {
        fail(s.line, arg.name + ": " + e.what());
    }
}

std::optional<std::string> Parser::nullableText(const Arg &arg) const {
    if (!arg.quoted && arg.value == "null")
        return std::nullopt;
    return arg.value;
}

std::string Parser::hexBytes(const Statement &s, const std::string &text) {
    // Spaces, colons and hyphens may separate the digits, so "DE AD", DE:AD and DE-AD all give the
    // same two bytes. A value with spaces has to be quoted, or the tokenizer would end it at the
    // first one.
    ParsedHex hex = ParseHexBytes(text, [](char c) { return IsSpace(c) || c == ':' || c == '-'; });
    if (hex.fault == ParsedHex::Fault::NotADigit)
        fail(s.line, "hex: " + Echoed(std::string(1, hex.bad)) + " is not a hexadecimal digit");
    if (hex.fault == ParsedHex::Fault::OddDigits)
        fail(s.line, "hex: an odd number of digits");
    return hex.bytes;
}

bool Parser::contentArg(const Statement &s, const Arg &arg, Content &content) {
    // Claims the content for one source. The kind is still None only until the first of text=,
    // hex=, file= and size= has been seen, so any second one fails, whatever the order.
    auto source = [&](Content::Kind kind) {
        needValue(s, arg);
        if (content.kind != Content::Kind::None)
            fail(s.line, s.keyword + " takes one of text=, hex=, file= and size=");
        content.kind = kind;
    };
    if (arg.name == "text") {
        source(Content::Kind::Inline);
        content.bytes = arg.value;
    } else if (arg.name == "hex") {
        source(Content::Kind::Inline);
        content.bytes = hexBytes(s, arg.value);
    } else if (arg.name == "file") {
        source(Content::Kind::File);
        fs::path path(arg.value);
        // A relative name is looked up from the base directory, not from wherever the command was
        // started. An absolute one, or any name when there is no base, stays as written.
        if (path.is_relative() && !base_.empty())
            path = fs::path(base_) / path;
        content.path = path.string();
        if (std::string why = NotAFile(content.path); !why.empty())
            fail(s.line, "file " + Echoed(arg.value) + " " + why +
                             (why.rfind("is ", 0) == 0 ? ", not a regular file" : ""));
        try {
            // The size is taken now because checkContent() needs it to check offset= and length=;
            // a file that cannot be opened thus fails with its line before the job starts.
            content.size = InputFile(content.path, "").size();
        } catch (const ToolError &e) {
            // Relies on InputFile's message beginning with the path and two more characters, such
            // as a colon and a space. They are cut off because the name is already given as the
            // user wrote it.
            fail(s.line, "file " + Echoed(arg.value) + ": " +
                             std::string(e.what()).substr(content.path.size() + 2));
        }
    } else if (arg.name == "offset") {
        // Only noted here, with no bound of its own: file= may come later in the statement, so the
        // file's size may not be known yet.
        range_.offset = number(s, arg, ~0ull, true);
    } else if (arg.name == "length") {
        range_.length = number(s, arg, ~0ull, true);
    } else if (arg.name == "size") {
        source(Content::Kind::Generated);
        content.size = number(s, arg, kMaxPageBytes, true);
    } else if (arg.name == "fill") {
        content.fill = static_cast<uint8_t>(number(s, arg, 0xFF));
    } else {
        return false;
    }
    return true;
}

// Called once the whole statement has been read, since the keys may come in any order. Every
// handler that uses contentArg() must call it, or an offset= would be lost for this statement and
// applied to the next.
void Parser::checkContent(const Statement &s, Content &content, uint64_t max) {
    // Taken and cleared before anything else, so that no range is left over for the next
    // statement.
    const FileRange range = range_;
    range_ = {};
    if (content.fill && content.kind != Content::Kind::Generated)
        fail(s.line, "fill= goes with size= only");
    if ((range.offset || range.length) && content.kind != Content::Kind::File)
        fail(s.line, "offset= and length= go with file= only");
    if (content.kind == Content::Kind::File) {
        // the bytes from offset, to the end of the file unless length= says
        const uint64_t whole = content.size;
        content.offset = range.offset.value_or(0);
        // An offset equal to the file's size is allowed and leaves 0 bytes.
        if (content.offset > whole)
            fail(s.line, "offset=" + std::to_string(content.offset) + " lies beyond the end of " +
                             Echoed(content.path) + " (" + std::to_string(whole) + " bytes)");
        content.size = range.length.value_or(whole - content.offset);
        // Compared with what is left behind the offset rather than by adding the two, which could
        // overflow. In a file of 100 bytes, offset=40 leaves 60: length=60 passes and length=61
        // fails.
        if (content.size > whole - content.offset)
            fail(s.line, "length=" + std::to_string(content.size) + " from offset " +
                             std::to_string(content.offset) + " reaches past the end of " +
                             Echoed(content.path) + " (" + std::to_string(whole) + " bytes)");
    }
    // Measured after the range has been applied, so a small part of a file larger than the limit
    // is accepted.
    if (content.length() > max)
        fail(s.line, s.keyword + ": " + std::to_string(content.length()) +
                         " bytes are more than the " + std::to_string(max) + " it can carry");
}

void Parser::printer(const Statement &s) {
    if (printerSeen_)
        fail(s.line, "a second printer statement; a job has one printer");
    printerSeen_ = true;
    PrinterDescription &p = out_.printer;
    for (const Arg &arg : s.args) {
        if (arg.name == "available") {
            needValue(s, arg);
            // Only the exact words no, 0 and off turn it off; any other value counts as yes.
            p.available = arg.value != "no" && arg.value != "0" && arg.value != "off";
            continue;
        }
        needValue(s, arg);
        if (arg.name == "name")
            p.name = nullableText(arg);
        else if (arg.name == "driver")
            p.driver = nullableText(arg);
        else if (arg.name == "comment")
            p.comment = nullableText(arg);
        else
            unknownArg(s, arg);
    }
}

void Parser::job(const Statement &s) {
    if (jobSeen_)
        fail(s.line, "a second job statement; a description holds one job");
    jobSeen_ = true;
    JobIdentity &j = out_.job;
    for (const Arg &arg : s.args) {
        if (arg.name == "id") {
            j.id = static_cast<uint32_t>(number(s, arg, 0xFFFFFFFFu));
        } else if (arg.name == "priority") {
            j.priority = static_cast<uint32_t>(number(s, arg, 99));
        } else if (arg.name == "pages") {
            j.totalPages = static_cast<uint32_t>(number(s, arg, 0xFFFFFFFFu));
        } else if (arg.name == "describable") {
            needValue(s, arg);
            j.describable = arg.value != "no" && arg.value != "0" && arg.value != "off";
        } else if (arg.name == "printer") {
            needValue(s, arg);
            j.printer = nullableText(arg);
        } else if (arg.name == "user") {
            needValue(s, arg);
            j.user = nullableText(arg);
        } else if (arg.name == "document") {
            needValue(s, arg);
            j.document = nullableText(arg);
        } else if (arg.name == "submitted") {
            needValue(s, arg);
            unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
            char tail = 0;
            // The count of fields read tells the forms apart: 3 for a date alone, 7 with a time,
            // where tail holds the T between them. Anything between, such as a date with hours but
            // no minutes, is refused below.
            int got = std::sscanf(arg.value.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u", &y, &mo, &d, &tail,
                                  &h, &mi, &se);
            using namespace std::chrono;
            year_month_day date{year(static_cast<int>(y)), month(mo), day(d)};
            if ((got != 3 && got != 7) || (got == 7 && tail != 'T') || !date.ok() || h > 23 ||
                mi > 59 || se > 59 || y < 1601 || y > 30827)
                fail(s.line, "submitted: " + Echoed(arg.value) +
                                 " is not a date as 2024-03-02 or 2024-03-02T12:34:56");
            // Worked out only after date.ok() has passed, as the conversion to days needs a real
            // date. Sunday is 0: 2024-03-02 is a Saturday and gives 6, so 2024-03-02T12:34:56
            // becomes 2024, 3, 6, 2, 12, 34, 56, 0.
            unsigned dayOfWeek = std::chrono::weekday(sys_days(date)).c_encoding();
            const uint16_t fields[8] = {static_cast<uint16_t>(y),         static_cast<uint16_t>(mo),
                                        static_cast<uint16_t>(dayOfWeek), static_cast<uint16_t>(d),
                                        static_cast<uint16_t>(h),         static_cast<uint16_t>(mi),
                                        static_cast<uint16_t>(se),        0};
            std::copy(std::begin(fields), std::end(fields), j.submittedTime);
            j.submittedGiven = true;
        } else {
            unknownArg(s, arg);
        }
    }
}

// Serves both document and page-settings, which differ only in the record type. Arguments are
// applied from left to right to the running block, and the step gets a copy of the outcome.
void Parser::settings(const Statement &s, uint8_t type) {
    Step step;
    step.kind = Step::Kind::Settings;
    step.line = s.line;
    step.recordType = type;
    for (size_t i = 0; i < s.args.size(); ++i) {
        const Arg &arg = s.args[i];
        if (arg.name == "reset" && !arg.hasValue) {
            // Further on, it would wipe out the fields set before it in the same statement.
            if (i != 0)
                fail(s.line, "reset must come first: it starts the block afresh");
            template_ = DefaultSettingsBlock();
            driverIniGiven_ = false;
            continue;
        }
        // Belongs to this record alone: unlike the fields of the block, it is not carried over to
        // the next one.
        if (arg.name == "tail") {
            step.tail = static_cast<uint16_t>(number(s, arg, 0xFFFF));
            continue;
        }
        // a field without a value is a switch being turned on
        std::string value = arg.hasValue ? arg.value : "on";
        bool rawField = false;
        try {
            // Tried before the table of named fields; false means that the name is not of the raw
            // kind and the lookup goes on.
            rawField = SetRawSettingsField(template_.data(), arg.name, value);
        } catch (const ToolError &e) {
            fail(s.line, arg.name + ": " + e.what());
        }
        if (rawField)
            continue;
        const SettingsField *field = FindSettingsField(arg.name);
        if (!field) {
            std::string nearest = NearestFieldName(arg.name);
            fail(s.line, Echoed(arg.name) + " is not a settings field" +
                             (nearest.empty() ? "" : " (did you mean " + nearest + "?)"));
        }
        // The "on" filled in above suits switches only, so a bare name of any other kind of field
        // is refused before it is set.
        if (!arg.hasValue && field->kind != FieldKind::Flag)
            fail(s.line, Echoed(arg.name) + " needs a value: " + arg.name + "=...");
        try {
            SetSettingsField(template_.data(), *field, value);
            if (std::string_view(field->name) == "driver-ini") {
                driverIniGiven_ = true;
                // A relative path is set a second time, joined to the base directory: with base
                // /jobs, ini/../a.ini ends up as /jobs/a.ini. The path is tidied as text only,
                // without looking at the disk. An empty value stays empty but still counts as
                // given.
                fs::path path(value);
                if (!value.empty() && path.is_relative() && !base_.empty()) {
                    std::string resolved = (fs::path(base_) / path).lexically_normal().string();
                    SetSettingsField(template_.data(), *field, resolved);
                }
            }
        } catch (const ToolError &e) {
            fail(s.line, arg.name + ": " + e.what());
        }
    }
    // A copy, not a reference: later statements go on changing template_ and must not alter
    // records already made.
    step.block = template_;
    step.driverIniGiven = driverIniGiven_;
    out_.steps.push_back(std::move(step));
}

void Parser::page(const Statement &s) {
    Step step;
    step.kind = Step::Kind::Page;
    step.line = s.line;
    // Flags are collected with OR, so blank and flags= add up in either order: blank flags=1 gives
    // 0x0801.
    for (const Arg &arg : s.args) {
        if (contentArg(s, arg, step.content))
            continue;
        if (arg.name == "blank" && !arg.hasValue)
            step.pageFlags |= 0x0800;
        else if (arg.name == "raw" && !arg.hasValue)
            step.rawPage = true;
        else if (arg.name == "flags")
            step.pageFlags |= static_cast<uint32_t>(number(s, arg, 0xFFFFFFFFu));
        else if (arg.name == "repeat")
            step.repeat = static_cast<uint32_t>(number(s, arg, kMaxRepeat));
        else
            unknownArg(s, arg);
    }
    if (step.rawPage && step.pageFlags)
        fail(s.line, "a raw page carries its own flags: raw goes without blank and flags=");
    if (step.repeat == 0)
        fail(s.line, "repeat=0 describes no page");
    checkContent(s, step.content, kMaxPageBytes);
    // Pages count from 1 over the whole job, and a repeated page takes one number per copy. With 2
    // pages so far, repeat=3 makes firstPage 3 and the total 5.
    step.firstPage = out_.pages + 1;
    out_.pages += step.repeat;
    out_.steps.push_back(std::move(step));
}

void Parser::direct(const Statement &s) {
    Step step;
    step.kind = Step::Kind::Direct;
    step.line = s.line;
    for (const Arg &arg : s.args) {
        if (contentArg(s, arg, step.content))
            continue;
        if (arg.name == "count")
            step.directCount = static_cast<uint32_t>(number(s, arg, 0xFFFFFFFFu));
        else
            unknownArg(s, arg);
    }
    checkContent(s, step.content, kMaxPageBytes);
    // A direct statement is exactly one page, so the raised count is also its number.
    step.firstPage = ++out_.pages;
    out_.steps.push_back(std::move(step));
}

void Parser::raw(const Statement &s) {
    Step step;
    step.kind = Step::Kind::Raw;
    step.line = s.line;
    Content content;
    for (const Arg &arg : s.args) {
        if (!contentArg(s, arg, content))
            unknownArg(s, arg);
    }
    // Raw bytes must come from somewhere, while page() and direct() let a statement without
    // content through. Raw steps do not add to the page count.
    if (content.kind == Content::Kind::None)
        fail(s.line, "raw needs its bytes: text=, hex=, file= or size=");
    checkContent(s, content, kMaxRawBytes);
    step.content = content;
    out_.steps.push_back(std::move(step));
}

// Looks for the first document and the first page before running any handler, but reports their
// absence or wrong order only afterwards, so that a mistake inside a statement is named first.
JobDescription Parser::parse(const std::string &whole) {
    out_.name = name_;
    template_ = DefaultSettingsBlock();
    if (whole.size() > kMaxDescriptionBytes)
        fail(0, "the job description is larger than 16 MiB; is it one?");
    // an editor's byte-order mark is no part of the first word
    std::string_view text = whole;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    std::vector<Statement> statements = split(std::string(text));
    if (statements.empty())
        fail(0, "the job description is empty: a job is at least a document line and a page");
    // 0 means none found.
    unsigned documentLine = 0, firstPageLine = 0;
    for (const Statement &s : statements) {
        if (s.keyword == "document" && !documentLine)
            documentLine = s.line;
        if ((s.keyword == "page" || s.keyword == "direct") && !firstPageLine)
            firstPageLine = s.line;
    }
    for (const Statement &s : statements) {
        if (aborted_)
            fail(s.line, "nothing can follow abort: the job ends there");
        checkKeysOnce(s);
        const std::string &k = s.keyword;
        // Any step counts, raw included, so printer and job have to stand before all of them.
        bool started = !out_.steps.empty();
        if ((k == "printer" || k == "job") && started)
            fail(s.line, k + " must come before the first settings record or page");
        if (k == "printer") {
            printer(s);
        } else if (k == "job") {
            job(s);
        } else if (k == "document") {
            settings(s, kDocumentRecord);
        } else if (k == "page-settings") {
            settings(s, kPageRecord);
        } else if (k == "page") {
            page(s);
        } else if (k == "direct") {
            direct(s);
        } else if (k == "raw") {
            raw(s);
        } else if (k == "abort") {
            if (!s.args.empty())
                fail(s.line, "abort takes nothing");
            Step step;
            step.kind = Step::Kind::Abort;
            step.line = s.line;
            out_.steps.push_back(step);
            aborted_ = true;
        } else {
            fail(s.line, Echoed(k) + " is not a statement; one of printer, job, document, "
                                     "page-settings, page, direct, raw, abort");
        }
    }
    // without a document record the library has no settings for the pages:
    // every page end fails with a report that does not say why
    if (!documentLine)
        fail(firstPageLine, "the job has no document line: its settings begin with one (a "
                            "'document' alone takes the defaults) before the first page");
    // Only page and direct are held to this; raw and page-settings may stand before the document
    // line.
    if (firstPageLine && firstPageLine < documentLine)
        fail(firstPageLine, "a page before the document line (line " +
                                std::to_string(documentLine) +
                                "): the settings begin before the first page");
    // A member is not moved by a plain return, so this spares a copy of all the steps and leaves
    // the parser spent.
    return std::move(out_);
}

// One settings record without a driver-ini is enough. If the document line names none and a later
// page-settings does, the answer is still true, because the first record went without.
bool JobDescription::needsDriverIni() const {
    for (const Step &step : steps) {
        if (step.kind == Step::Kind::Settings && !step.driverIniGiven)
            return true;
    }
    return false;
}

// An empty name leaves the line numbers out of error messages; an empty base directory leaves
// relative file names as they are.
JobDescription ParseJobText(const std::string &text, const std::string &name,
                            const std::string &baseDirectory) {
    return Parser(name, baseDirectory).parse(text);
}

JobDescription ParseJobDescription(const std::string &path) {
    std::error_code error;
    // On this path the description is named "standard input" in messages, while its path stays
    // "-".
    if (path == "-") {
        // standard input: its file names are taken relative to the current directory
        std::string text(kMaxDescriptionBytes + 1, '\0');
        std::cin.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(std::cin.gcount()));
        // Input shorter than the buffer sets the end and fail bits as a matter of course, so only
        // bad() shows a real read error. errno may be unset then, hence the fallback to EIO.
        if (std::cin.bad())
            throw ToolError(std::string("standard input: the job description cannot be read (") +
                            std::strerror(errno ? errno : EIO) + ")");
        JobDescription job = ParseJobText(text, "standard input", fs::current_path(error).string());
        job.path = path;
        return job;
    }
    // Looks at the link itself and not its target, so a link that leads nowhere is not called
    // missing here but goes on to InputFile.
    if (!fs::exists(fs::symlink_status(path, error)))
        throw ToolError(path + ": the job description does not exist");
    // read no more than the bound and a byte
    const std::string text =
        InputFile(path, "a job description is a file (- reads it from standard input)")
            .read(0, kMaxDescriptionBytes + 1);
    // File names in the description are relative to the directory it lies in, so a job can be run
    // from anywhere.
    fs::path base = fs::absolute(fs::path(path), error).parent_path();
    JobDescription job = ParseJobText(text, path, base.string());
    job.path = path;
    return job;
}

// Lowest byte first, whatever the machine's own order: 0x0800 gives 00 08 00 00.
std::string PageFlagBytes(uint32_t flags) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(flags >> (8 * i));
    return bytes;
}

// The record is the type, a zero byte, the tail's length in two bytes with the low one first, the
// settings block, and then the tail as zero bytes.
std::string SettingsRecordBytes(const Step &step) {
    // Rounds the tail up to a multiple of 4: 5 becomes 8, while 0 and 4 stay. The length written
    // into the record remains the unrounded 5. Widening to 32 bits first lets 65535 become 65536
    // and not wrap to 0.
    uint32_t padded = (static_cast<uint32_t>(step.tail) + 3u) & ~3u;
    std::string bytes(4 + kSettingsBlockSize + padded, '\0');
    bytes[0] = static_cast<char>(step.recordType);
    bytes[2] = static_cast<char>(step.tail & 0xFF);
    bytes[3] = static_cast<char>(step.tail >> 8);
    std::copy(step.block.begin(), step.block.end(), bytes.begin() + 4);
    return bytes;
}

// Sixteen bytes: 23 in the first, the count in bytes 4 to 7 with the lowest first, the name in
// bytes 8 to 12, and zero elsewhere. A count of 258 is written as 02 01 00 00.
std::string DirectMarkerBytes(uint32_t count) {
    std::string bytes(16, '\0');
    bytes[0] = 23;
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<char>(count >> (8 * i));
    // Five characters replace five, so the length stays 16; a name of another length would change
    // it.
    bytes.replace(8, 5, "KORVA");
    return bytes;
}

} // namespace kvtool
