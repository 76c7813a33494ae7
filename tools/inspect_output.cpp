// What reached the printer: the job-language header with its job packet,
// the frames of the example job control module, the footer; and the replay
// file of the example form module, whose middle is such output.
#include "hex_bytes.h"
#include "inspect.h"

#include "settings_fields.h"

#include <vector>

namespace kvtool {

namespace {

// Printer output is read front to back with one cursor: first the job-language header, then frames
// up to the footer, with stretches that are no frame shown as other bytes. Readable parts are
// printed and written to JSON as they are met, while problems are collected, printed at the end
// and decide the result. Settings frames are compared with the last complete one before them. A
// form replay file is explained by printing its own fields, running the same reader over the part
// between its header and its trailer, and then decoding the trailer.
constexpr std::string_view kIntro = "\x1b\x01";
constexpr std::string_view kLine = "@KJL ";
// A settings frame must have exactly this size before its payload is compared with
// previousSettings_, which is just as long.
constexpr size_t kSettingsSize = 1312;
// "KVJ", the kind as one character, then the payload length as four little-endian bytes; the
// length does not include these eight.
constexpr size_t kFrameHead = 8;
// GS 2kvs{I, the two bytes 41 00, then the job-language lines of the end
const std::string kFooter = std::string("\x1d"
                                        "2kvs{I"
                                        "\x41",
                                        8) +
                            '\0' + "\x1b\x01@KJL \n@KJL EJ \n\x1b\x01@KJL \n";

// bytes.substr that gives nothing from beyond the end instead of throwing:
// a file read as a form replay file may be shorter than its header.
std::string_view Within(std::string_view bytes, size_t at, size_t size) {
    return at < bytes.size() ? bytes.substr(at, size) : std::string_view();
}

// header and frame both work at at_. When they return false, nothing of their kind starts there
// and at_ has not moved; when they return true, at_ has moved on, even if what they read was
// faulty.
class OutputReader {
public:
    OutputReader(std::FILE *out, std::string_view bytes, JsonWriter *json)
        : out_(out), bytes_(bytes), json_(json) {}
    bool run();

private:
    void problem(size_t at, const std::string &what) {
        problems_.push_back("offset " + std::to_string(at) + ": " + what);
    }
    bool header();
    bool frame();
    void line(size_t at, const std::string &text) {
        std::fprintf(out_, "%8zu  %s\n", at, text.c_str());
    }
    bool item(size_t at, const char *kind) { return JsonItem(json_, at, kind); }

