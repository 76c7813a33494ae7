// A page file: its 376-byte header field by field, its data, its page flags.
#include "inspect.h"

#include "records/page_header.h"
#include "records/spool_name.h"

#include <cstddef>
#include <cstring>
#include <filesystem>

namespace kvtool {

namespace fs = std::filesystem;

namespace {

// A line of the header's table: the field's offset, its name, what it holds.
void Row(const ExplainOptions &o, size_t offset, const char *name, const std::string &text) {
    std::fprintf(o.out, "  %4zu  %-18s %s\n", offset, name, text.c_str());
}

std::string_view Field(std::string_view bytes, size_t offset, size_t size) {
    return bytes.substr(offset, size);
}

uint32_t Dword(std::string_view bytes, size_t offset) {
    return LittleEndian(bytes, offset, 4);
}

// The signature, the first reserved field and the overlay.
void ShowOverlay(std::string_view bytes, const ExplainOptions &o) {
    Row(o, 0, "signature", Preview(Field(bytes, 0, 16)));
    JsonField(o.json, 0, "signature", Field(bytes, 0, 16));
    const uint32_t reserved = Dword(bytes, offsetof(PageHeader, reserved16));
    Row(o, offsetof(PageHeader, reserved16), "reserved", std::to_string(reserved));
    // the two reserved fields keep their names apart in JSON by their offsets
    JsonField(o.json, offsetof(PageHeader, reserved16), "reserved-16", reserved);
    const uint32_t overlaySwitch = Dword(bytes, offsetof(PageHeader, overlaySwitch));
    const char *overlayText =
        overlaySwitch ? "the page overlay applies" : "no overlay on this page";
    Row(o, offsetof(PageHeader, overlaySwitch), "overlay switch",
        std::to_string(overlaySwitch) + " (" + overlayText + ")");
    JsonField(o.json, offsetof(PageHeader, overlaySwitch), "overlay switch", overlaySwitch,
              overlayText);
    std::string_view block = Field(bytes, offsetof(PageHeader, overlayBlock), kOverlayBlockSize);
    std::string_view path = block.substr(kOverlayPathOffset);
    path = path.substr(0, path.find('\0'));
    Row(o, offsetof(PageHeader, overlayBlock), "overlay block",
        std::to_string(kOverlayBlockSize) + " bytes; overlay source " +
            (path.empty() ? "none" : Preview(path, 200)));
    // the block's value is its overlay source, empty for none
    JsonField(o.json, offsetof(PageHeader, overlayBlock), "overlay block", path);
}

// The settings file the page names, looked up beside it; false when the
// field holds no name.
bool ShowSettingsName(std::string_view bytes, const ExplainOptions &o) {
    std::string_view nameField =
        Field(bytes, offsetof(PageHeader, settingsFileName), kSettingsFileNameSize);
    size_t nul = nameField.find('\0');
    std::string name(nameField.substr(0, nul));
    std::string note;
    bool sound = true;
    if (nul == std::string_view::npos) {
        note = "problem: no terminator inside the 40-byte field";
        sound = false;
    } else if (name.empty()) {
        note = "none";
    } else if (!IsBareSpoolName(name.data(), static_cast<uint32_t>(name.size()))) {
        note = "problem: no bare spool file name";
        sound = false;
    } else {
        std::error_code error;
        note = fs::is_regular_file(fs::path(o.directory) / name, error) ? "present beside it"
                                                                        : "not beside it";
    }
    Row(o, offsetof(PageHeader, settingsFileName), "settings file",
        Preview(name, 40) + " (" + note + ")");
    JsonField(o.json, offsetof(PageHeader, settingsFileName), "settings file", name, note);
    return sound;
}

// The settings values copied into the header, the second reserved field
// and the header flags.
void ShowSettingsValues(std::string_view bytes, const ExplainOptions &o) {
    const size_t values = offsetof(PageHeader, settingsValues);
    uint32_t copied[6];
    for (size_t i = 0; i < 6; ++i)
        copied[i] = LittleEndian(bytes, values + 2 * i, 2);
    char text[96];
    std::snprintf(text, sizeof text, "776=%u 782=%u 784=%u, again %u %u %u", copied[0], copied[1],
                  copied[2], copied[3], copied[4], copied[5]);
    Row(o, values, "settings values", text);
    if (JsonWriter *json = o.json) {
        json->beginObject().key("offset").value(static_cast<uint64_t>(values));
        json->key("name").value("settings values").key("value").beginArray();
        for (uint32_t v : copied)
            json->value(v);
        json->endArray().key("text").value("the words at 776, 782 and 784, then again");
        json->endObject();
    }
    const std::string reserved364 = HexBytes(Field(bytes, offsetof(PageHeader, reserved364), 8));
    Row(o, offsetof(PageHeader, reserved364), "reserved", reserved364);
    JsonField(o.json, offsetof(PageHeader, reserved364), "reserved-364", reserved364);
    const uint32_t headerFlags = Dword(bytes, offsetof(PageHeader, headerFlags));
    const std::string flagsText = headerFlags & kHeaderOrientationOnly
                                      ? "the last settings change before it was orientation-only"
                                      : "";
    std::snprintf(text, sizeof text, "0x%08X", headerFlags);
    Row(o, offsetof(PageHeader, headerFlags), "header flags",
        text + (flagsText.empty() ? "" : " (" + flagsText + ")"));
    JsonField(o.json, offsetof(PageHeader, headerFlags), "header flags", headerFlags, flagsText);
}

// The data behind the header and the page flags that end it; false when
// the data is too short to hold them.
bool ShowPageData(std::string_view bytes, const ExplainOptions &o) {
    std::string_view data = bytes.substr(kPageHeaderSize);
    // the last 4 bytes behind the header are the page flags, not data the
    // job control module prints
    const size_t printed =
        data.size() >= kPageFlagsSize ? data.size() - kPageFlagsSize : data.size();
    std::string begins =
        data.size() > kPageFlagsSize ? Preview(data.substr(0, printed), 40) : std::string();
    Row(o, kPageHeaderSize, "page data",
        Count(printed, "byte", "bytes") + (begins.empty() ? "" : ", begins ") + begins);
    JsonField(o.json, kPageHeaderSize, "page data", static_cast<uint64_t>(printed),
              begins.empty() ? std::string() : "begins " + begins);
    if (data.size() < kPageFlagsSize) {
        std::fprintf(o.out,
                     "problem: the page data is too short to end in its 4 page flag bytes\n");
        return false;
    }
    const uint32_t flags = LittleEndian(bytes, bytes.size() - kPageFlagsSize, 4);
    const std::string text = PageFlagsText(flags);
    Row(o, bytes.size() - kPageFlagsSize, "page flags", text);
    JsonField(o.json, bytes.size() - kPageFlagsSize, "page flags", flags,
              text.substr(text.find(", ") + 2));
    return true;
}

} // namespace

bool ExplainPageFile(std::string_view bytes, const ExplainOptions &o) {
    if (bytes.size() < kPageHeaderSize) {
        std::fprintf(o.out, "problem: a page file holds at least its 376-byte header\n");
        return false;
    }
    if (o.json)
        o.json->key("fields").beginArray();
    ShowOverlay(bytes, o);
    bool sound = ShowSettingsName(bytes, o);
    ShowSettingsValues(bytes, o);
    sound = ShowPageData(bytes, o) && sound;
    if (o.json)
        o.json->endArray();
    return sound;
}

} // namespace kvtool
