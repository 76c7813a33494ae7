// A page index entry by entry, with its groups, checked against the
// grammar of the first index (or read as a second index when it is one).
#include "inspect.h"

#include "records/index_entry.h"
#include "records/page_header.h"
#include "records/spool_name.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace kvtool {

namespace fs = std::filesystem;

namespace {

// What the file an entry names holds, as far as the table shows it.
std::string NamedFile(const std::string &directory, const std::string &name, bool page) {
    fs::path path = fs::path(directory) / name;
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return "missing";
    uint64_t size = fs::file_size(path, error);
    if (!page)
        return size == sizeof(SettingsFile)
                   ? "settings file"
                   : "not a settings file (" + Count(size, "byte", "bytes") + ")";
    if (size < kPageHeaderSize + kPageFlagsSize)
        return "too short for a page file (" + Count(size, "byte", "bytes") + ")";
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - kPageFlagsSize));
    char flags[4] = {};
    in.read(flags, 4);
    return "data " + Count(size - kPageHeaderSize - kPageFlagsSize, "byte", "bytes") +
           ", then the 4 page flag bytes " +
           PageFlagsText(LittleEndian(std::string_view(flags, 4), 0, 4));
}

struct Group {
    uint32_t pages = 0, blanks = 0, skipped = 0;
    bool any() const { return pages + blanks + skipped > 0; }
};

std::string GroupText(const Group &g) {
    std::string text = Count(g.pages, "page", "pages");
    if (g.blanks)
        text += ", " + Count(g.blanks, "blank", "blanks");
    if (g.skipped)
        text += ", " + std::to_string(g.skipped) + " skipped";
    return text;
}

} // namespace

