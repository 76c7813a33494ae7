// A capture file: the raw spool stream of one job, byte for byte as the
// driver wrote it. It has no page boundaries, so the walk takes settings
// records and direct markers where they stand and calls everything between
// them page data.
#include "inspect.h"

#include "records/doc_settings.h"

#include <string>

namespace kvtool {

namespace {

// A settings record starts with 4 bytes: its type in byte 0 and the length of its tail in bytes 2
// and 3. The settings block follows, then the tail.
constexpr size_t kRecordHead = 4;
constexpr uint8_t kDocument = 17, kPage = 18, kMarker = 23;
// A marker holds its type in byte 0, a byte count at offset 4 and a tag at offset 8; the counted
// bytes follow it.
constexpr size_t kMarkerSize = 16;

bool IsMarker(std::string_view bytes, size_t at) {
    // at must lie below the size, or the unsigned subtraction wraps; the length test also guards
    // the reads after it.
    return bytes.size() - at >= kMarkerSize && static_cast<uint8_t>(bytes[at]) == kMarker &&
           bytes.substr(at + 8, 6) == std::string_view("KORVA\0", 6);
}

// A settings record whose block names a terminated, readable ini path: the
// test that tells a record from page data that happens to hold 17 or 18.
bool IsRecord(std::string_view bytes, size_t at) {
    auto type = static_cast<uint8_t>(bytes[at]);
    if ((type != kDocument && type != kPage) || bytes.size() - at < kRecordHead + kDocSettingsSize)
        return false;
    DocSettings settings(reinterpret_cast<const uint8_t *>(bytes.data() + at + kRecordHead));
    if (!settings.terminated(DocSettings::kDriverIniPath, DocSettings::kDriverIniPathSize))
        return false;
    // The cast matters: where char is signed, bytes from 80 up would be negative and fail the
    // test. An empty path passes.
    for (char c : settings.text(DocSettings::kDriverIniPath, DocSettings::kDriverIniPathSize)) {
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return true;
}

} // namespace

bool ExplainCapture(std::FILE *out, std::string_view bytes, JsonWriter *json) {
    if (json)
        json->key("items").beginArray();
    // Starting from zeros, the first record lists the fields that format differently from a zeroed
    // block; later ones are compared with the record before.
    std::string previous(kDocSettingsSize, '\0');
    uint32_t records = 0, markers = 0, runs = 0;
    bool sound = true;
    size_t at = 0;
    while (at < bytes.size()) {
        if (IsRecord(bytes, at)) {
            auto type = static_cast<uint8_t>(bytes[at]);
            uint32_t tail = LittleEndian(bytes, at + 2, 2);
            // The tail is padded to a multiple of 4: 5 becomes 8, 4 stays 4. IsRecord has checked
            // that head and block fit, but not the tail.
            size_t size = kRecordHead + kDocSettingsSize + ((tail + 3u) & ~3u);
            ++records;
            std::fprintf(out, "%8zu  %s settings record (type %u), tail %u%s\n", at,
                         type == kDocument ? "document" : "page", type, tail,
                         records == 1 ? ", its fields:" : "; fields that changed:");
            const auto *block = reinterpret_cast<const uint8_t *>(bytes.data() + at + kRecordHead);
            bool recordItem = JsonItem(json, at, "settings record");
            if (recordItem)
                json->key("type")
                    .value(static_cast<uint32_t>(type))
                    .key("tail")
                    .value(tail)
                    .key("fields");
            PrintSettingsFields(out, block, reinterpret_cast<const uint8_t *>(previous.data()),
                                "            ", json);
            if (recordItem)
                json->endObject();
            previous.assign(reinterpret_cast<const char *>(block), kDocSettingsSize);
            // Comes after the fields are printed, so a record with a cut-off tail still shows its
            // block. Leaving by break, not return, lets the summary and the closing of the JSON
            // array run.
            if (size > bytes.size() - at) {
                std::fprintf(out, "problem: the record's tail runs past the end of the file\n");
                sound = false;
                break;
            }
            at += size;
            continue;
        }
        if (IsMarker(bytes, at)) {
            uint32_t count = LittleEndian(bytes, at + 4, 4);
            ++markers;
            // Clamped to what is left: a marker announcing 100 bytes with 60 behind it takes 60.
            // These bytes are stepped over without testing them, so a 17 among them does not start
            // a record.
            size_t direct = std::min<size_t>(count, bytes.size() - at - kMarkerSize);
            std::fprintf(out, "%8zu  direct marker, %s follow: %s\n", at,
                         Count(count, "byte", "bytes").c_str(),
                         Preview(bytes.substr(at + kMarkerSize, direct), 40).c_str());
            if (JsonItem(json, at, "direct marker"))
                json->key("bytes").value(count).endObject();
            at += kMarkerSize + direct;
            continue;
        }
        // page data up to the next record or marker
        size_t end = at + 1;
        // Starting one byte on guarantees progress, as the position at has already failed both
        // tests.
        while (end < bytes.size() && !IsRecord(bytes, end) && !IsMarker(bytes, end))
            ++end;
        std::string_view data = bytes.substr(at, end - at);
        ++runs;
        const bool flagged = data.size() >= 4;
        // The flags are taken from the last four bytes of the run; a shorter run has none, and
        // JSON gets null instead of a number.
        const uint32_t flags = flagged ? LittleEndian(data, data.size() - 4, 4) : 0;
        std::fprintf(out, "%8zu  page data, %s%s: %s\n", at,
                     Count(data.size(), "byte", "bytes").c_str(),
                     flagged ? (", ending in page flags " + PageFlagsText(flags)).c_str() : "",
                     Preview(data, 32).c_str());
        if (JsonItem(json, at, "page data")) {
            json->key("bytes").value(static_cast<uint64_t>(data.size())).key("page_flags");
            if (flagged)
                json->value(flags);
            else
                json->null();
            json->endObject();
        }
        at = end;
    }
    std::fprintf(out, "%s, %s, %s (pages without settings between them run together)\n",
                 Count(records, "settings record", "settings records").c_str(),
                 Count(markers, "direct marker", "direct markers").c_str(),
                 Count(runs, "run of page data", "runs of page data").c_str());
    if (json)
        json->endArray()
            .key("summary")
            .beginObject()
            .key("settings_records")
            .value(records)
            .key("direct_markers")
            .value(markers)
            .key("page_data_runs")
            .value(runs)
            .endObject();
    return sound;
}

} // namespace kvtool
