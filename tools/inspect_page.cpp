// A page file: its 376-byte header field by field, its data, its page flags.
#include "inspect.h"

#include "records/page_header.h"
#include "records/spool_name.h"

#include <cstddef>
#include <cstring>
#include <filesystem>

namespace kvtool {

namespace fs = std::filesystem;

bool ExplainPageFile(std::string_view bytes, const ExplainOptions &o) {
    std::FILE *out = o.out;
    JsonWriter *json = o.json;
    const std::string &directory = o.directory;
    bool sound = true;
    if (bytes.size() < kPageHeaderSize) {
        std::fprintf(out, "problem: a page file holds at least its 376-byte header\n");
        return false;
    }
    if (json)
        json->key("fields").beginArray();
    auto field = [&](size_t offset, size_t size) { return bytes.substr(offset, size); };
    auto dword = [&](size_t offset) { return LittleEndian(bytes, offset, 4); };
    std::fprintf(out, "  %4d  %-18s %s\n", 0, "signature", Preview(field(0, 16)).c_str());
    JsonField(json, 0, "signature", field(0, 16));
    const uint32_t reserved = dword(offsetof(PageHeader, reserved16));
    std::fprintf(out, "  %4zu  %-18s %u\n", offsetof(PageHeader, reserved16), "reserved", reserved);
    // the two reserved fields keep their names apart in JSON by their offsets
    JsonField(json, offsetof(PageHeader, reserved16), "reserved-16", reserved);
    uint32_t overlaySwitch = dword(offsetof(PageHeader, overlaySwitch));
    const char *overlayText =
        overlaySwitch ? "the page overlay applies" : "no overlay on this page";
    std::fprintf(out, "  %4zu  %-18s %u (%s)\n", offsetof(PageHeader, overlaySwitch),
                 "overlay switch", overlaySwitch, overlayText);
    JsonField(json, offsetof(PageHeader, overlaySwitch), "overlay switch", overlaySwitch,
              overlayText);
    std::string_view block = field(offsetof(PageHeader, overlayBlock), kOverlayBlockSize);
    std::string_view path = block.substr(kOverlayPathOffset);
    path = path.substr(0, path.find('\0'));
    std::fprintf(out, "  %4zu  %-18s %u bytes; overlay source %s\n",
                 offsetof(PageHeader, overlayBlock), "overlay block", kOverlayBlockSize,
                 path.empty() ? "none" : Preview(path, 200).c_str());
    // the block's value is its overlay source, empty for none
    JsonField(json, offsetof(PageHeader, overlayBlock), "overlay block", path);

    std::string_view nameField =
        field(offsetof(PageHeader, settingsFileName), kSettingsFileNameSize);
    size_t nul = nameField.find('\0');
    std::string name(nameField.substr(0, nul));
    std::string note;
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
        note = fs::is_regular_file(fs::path(directory) / name, error) ? "present beside it"
                                                                      : "not beside it";
    }
    std::fprintf(out, "  %4zu  %-18s %s (%s)\n", offsetof(PageHeader, settingsFileName),
                 "settings file", Preview(name, 40).c_str(), note.c_str());
    JsonField(json, offsetof(PageHeader, settingsFileName), "settings file", name, note);
    size_t values = offsetof(PageHeader, settingsValues);
    uint32_t copied[6];
    for (size_t i = 0; i < 6; ++i)
        copied[i] = LittleEndian(bytes, values + 2 * i, 2);
    std::fprintf(out, "  %4zu  %-18s 776=%u 782=%u 784=%u, again %u %u %u\n", values,
                 "settings values", copied[0], copied[1], copied[2], copied[3], copied[4],
                 copied[5]);
    if (json) {
        json->beginObject().key("offset").value(static_cast<uint64_t>(values));
        json->key("name").value("settings values").key("value").beginArray();
        for (uint32_t v : copied)
            json->value(v);
        json->endArray().key("text").value("the words at 776, 782 and 784, then again");
        json->endObject();
    }
    const std::string reserved364 = HexBytes(field(offsetof(PageHeader, reserved364), 8));
    std::fprintf(out, "  %4zu  %-18s %s\n", offsetof(PageHeader, reserved364), "reserved",
                 reserved364.c_str());
    JsonField(json, offsetof(PageHeader, reserved364), "reserved-364", reserved364);
    uint32_t headerFlags = dword(offsetof(PageHeader, headerFlags));
    const char *flagsText = headerFlags & kHeaderOrientationOnly
                                ? "the last settings change before it was orientation-only"
                                : "";
    std::fprintf(out, "  %4zu  %-18s 0x%08X%s%s%s\n", offsetof(PageHeader, headerFlags),
                 "header flags", headerFlags, *flagsText ? " (" : "", flagsText,
                 *flagsText ? ")" : "");
    JsonField(json, offsetof(PageHeader, headerFlags), "header flags", headerFlags, flagsText);
    std::string_view data = bytes.substr(kPageHeaderSize);
    // the last 4 bytes behind the header are the page flags, not data the
    // job control module prints
    const size_t printed =
        data.size() >= kPageFlagsSize ? data.size() - kPageFlagsSize : data.size();
    std::string begins =
        data.size() > kPageFlagsSize ? Preview(data.substr(0, printed), 40) : std::string();
    std::fprintf(out, "  %4u  %-18s %s%s%s\n", kPageHeaderSize, "page data",
                 Count(printed, "byte", "bytes").c_str(), begins.empty() ? "" : ", begins ",
                 begins.c_str());
    JsonField(json, kPageHeaderSize, "page data", static_cast<uint64_t>(printed),
              begins.empty() ? std::string() : "begins " + begins);
    if (data.size() >= kPageFlagsSize) {
        uint32_t flags = LittleEndian(bytes, bytes.size() - kPageFlagsSize, 4);
        std::string text = PageFlagsText(flags);
        std::fprintf(out, "  %4zu  %-18s %s\n", bytes.size() - kPageFlagsSize, "page flags",
                     text.c_str());
        JsonField(json, bytes.size() - kPageFlagsSize, "page flags", flags,
                  text.substr(text.find(", ") + 2));
    } else {
        std::fprintf(out, "problem: the page data is too short to end in its 4 page flag bytes\n");
        sound = false;
    }
    if (json)
        json->endArray();
    return sound;
}

} // namespace kvtool