    std::FILE *out_;
    std::string_view bytes_;
    JsonWriter *json_;
    size_t at_ = 0;
    std::vector<std::string> problems_;
    std::string previousSettings_ = std::string(kSettingsSize, '\0');
    uint32_t pages_ = 0, blanks_ = 0, sessions_ = 0;
};

// False means that the opening line is absent. A header that opens properly but is faulty further
// on gives true with problems recorded.
bool OutputReader::header() {
    size_t start = at_;
    if (bytes_.substr(at_, kIntro.size() + kLine.size() + 1) != "\x1b\x01@KJL \n")
        return false;
    at_ += kIntro.size() + kLine.size() + 1;
    std::vector<std::string> lines;
    while (bytes_.substr(at_, kLine.size()) == kLine) {
        size_t end = bytes_.find('\n', at_);
        if (end == std::string_view::npos) {
            // The unfinished line takes the rest of the file, which leaves run nothing to read as
            // frames.
            problem(at_, "a job-language line without its line feed");
            at_ = bytes_.size();
            return true;
        }
        lines.emplace_back(bytes_.substr(at_ + kLine.size(), end - at_ - kLine.size()));
        at_ = end + 1;
    }
    line(start, "job-language header (\"\\x1b\\x01@KJL\")");
    for (const std::string &text : lines)
        std::fprintf(out_, "%8s    @KJL %s\n", "", VisibleBytes(text).c_str());
    if (item(start, "header")) {
        json_->key("lines").beginArray();
        for (const std::string &text : lines)
            json_->value(text);
        json_->endArray().endObject();
    }
    // The size is tested first so that both lines can be indexed; rfind from position 0 tests
    // whether the line begins with STARTJOB.
    if (lines.size() < 2 || lines[0].rfind("STARTJOB", 0) != 0 || lines[1] != "EN LA=QSL/PAGE")
        problem(start, "the header lines are not STARTJOB ... and EN LA=QSL/PAGE");
    // GS, the packet length in decimal, kvs{I, then the packet
    if (at_ < bytes_.size() && bytes_[at_] == '\x1d') {
        size_t command = at_;
        size_t digits = at_ + 1;
        size_t length = 0;
        while (digits < bytes_.size() && bytes_[digits] >= '0' && bytes_[digits] <= '9' &&
               length < 100000)
            length = length * 10 + static_cast<size_t>(bytes_[digits++] - '0');
        if (bytes_.substr(digits, 5) != "kvs{I") {
            // at_ still points at the GS, so run shows the command among the other bytes.
            problem(command, "GS is not followed by <length>kvs{I");
            return true;
        }
        at_ = digits + 5;
        // substr gives less than length when the file ends early. That is why packet.size() is
        // tested besides length, and why at_ moves on by the packet's real size.
        std::string_view packet = bytes_.substr(at_, length);
        line(command, "job packet, " + std::to_string(length) + " bytes (GS " +
                          std::to_string(length) + "kvs{I)");
        bool packetItem = item(command, "job packet");
        if (packetItem)
            json_->key("bytes").value(static_cast<uint64_t>(length));
        if (length == 68 && packet.size() == 68 && packet[0] == '@') {
            // Byte 0 is '@', bytes 2 and 3 are the device value, low byte first (34 12 is 0x1234),
            // and the 64 bytes from 4 are the machine name, padded with spaces.
            std::string_view machine = packet.substr(4);
            while (!machine.empty() && machine.back() == ' ')
                machine.remove_suffix(1);
            char value[16];
            std::snprintf(value, sizeof value, "0x%04X", LittleEndian(packet, 2, 2));
            // the machine name as the header line above shows it
            std::fprintf(out_, "%8s    device value %s, machine \"%s\"\n", "", value,
                         VisibleBytes(machine).c_str());
            if (packetItem)
                json_->key("device_value")
                    .value(LittleEndian(packet, 2, 2))
                    .key("machine")
                    .value(machine);
        } else {
            problem(at_, "the job packet is not 68 bytes beginning with '@'");
        }
        if (packetItem)
            json_->endObject();
        at_ += packet.size();
    } else {
        problem(at_, "the header does not end in the job packet command (GS)");
    }
    return true;
}

// Takes one frame whole. A frame with a bad payload or an unknown kind is recorded as a problem
// and still gives true, since its length tells where the next one starts.
bool OutputReader::frame() {
    if (bytes_.size() - at_ < kFrameHead || bytes_.substr(at_, 3) != "KVJ")
        return false;
    char kind = bytes_[at_ + 3];
    uint32_t length = LittleEndian(bytes_, at_ + 4, 4);
    size_t start = at_;
    // Compared with what is left rather than added to at_, so a huge length cannot overflow. With
    // 100 bytes left, a payload of 92 fits and one of 93 does not.
    if (length > bytes_.size() - at_ - kFrameHead) {
        problem(at_, std::string("a frame '") + kind + "' of " + std::to_string(length) +
                         " bytes runs past the end of the file");
        at_ = bytes_.size();
        return true;
    }
    std::string_view payload = bytes_.substr(at_ + kFrameHead, length);
    // Moved on before the payload is looked at, so every way out of the switch continues at the
    // next frame; start keeps the offset for the messages.
    at_ += kFrameHead + length;
    switch (kind) {
    case 'O':
    case 'S': {
        bool open = kind == 'O';
        sessions_ += open;
        line(start, open ? "session opened, with the settings:"
                         : "settings changed within the "
                           "session:");
        bool settingsItem = item(start, open ? "session opened" : "settings changed");
        // Anything but a full block must not reach PrintSettingsFields. The JSON object opened
        // above is closed on this way out too, and previousSettings_ keeps the last complete
        // block.
        if (payload.size() != kSettingsSize) {
            problem(start, "a settings frame holds " + std::to_string(payload.size()) +
                               " bytes, not 1312");
            if (settingsItem)
                json_->endObject();
            break;
        }
        // the fields that differ from the frame before (every field the first time)
        if (settingsItem)
            json_->key("fields");
        PrintSettingsFields(out_, reinterpret_cast<const uint8_t *>(payload.data()),
                            reinterpret_cast<const uint8_t *>(previousSettings_.data()),
                            "              ", json_);
        if (settingsItem)
            json_->endObject();
        // Kept when a session closes, so the next session's opening shows what differs from the
        // last settings of the one before.
        previousSettings_.assign(payload);
        break;
    }
    case 'P':
    case 'B': {
        bool blank = kind == 'B';
        // Counted before the size test, so a page frame that is too short uses up a number as
        // well. Pages and blanks share the numbering: after two pages and one blank comes number
        // 4.
        ++(blank ? blanks_ : pages_);
        // The job id and the flag word take four bytes each; past this test size() - 8 cannot
        // wrap.
        if (payload.size() < 8) {
            problem(start, "a page frame shorter than its job id and flag word");
            break;
        }
        uint32_t flags = LittleEndian(payload, 4, 4);
        char head[96];
        // Bit 0x2 marks the first half of a sheet: flag word 0x6 has it, 0x5 does not.
        std::snprintf(head, sizeof head, "%s %u: job %u, flag word 0x%X%s",
                      blank ? "blank" : "page", pages_ + blanks_, LittleEndian(payload, 0, 4),
                      flags, flags & 0x2 ? " (first half of its sheet)" : "");
        std::string text = head;
        if (!blank)
            text += ", " + Count(payload.size() - 8, "byte", "bytes") + " " +
                    Preview(payload.substr(8), 40);
        line(start, text);
        if (item(start, blank ? "blank page" : "page")) {
            json_->key("number")
                .value(pages_ + blanks_)
                .key("job")
                .value(LittleEndian(payload, 0, 4));
            json_->key("flag_word")
                .value(flags)
                .key("bytes")
                .value(static_cast<uint64_t>(blank ? 0 : payload.size() - 8));
            json_->endObject();
        }
        break;
    }
    case 'E':
        line(start, "session closed");
        if (item(start, "session closed"))
            json_->endObject();
        break;
    default:
        problem(start, std::string("a frame of unknown kind '") + kind + "'");
    }
    return true;
}

// The footer is located before the frames are read, so that the loop stops where it begins instead
// of showing it as other bytes.
bool OutputReader::run() {
    if (json_)
        json_->key("items").beginArray();
    bool hasHeader = header();
    if (!hasHeader)
        line(0, "no job-language header (a form-replay job or direct mode has none)");
    // The last match counts as the footer when it ends exactly at the end of the file; the same
    // bytes earlier on are treated as part of the body.
    size_t footer = bytes_.rfind(kFooter);
    bool hasFooter = footer != std::string_view::npos && footer + kFooter.size() == bytes_.size();
    size_t body = hasFooter ? footer : bytes_.size();
    // Every pass moves at_ forward. The search starts at at_ + 1 because a "KVJ" with fewer than
    // eight bytes left is refused by frame and would otherwise be found again at the same place
    // without end.
    while (at_ < body) {
        if (frame())
            continue;
        // bytes that are no frame: printer language of another kind, or direct data
        size_t next = bytes_.find("KVJ", at_ + 1);
        size_t stop = next == std::string_view::npos || next > body ? body : next;
        line(at_, Count(stop - at_, "byte", "bytes") +
                      " that are no frame of the example job "
                      "control module: " +
                      Preview(bytes_.substr(at_, stop - at_), 48));
        if (item(at_, "other bytes"))
            json_->key("bytes").value(static_cast<uint64_t>(stop - at_)).endObject();
        at_ = stop;
    }
    if (hasFooter) {
        line(footer, "footer (GS 2kvs{I, 41 00, @KJL EJ)");
        if (item(footer, "footer"))
            json_->endObject();
    } else {
        // A note, not a problem: output without a footer can still give true.
        line(bytes_.size(), "no footer at the end: the job did not end or the file is cut");
    }
    std::fprintf(out_, "%s, %s, %s\n", Count(pages_, "page", "pages").c_str(),
                 Count(blanks_, "blank page", "blank pages").c_str(),
                 Count(sessions_, "session", "sessions").c_str());
    if (json_)
        json_->endArray()
            .key("summary")
            .beginObject()
            .key("pages")
            .value(pages_)
            .key("blank_pages")
            .value(blanks_)
            .key("sessions")
            .value(sessions_)
            .key("header")
            .value(hasHeader)
            .key("footer")
            .value(hasFooter)
            .endObject();
    for (const std::string &p : problems_)
        std::fprintf(out_, "problem at %s\n", p.c_str());
    return problems_.empty();
}

} // namespace

bool ExplainOutput(std::string_view bytes, const ExplainOptions &o) {
    return OutputReader(o.out, bytes, o.json).run();
}

// The header holds the output offset at 0, eight bytes of magic at 4, the form value at 12 and,
// from 72 up to the output, the document name ended by a zero byte. The fields are printed before
// the offset is checked, so a damaged file still shows them.
bool ExplainFormReplay(std::string_view bytes, const ExplainOptions &o) {
    std::FILE *out = o.out;
    JsonWriter *json = o.json;
    constexpr std::string_view kTrailer = "KVFORMEN";
    uint32_t offset = LittleEndian(bytes, 0, 4);
    uint32_t formValue = LittleEndian(bytes, 12, 4);
    std::fprintf(out, "  %4d  %-14s %u\n", 0, "output offset", offset);
    std::fprintf(out, "  %4d  %-14s %s\n", 4, "magic", Preview(Within(bytes, 4, 8)).c_str());
    std::fprintf(out, "  %4d  %-14s %u\n", 12, "form value", formValue);
    // The test keeps offset - 72 from wrapping: offset 100 leaves at most 28 bytes for the name,
    // and 72 or less leaves none. Without a zero byte the whole range is the name.
    std::string_view document = Within(bytes, 72, offset > 72 ? offset - 72 : 0);
    document = document.substr(0, document.find('\0'));
    std::fprintf(out, "  %4d  %-14s %s\n", 72, "document", Preview(document, 60).c_str());
    if (json) {
        json->key("fields").beginArray();
        JsonField(json, 0, "output offset", offset);
        JsonField(json, 4, "magic", Within(bytes, 4, 8));
        JsonField(json, 12, "form value", formValue);
        JsonField(json, 72, "document", document);
        json->endArray();
    }
    // Must come before the output is cut out below, as substr throws when it starts beyond the
    // end.
    if (offset < 12 || offset > bytes.size()) {
        std::fprintf(out, "problem: the output offset lies outside the file\n");
        return false;
    }
    // The last match is taken, and one before the output is ignored. The file's size then stands
    // for no trailer, so the output runs to the end.
    size_t trailer = bytes.rfind(kTrailer);
    if (trailer == std::string_view::npos || trailer < offset)
        trailer = bytes.size();
    std::fprintf(out, "output, from offset %u, %s:\n", offset,
                 Count(trailer - offset, "byte", "bytes").c_str());
    // The reader adds its items and summary to this inner object. Their offsets count from the
    // start of the output: with offset 100, an item at 8 lies at 108 in the file.
    if (json)
        json->key("output").beginObject().key("offset").value(offset);
    bool sound = ExplainOutput(bytes.substr(offset, trailer - offset), o);
    if (json)
        json->endObject().key("trailer");
    if (trailer == bytes.size()) {
        if (json)
            json->null();
        std::fprintf(out, "no trailer: the form was not finished (or the job was cancelled)\n");
        return sound;
    }
    // Behind its eight-byte signature the trailer has the model at 8, the number of forms at 12,
    // the first-page mark at 14 and the form table from 16, two bytes a form.
    std::string_view tail = bytes.substr(trailer);
    uint32_t count = LittleEndian(tail, 12, 2);
    std::fprintf(out,
                 "trailer at %zu: model %u, first-page mark 0x%04X, form table of %u:", trailer,
                 LittleEndian(tail, 8, 4), LittleEndian(tail, 14, 2), count);
    if (json)
        json->beginObject()
            .key("offset")
            .value(static_cast<uint64_t>(trailer))
            .key("model")
            .value(LittleEndian(tail, 8, 4))
            .key("first_page_mark")
            .value(LittleEndian(tail, 14, 2))
            .key("forms")
            .beginArray();
    // The table ends at the count or at the end of the file, whichever comes first: with a count
    // of 3 and a tail of 20 bytes, the entries at 16 and 18 are shown.
    for (uint32_t i = 0; i < count && 16 + 2 * i + 2 <= tail.size(); ++i) {
        std::fprintf(out, " %u", LittleEndian(tail, 16 + 2 * i, 2));
        if (json)
            json->value(LittleEndian(tail, 16 + 2 * i, 2));
    }
    std::fprintf(out, "\n");
    if (json)
        json->endArray().endObject();
    return sound;
}

} // namespace kvtool
