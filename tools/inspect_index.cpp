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
    // With an error_code the file system calls report failure through their result instead of
    // throwing, so a path that cannot be examined reads as missing, as does a directory.
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return "missing";
    uint64_t size = fs::file_size(path, error);
    if (!page)
        return size == sizeof(SettingsFile)
                   ? "settings file"
                   : "not a settings file (" + Count(size, "byte", "bytes") + ")";
    // This test keeps both subtractions below from wrapping. A file of exactly the two sizes
    // passes and is shown with 0 bytes of data.
    if (size < kPageHeaderSize + kPageFlagsSize)
        return "too short for a page file (" + Count(size, "byte", "bytes") + ")";
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - kPageFlagsSize));
    // Zeroed, so that the bytes decoded below are defined even when the read fails.
    char flags[4] = {};
    in.read(flags, 4);
    return "data " + Count(size - kPageHeaderSize - kPageFlagsSize, "byte", "bytes") +
           ", then the 4 page flag bytes " +
           PageFlagsText(LittleEndian(std::string_view(flags, 4), 0, 4));
}

// The entries since the last end of group. Skipped pages are counted apart because they do not
// make a sheet: several checks below test pages + blanks and let skipped pages stand where a page
// may not.
struct Group {
    uint32_t pages = 0, blanks = 0, skipped = 0;
    bool any() const { return pages + blanks + skipped > 0; }
};

// Zero blanks or skipped pages are left out, but the page count is shown even at 0: two pages and
// one blank give "2 pages, 1 blank".
std::string GroupText(const Group &g) {
    std::string text = Count(g.pages, "page", "pages");
    if (g.blanks)
        text += ", " + Count(g.blanks, "blank", "blanks");
    if (g.skipped)
        text += ", " + std::to_string(g.skipped) + " skipped";
    return text;
}

// One entry as the table and --json show it.
struct EntryShown {
    std::string what, name, note;
    // the numbers the entry carries, for --json: the page it is in the
    // job, the sheet or control group it belongs to or closes
    uint32_t page = 0, sheet = 0, control = 0;
};

// The walk through an index, entry by entry: the group being read and what
// the entries so far add up to.
class IndexReader {
public:
    // The reader keeps pointers into bytes and a reference to the options, so both must outlive
    // it. The bytes must be at least as long as the signature, or base_ would lie beyond end_.
    IndexReader(std::string_view bytes, const ExplainOptions &o)
        : o_(o), base_(reinterpret_cast<const uint8_t *>(bytes.data()) + kSpoolSignatureSize),
          end_(reinterpret_cast<const uint8_t *>(bytes.data()) + bytes.size()) {}
    bool run();

private:
    void problem(uint32_t offset, const std::string &what) {
        problems_.push_back("offset " + std::to_string(offset) + ": " + what);
    }
    bool readable(const uint8_t *at, uint32_t offset, IndexEntryView &e);
    void checkPlace(const IndexEntryView &e, uint32_t offset, const std::string &name, bool named);
    EntryShown take(const IndexEntryView &e, uint32_t offset, const std::string &name, bool named);
    void show(const IndexEntryView &e, uint32_t offset, bool named, const EntryShown &shown);
    void summary();

    const ExplainOptions &o_;
    const uint8_t *base_, *end_;
    std::vector<std::string> problems_;
    Group group_;
    uint32_t sheets_ = 0, controlGroups_ = 0, settings_ = 0, repeatAt_ = 0, pages_ = 0;
    bool endSeen_ = false, repeatOpen_ = false;
};

// Reads entries from base_ until the end or the first unreadable one, passing each through
// readable, checkPlace, take and show. Problems are collected on the way and printed by summary,
// which runs after an early stop too and closes the JSON array opened here. The result is true
// when none were collected.
bool IndexReader::run() {
    std::fprintf(o_.out, "%s behind the signature; offsets count from there\n",
                 Count(static_cast<uint64_t>(end_ - base_), "byte", "bytes").c_str());
    std::fprintf(o_.out, "%8s  %-14s %-16s %s\n", "offset", "entry", "name", "");
    if (o_.json)
        o_.json->key("entries").beginArray();
    for (const uint8_t *at = base_; at < end_;) {
        auto offset = static_cast<uint32_t>(at - base_);
        IndexEntryView e;
        // Entries differ in size, so without a readable one there is no telling where the next
        // begins.
        if (!readable(at, offset, e))
            break;
        // An entry without a name may carry a null pointer, which must not reach the string
        // constructor.
        std::string name(e.name ? e.name : "", e.nameLength);
        bool named = e.nameLength > 0;
        // checkPlace has to see the state before this entry changes it. After take, an end-of-job
        // entry would count as following itself, and a repeat entry as not followed by its end of
        // group. show comes last because it writes settings_ with this entry counted.
        checkPlace(e, offset, name, named);
        show(e, offset, named, take(e, offset, name, named));
        at += e.size;
    }
    summary();
    return problems_.empty();
}