bool ExplainIndex(std::string_view bytes, const ExplainOptions &o) {
    std::FILE *out = o.out;
    JsonWriter *json = o.json;
    const std::string &directory = o.directory;
    auto *base = reinterpret_cast<const uint8_t *>(bytes.data()) + kSpoolSignatureSize;
    auto *end = reinterpret_cast<const uint8_t *>(bytes.data()) + bytes.size();
    std::fprintf(out, "%s behind the signature; offsets count from there\n",
                 Count(static_cast<uint64_t>(end - base), "byte", "bytes").c_str());
    std::fprintf(out, "%8s  %-14s %-16s %s\n", "offset", "entry", "name", "");

    std::vector<std::string> problems;
    auto problem = [&](uint32_t offset, const std::string &what) {
        problems.push_back("offset " + std::to_string(offset) + ": " + what);
    };
    if (json)
        json->key("entries").beginArray();
    Group group;
    uint32_t sheets = 0, controlGroups = 0, settings = 0, repeatAt = 0, pages = 0;
    bool endSeen = false, repeatOpen = false;
    const uint8_t *at = base;
    while (at < end) {
        auto offset = static_cast<uint32_t>(at - base);
        IndexEntryView e;
        if (!ReadIndexEntry(at, end, e)) {
            problem(offset, "the entry of type 0x" +
                                HexBytes(std::string_view(reinterpret_cast<const char *>(at), 1)) +
                                " is cut off: " +
                                (e.type == kEntryRepeat ? "its count is incomplete"
                                                        : "its name has no terminator within "
                                                          "260 bytes or before the end"));
            break;
        }
        if (!e.known) {
            problem(offset, "the byte 0x" +
                                HexBytes(std::string_view(reinterpret_cast<const char *>(at), 1)) +
                                " starts no entry; the rest (" +
                                Count(static_cast<uint64_t>(end - at), "byte", "bytes") +
                                ") cannot be read");
            break;
        }
        if (endSeen)
            problem(offset, "an entry after the end-of-job entry");
        std::string name(e.name ? e.name : "", e.nameLength);
        bool named = e.nameLength > 0;
        if ((e.type == kEntryPage || e.type == kEntrySkipped || e.type == kEntrySettings) &&
            (named || e.type == kEntrySettings) && !IsBareSpoolName(e.name, e.nameLength))
            problem(offset, "the name " + Preview(name, 40) + " is no bare spool file name");
        if (repeatOpen && e.type != kEntryEndGroup) {
            problem(repeatAt, "the repeat-job entry is not followed by an end of group");
            repeatOpen = false;
        }
        std::string what, note;
        // the numbers the entry carries, for --json: the page it is in the
        // job, the sheet or control group it belongs to or closes
        uint32_t page = 0, sheet = 0, control = 0;
        switch (e.type) {
        case kEntryPage:
            what = named ? "page" : "blank page";
            ++(named ? group.pages : group.blanks);
            page = ++pages;
            sheet = sheets + 1;
            if (named)
                note = NamedFile(directory, name, true);
            break;
        case kEntrySkipped:
            what = "skipped page";
            ++group.skipped;
            page = ++pages;
            sheet = sheets + 1;
            if (named)
                note = NamedFile(directory, name, true);
            break;
        case kEntrySettings:
            what = "settings";
            ++settings;
            note = NamedFile(directory, name, false);
            if (group.pages + group.blanks > 0)
                problem(offset, "a settings entry inside a group");
            break;
        case kEntryRepeat:
            what = "repeat job";
            name = "count " + std::to_string(e.count);
            note = "the index is printed " + Count(e.count, "more time", "more times");
            if (group.any())
                problem(offset, "a repeat-job entry inside a group of pages");
            if (e.count == 0)
                note += " (a count of 0 asks for nothing)";
            repeatOpen = true;
            repeatAt = offset;
            break;
        case kEntryEndGroup:
            what = "end of group";
            if (repeatOpen) {
                note = "control group";
                control = ++controlGroups;
                repeatOpen = false;
            } else if (group.pages + group.blanks == 0) {
                problem(offset, "an end of group with no page before it");
            } else {
                sheet = ++sheets;
                note = "sheet " + std::to_string(sheets) + ": " + GroupText(group);
            }
            group = Group{};
            break;
        case kEntryEndJob:
            what = "end of job";
            if (group.pages + group.blanks > 0)
                problem(offset, "the end of job comes inside a group (" + GroupText(group) + ")");
            endSeen = true;
            break;
        }
        std::fprintf(out, "%8u  %-14s %-16s %s\n", offset, what.c_str(), name.c_str(),
                     note.c_str());
        if (json) {
            json->beginObject().key("offset").value(offset).key("type").value(
                static_cast<uint32_t>(e.type));
            json->key("entry").value(what).key("name");
            if (named || e.type == kEntrySettings)
                json->value(std::string_view(e.name ? e.name : "", e.nameLength));
            else
                json->null();
            if (e.type == kEntryRepeat)
                json->key("count").value(e.count);
            if (page)
                json->key("page").value(page);
            if (sheet)
                json->key("sheet").value(sheet);
            if (control)
                json->key("control_group").value(control);
            // the settings entry in force (its own for a settings entry), 0 for none
            json->key("settings").value(settings);
            json->key("note").value(note).endObject();
        }
        at += e.size;
    }
    if (json)
        json->endArray()
            .key("summary")
            .beginObject()
            .key("sheets")
            .value(sheets)
            .key("control_groups")
            .value(controlGroups)
            .key("settings_entries")
            .value(settings)
            .key("skipped_at_end")
            .value(group.pages + group.blanks == 0 ? group.skipped : 0u)
            .key("end_of_job")
            .value(endSeen)
            .endObject();
    std::fprintf(out, "%s, %s, %s", Count(sheets, "sheet", "sheets").c_str(),
                 Count(controlGroups, "control group", "control groups").c_str(),
                 Count(settings, "settings entry", "settings entries").c_str());
    if (group.skipped > 0 && group.pages + group.blanks == 0)
        std::fprintf(out, ", %u skipped at the end", group.skipped);
    std::fprintf(out, "\n");
    if (!endSeen && problems.empty()) {
        if (settings == 0 && controlGroups == 0)
            std::fprintf(out, "no end-of-job entry: a second index (the pages of a reverse-order "
                              "or booklet job), or a first index still being written\n");
        else
            std::fprintf(out, "no end-of-job entry: the job was still being written or did not "
                              "end\n");
    }
    for (const std::string &p : problems)
        std::fprintf(out, "problem at %s\n", p.c_str());
    return problems.empty();
}

} // namespace kvtool
