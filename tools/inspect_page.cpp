// A page file: its 376-byte header field by field, its data, its page flags.
#include "inspect.h"

#include "records/page_header.h"
#include "records/spool_name.h"

#include <cstddef>
#include <cstring>
#include <filesystem>

namespace kvtool {

namespace fs = std::filesystem;

bool ExplainPageFile(std::FILE *out, std::string_view bytes, const std::string &directory) {
    bool sound = true;
    if (bytes.size() < kPageHeaderSize) {
        std::fprintf(out, "problem: a page file holds at least its 376-byte header\n");
        return false;
    }
    auto field = [&](size_t offset, size_t size) { return bytes.substr(offset, size); };
    auto dword = [&](size_t offset) { return LittleEndian(bytes, offset, 4); };
    std::fprintf(out, "  %4d  %-18s %s\n", 0, "signature", Preview(field(0, 16)).c_str());
    std::fprintf(out, "  %4zu  %-18s %u\n", offsetof(PageHeader, reserved16), "reserved",
                 dword(offsetof(PageHeader, reserved16)));
    uint32_t overlaySwitch = dword(offsetof(PageHeader, overlaySwitch));
    std::fprintf(out, "  %4zu  %-18s %u (%s)\n", offsetof(PageHeader, overlaySwitch),
                 "overlay switch", overlaySwitch,
                 overlaySwitch ? "the page overlay applies" : "no overlay on this page");
    std::string_view block = field(offsetof(PageHeader, overlayBlock), kOverlayBlockSize);
    std::string_view path = block.substr(kOverlayPathOffset);
    path = path.substr(0, path.find('\0'));
    std::fprintf(out, "  %4zu  %-18s %u bytes; overlay source %s\n",
                 offsetof(PageHeader, overlayBlock), "overlay block", kOverlayBlockSize,
                 path.empty() ? "none" : Preview(path, 200).c_str());

    std::string_view nameField =
        field(offsetof(PageHeader, settingsFileName), kSettingsFileNameSize);
    size_t nul = nameField.find('\0');
    std::string name(nameField.substr(0, nul));
    std::string note;
    if (nul == std::string_view::npos) {
        note = " (problem: no terminator inside the 40-byte field)";
        sound = false;
    } else if (name.empty()) {
        note = " (none)";
    } else if (!IsBareSpoolName(name.data(), static_cast<uint32_t>(name.size()))) {
        note = " (problem: no bare spool file name)";
        sound = false;
    } else {
        std::error_code error;
        note = fs::is_regular_file(fs::path(directory) / name, error) ? " (present beside it)"
                                                                      : " (not beside it)";
    }
    std::fprintf(out, "  %4zu  %-18s %s%s\n", offsetof(PageHeader, settingsFileName),
                 "settings file", Preview(name, 40).c_str(), note.c_str());
    size_t values = offsetof(PageHeader, settingsValues);
    std::fprintf(out, "  %4zu  %-18s 776=%u 782=%u 784=%u, again %u %u %u\n", values,
                 "settings values", LittleEndian(bytes, values, 2),
                 LittleEndian(bytes, values + 2, 2), LittleEndian(bytes, values + 4, 2),
                 LittleEndian(bytes, values + 6, 2), LittleEndian(bytes, values + 8, 2),
                 LittleEndian(bytes, values + 10, 2));
    std::fprintf(out, "  %4zu  %-18s %s\n", offsetof(PageHeader, reserved364), "reserved",
                 HexBytes(field(offsetof(PageHeader, reserved364), 8)).c_str());
    uint32_t headerFlags = dword(offsetof(PageHeader, headerFlags));
    std::fprintf(out, "  %4zu  %-18s 0x%08X%s\n", offsetof(PageHeader, headerFlags), "header flags",
                 headerFlags,
                 headerFlags & kHeaderOrientationOnly
                     ? " (the last settings change before it was orientation-only)"
                     : "");
    std::string_view data = bytes.substr(kPageHeaderSize);
    // the last 4 bytes behind the header are the page flags, not data the
    // job control module prints
    const size_t printed =
        data.size() >= kPageFlagsSize ? data.size() - kPageFlagsSize : data.size();
    std::fprintf(out, "  %4u  %-18s %s", kPageHeaderSize, "page data",
                 Count(printed, "byte", "bytes").c_str());
    if (data.size() > kPageFlagsSize)
        std::fprintf(out, ", begins %s",
                     Preview(data.substr(0, data.size() - kPageFlagsSize), 40).c_str());
    std::fprintf(out, "\n");
    if (data.size() >= kPageFlagsSize) {
        std::fprintf(out, "  %4zu  %-18s %s\n", bytes.size() - kPageFlagsSize, "page flags",
                     PageFlagsText(LittleEndian(bytes, bytes.size() - kPageFlagsSize, 4)).c_str());
    } else {
        std::fprintf(out, "problem: the page data is too short to end in its 4 page flag bytes\n");
        sound = false;
    }
    return sound;
}

} // namespace kvtool