// False, with the problem, at an entry the end of the file cuts off or a
// byte that starts none: what follows cannot be read.
bool IndexReader::readable(const uint8_t *at, uint32_t offset, IndexEntryView &e) {
    // Both messages start with the type byte in hex, read from the file itself. On a cut-off entry
    // e.type is used as well, so ReadIndexEntry must set it before it fails.
    auto type = [at] { return HexBytes(std::string_view(reinterpret_cast<const char *>(at), 1)); };
    if (!ReadIndexEntry(at, end_, e)) {
        problem(offset, "the entry of type 0x" + type() + " is cut off: " +
                            (e.type == kEntryRepeat ? "its count is incomplete"
                                                    : "its name has no terminator within "
                                                      "260 bytes or before the end"));
        return false;
    }
    if (!e.known) {
        problem(offset, "the byte 0x" + type() + " starts no entry; the rest (" +
                            Count(static_cast<uint64_t>(end_ - at), "byte", "bytes") +
                            ") cannot be read");
        return false;
    }
    return true;
}

// The grammar's rules on where an entry may stand and what it may name.
void IndexReader::checkPlace(const IndexEntryView &e, uint32_t offset, const std::string &name,
                             bool named) {
    // The entry is still taken and shown, so each entry behind the end adds a problem of its own.
    if (endSeen_)
        problem(offset, "an entry after the end-of-job entry");
    // A page or skipped page may have no name, which for a page means a blank one; a settings
    // entry is checked even when its name is empty.
    if ((e.type == kEntryPage || e.type == kEntrySkipped || e.type == kEntrySettings) &&
        (named || e.type == kEntrySettings) && !IsBareSpoolName(e.name, e.nameLength))
        problem(offset, "the name " + Preview(name, 40) + " is no bare spool file name");
    // The problem is placed at the repeat entry, not at the current one. Clearing the flag reports
    // it once and lets a later end of group close a sheet as usual.
    if (repeatOpen_ && e.type != kEntryEndGroup) {
        problem(repeatAt_, "the repeat-job entry is not followed by an end of group");
        repeatOpen_ = false;
    }
}

// What the entry is, the group and the index's counts moved on by it.
EntryShown IndexReader::take(const IndexEntryView &e, uint32_t offset, const std::string &name,
                             bool named) {
    EntryShown shown;
    shown.name = name;
    switch (e.type) {
    case kEntryPage:
    case kEntrySkipped:
        if (e.type == kEntrySkipped) {
            shown.what = "skipped page";
            ++group_.skipped;
        } else {
            shown.what = named ? "page" : "blank page";
            ++(named ? group_.pages : group_.blanks);
        }
        // Pages, blank pages and skipped pages share one numbering. sheets_ counts closed sheets,
        // so after two of them a page belongs to sheet 3, the number its end of group will then
        // take.
        shown.page = ++pages_;
        shown.sheet = sheets_ + 1;
        if (named)
            shown.note = NamedFile(o_.directory, name, true);
        break;
    case kEntrySettings:
        shown.what = "settings";
        ++settings_;
        shown.note = NamedFile(o_.directory, name, false);
        // Skipped pages alone do not open a group here, so settings may follow them; they stay
        // counted in group_ for the next sheet.
        if (group_.pages + group_.blanks > 0)
            problem(offset, "a settings entry inside a group");
        break;
    case kEntryRepeat:
        shown.what = "repeat job";
        shown.name = "count " + std::to_string(e.count);
        shown.note = "the index is printed " + Count(e.count, "more time", "more times");
        // Stricter than the test for settings: even a skipped page before the repeat entry is a
        // problem.
        if (group_.any())
            problem(offset, "a repeat-job entry inside a group of pages");
        if (e.count == 0)
            shown.note += " (a count of 0 asks for nothing)";
        repeatOpen_ = true;
        repeatAt_ = offset;
        break;
    case kEntryEndGroup:
        shown.what = "end of group";
        // Tested first, because a control group has no pages and would otherwise be reported as an
        // empty sheet. It takes a number from controlGroups_ and leaves sheets_ alone.
        if (repeatOpen_) {
            shown.note = "control group";
            shown.control = ++controlGroups_;
            repeatOpen_ = false;
        } else if (group_.pages + group_.blanks == 0) {
            problem(offset, "an end of group with no page before it");
        } else {
            shown.sheet = ++sheets_;
            shown.note = "sheet " + std::to_string(sheets_) + ": " + GroupText(group_);
        }
        group_ = Group{};
        break;
    case kEntryEndJob:
        shown.what = "end of job";
        if (group_.pages + group_.blanks > 0)
            problem(offset, "the end of job comes inside a group (" + GroupText(group_) + ")");
        endSeen_ = true;
        break;
    }
    return shown;
}

