// A capture file, item by item as the capture walk takes it: settings
// records with their fields (then only what changed), direct markers with
// their bytes, and the runs of page data between them.
#include "capture_walk.h"
#include "inspect.h"

#include "records/doc_settings.h"

#include <string>

namespace kvtool {

// WalkCapture splits the bytes into items, and one pass over them prints each and, with a writer,
// adds an object for it to the items array. The settings block of the latest record is carried
// through the loop, so that the next record can be shown as its differences from it. The counts,
// the damage and the warning come from the walk itself. Damage makes the result false; a warning
// is printed and leaves the result as it is.
bool ExplainCapture(std::string_view bytes, const ExplainOptions &o) {
    std::FILE *out = o.out;
    JsonWriter *json = o.json;
    const CaptureWalk walk = WalkCapture(bytes);
    if (json)
        json->key("items").beginArray();
    // Zero bytes serve as the record before the first, so the first record lists the fields whose
    // value differs from that of a zero block.
    std::string previous(kDocSettingsSize, '\0');
    uint32_t records = 0;
    for (const CaptureItem &item : walk.items) {
        const size_t at = item.offset;
        switch (item.kind) {
        case CaptureItem::Kind::Record: {
            ++records;
            const bool document = item.type == 17;
            std::fprintf(out, "%8zu  %s settings record (type %u), tail %u%s\n", at,
                         document ? "document" : "page", item.type, item.tail,
                         records == 1 ? ", its fields:" : "; fields that changed:");
            // The assign below copies kDocSettingsSize bytes from here with no check of its own,
            // so a Record item must have its whole block within bytes.
            const auto *block = reinterpret_cast<const uint8_t *>(bytes.data() + at + kRecordHead);
            // The object stays open across PrintSettingsFields, which writes its array as the
            // value of the fields key set here.
            bool recordItem = JsonItem(json, at, "settings record");
            if (recordItem)
                json->key("type")
                    .value(static_cast<uint32_t>(item.type))
                    .key("tail")
                    .value(item.tail)
                    .key("fields");
            PrintSettingsFields(out, block, reinterpret_cast<const uint8_t *>(previous.data()),
                                "            ", json);
            if (recordItem)
                json->endObject();
            previous.assign(reinterpret_cast<const char *>(block), kDocSettingsSize);
            break;
        }
        case CaptureItem::Kind::Marker:
            std::fprintf(out, "%8zu  direct marker, %s follow: %s\n", at,
                         Count(item.count, "byte", "bytes").c_str(),
                         Preview(bytes.substr(at + kMarkerSize, item.direct), 40).c_str());
            if (JsonItem(json, at, "direct marker"))
                json->key("bytes").value(item.count).endObject();
            break;
        case CaptureItem::Kind::Data: {
            std::string_view data = bytes.substr(at, item.size);
            // The last four bytes of a run are read as its page flags: a run of 100 bytes has them
            // at 96. The test keeps size - 4 from wrapping on a shorter run, for which JSON gets
            // null, as 0 could be a real flag word.
            const bool flagged = data.size() >= 4;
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
            break;
        }
        }
    }
    if (!walk.damage.empty())
        std::fprintf(out, "problem: %s\n", walk.damage.c_str());
    if (!walk.warning.empty())
        std::fprintf(out, "warning: %s\n", walk.warning.c_str());
    std::fprintf(out, "%s, %s, %s (pages without settings between them run together)\n",
                 Count(walk.records, "settings record", "settings records").c_str(),
                 Count(walk.markers, "direct marker", "direct markers").c_str(),
                 Count(walk.runs, "run of page data", "runs of page data").c_str());
    // The items array has to be closed before summary can become a member of the file's object.
    if (json)
        json->endArray()
            .key("summary")
            .beginObject()
            .key("settings_records")
            .value(walk.records)
            .key("direct_markers")
            .value(walk.markers)
            .key("page_data_runs")
            .value(walk.runs)
            .endObject();
    return walk.damage.empty();
}

} // namespace kvtool