// The entry's line of the table, and its object in the entries array.
void IndexReader::show(const IndexEntryView &e, uint32_t offset, bool named,
                       const EntryShown &shown) {
    std::fprintf(o_.out, "%8u  %-14s %-16s %s\n", offset, shown.what.c_str(), shown.name.c_str(),
                 shown.note.c_str());
    JsonWriter *json = o_.json;
    if (!json)
        return;
    json->beginObject().key("offset").value(offset).key("type").value(
        static_cast<uint32_t>(e.type));
    json->key("entry").value(shown.what).key("name");
    // The name as the file has it: null for an unnamed page, a string for settings even when
    // empty. The "count 3" that the table shows for a repeat entry goes into the count member
    // instead.
    if (named || e.type == kEntrySettings)
        json->value(std::string_view(e.name ? e.name : "", e.nameLength));
    else
        json->null();
    if (e.type == kEntryRepeat)
        json->key("count").value(e.count);
    // These numbers start at 1, so 0 means that the entry has none and the member is left out.
    if (shown.page)
        json->key("page").value(shown.page);
    if (shown.sheet)
        json->key("sheet").value(shown.sheet);
    if (shown.control)
        json->key("control_group").value(shown.control);
    // the settings entry in force (its own for a settings entry), 0 for none
    json->key("settings").value(settings_);
    json->key("note").value(shown.note).endObject();
}

// What the index adds up to, and what it lacks: its end, or soundness.
void IndexReader::summary() {
    // What group_ still holds was closed by no end of group. Two skipped pages alone are two
    // skipped at the end; with a page among them the group is unfinished and the count is given as
    // 0.
    const bool skippedAtEnd = group_.pages + group_.blanks == 0;
    if (o_.json)
        o_.json->endArray()
            .key("summary")
            .beginObject()
            .key("sheets")
            .value(sheets_)
            .key("control_groups")
            .value(controlGroups_)
            .key("settings_entries")
            .value(settings_)
            .key("skipped_at_end")
            .value(skippedAtEnd ? group_.skipped : 0u)
            .key("end_of_job")
            .value(endSeen_)
            .endObject();
    std::FILE *out = o_.out;
    std::fprintf(out, "%s, %s, %s", Count(sheets_, "sheet", "sheets").c_str(),
                 Count(controlGroups_, "control group", "control groups").c_str(),
                 Count(settings_, "settings entry", "settings entries").c_str());
    if (group_.skipped > 0 && skippedAtEnd)
        std::fprintf(out, ", %u skipped at the end", group_.skipped);
    std::fprintf(out, "\n");
    // A missing end is no problem in itself and leaves the result true. It is mentioned when there
    // are no problems, since reading may otherwise have stopped before the end-of-job entry. The
    // absence of both settings and control groups is what suggests a second index.
    if (!endSeen_ && problems_.empty()) {
        if (settings_ == 0 && controlGroups_ == 0)
            std::fprintf(out, "no end-of-job entry: a second index (the pages of a reverse-order "
                              "or booklet job), or a first index still being written\n");
        else
            std::fprintf(out, "no end-of-job entry: the job was still being written or did not "
                              "end\n");
    }
    for (const std::string &p : problems_)
        std::fprintf(out, "problem at %s\n", p.c_str());
}

} // namespace

bool ExplainIndex(std::string_view bytes, const ExplainOptions &o) {
    return IndexReader(bytes, o).run();
}

} // namespace kvtool
