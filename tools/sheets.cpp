// kvspool sheets: what comes out for given settings and a page count, each
// sheet with its sides and the page numbers on them. The order is the
// library's own: the pages run through the hook operations and the sheets
// are read back from the page index the job leaves (sheet_reader.h).
#include "commands.h"
#include "driver_check.h"
#include "driver_location.h"
#include "help_text.h"
#include "hook_library.h"
#include "input_file.h"
#include "inspect.h"
#include "interrupt_watch.h"
#include "job_description.h"
#include "job_input.h"
#include "json_run.h"
#include "json_writer.h"
#include "records/doc_settings.h"
#include "scratch.h"
#include "settings_fields.h"
#include "sheet_reader.h"
#include "tool_error.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <unistd.h>

namespace kvtool {

namespace {

struct SheetsOptions {
    uint32_t pages = 0;
    std::string layout = "1up";
    bool duplex = false;
    uint32_t signature = 0;
    uint32_t variant = 0;
    bool reverse = false;
    uint32_t model = 1;
    std::string blank;
    bool blankTest = false;
    int copies = 1;
    std::string copyMode = "system";
    std::vector<std::string> set;
    std::string job;
    std::string as; // how --job is read: "job" or "capture"; empty: told by its content
    std::string svg;
    std::string driver;
    std::string library;
    bool json = false;
};

// Parses the --blank list into a set of page numbers: "2,5-7" gives 2, 5, 6 and 7. Repeated or
// overlapping items merge, and an empty list gives an empty set.
std::set<uint32_t> BlankPages(const std::string &list, uint32_t pages) {
    std::set<uint32_t> blank;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        // Empty items are passed over, so a doubled comma as in "2,,5" is accepted.
        if (item.empty())
            continue;
        // Without a dash this is npos: substr(0, npos) then takes the whole item as the first
        // number, and the range ends where it starts.
        size_t dash = item.find('-');
        uint32_t from = 0, to = 0;
        try {
            from = static_cast<uint32_t>(ParseNumber(item.substr(0, dash), pages));
            to = dash == std::string::npos
                     ? from
                     : static_cast<uint32_t>(ParseNumber(item.substr(dash + 1), pages));
        } catch (const ToolError &e) {
            // The message is thrown anew so that it names the option, the whole list and the
            // permitted range, not just the number that failed.
            throw ToolError("--blank " + list + ": " + e.what() + " (pages run from 1 to " +
                            std::to_string(pages) + ")");
        }
        // Page numbers start at 1, so "0" is refused, and so is a backward range such as "7-5",
        // which the loop below would otherwise pass over in silence.
        if (from == 0 || to < from)
            throw ToolError("--blank " + list + ": '" + item + "' names no pages");
        for (uint32_t p = from; p <= to; ++p)
            blank.insert(p);
    }
    return blank;
}

// The job the options describe, as a job description, so that it is checked
// and run exactly as one a person wrote.
JobDescription DescribedJob(const SheetsOptions &o) {
    if (o.pages == 0)
        throw ToolError("--pages 0: a job needs at least one page (--pages takes 1 to 1000000)");
    if (o.pages > 1000000)
        throw ToolError("--pages " + std::to_string(o.pages) +
                        ": at most 1000000 pages (--pages takes 1 to 1000000)");
    // what the options set, unless --set names the same field: --set is the
    // one asked for, and a statement takes each field once
    std::set<std::string> named;
    for (const std::string &field : o.set) {
        std::string name = field.substr(0, field.find('='));
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        named.insert(name);
    }
    const std::pair<const char *, std::string> fromOptions[] = {
        {"model", std::to_string(o.model)},
        {"layout", o.layout},
        {"duplex", o.duplex ? "on" : "off"},
        {"booklet-variant", std::to_string(o.variant)},
        {"reverse", o.reverse ? "on" : "off"},
        {"blank-test", o.blankTest ? "on" : "off"},
        {"copies", std::to_string(o.copies)},
        {"copy-mode", o.copyMode},
        {"signature", o.signature ? std::to_string(o.signature) : std::string()},
    };
    std::ostringstream text;
    text << "document";
    for (const auto &[field, value] : fromOptions) {
        if (!value.empty() && !named.count(field))
            text << ' ' << field << '=' << value;
    }
    for (const std::string &field : o.set)
        text << ' ' << field;
    text << '\n';
    std::set<uint32_t> blank = BlankPages(o.blank, o.pages);
    uint32_t run = 0;
    auto flush = [&] {
        if (run)
            text << "page repeat=" << run << '\n';
        run = 0;
    };
    for (uint32_t p = 1; p <= o.pages; ++p) {
        if (blank.count(p)) {
            flush();
            text << "page blank\n";
        } else {
            ++run;
        }
    }
    flush();
    return ParseJobText(text.str(), "", ""); // unnamed: its errors are about the options
}

// The settings of the description's last document record: what decides the
// sides of a sheet (duplex, booklet).
struct SheetShape {
    bool twoSided = false;
    bool booklet = false;
    bool reverse = false;
    uint32_t signatureSheets = 0; // an explicit signature; 0: the booklet is one signature
    bool oneShape = true;         // every settings record of the job gives this shape
    std::string text;
};

// What decides the shape of a job's sheets in one settings block.
struct ShapeKey {
    uint16_t layout = 0;
    bool duplex = false, reverse = false;
    uint32_t signature = 0;
    bool operator==(const ShapeKey &) const = default;
};

ShapeKey ShapeKeyOf(const DocSettings &settings) {
    ShapeKey key;
    key.layout = settings.layoutFlags() & DocSettings::kLayoutOn ? settings.layoutCode() : 0;
    key.duplex = settings.layoutFlags() & DocSettings::kLayoutDuplex;
    key.reverse = settings.layoutByte() & DocSettings::kLayoutByteReverseOrder;
    if ((settings.bookletBits() & DocSettings::kBookletExplicitSignature) &&
        settings.signatureSize() != 0)
        key.signature = settings.signatureSize();
    return key;
}

SheetShape ShapeOf(const JobDescription &job) {
    SheetShape shape;
    const Step *last = nullptr;
    std::optional<ShapeKey> first;
    for (const Step &step : job.steps) {
        if (step.kind != Step::Kind::Settings)
            continue;
        last = &step;
        const ShapeKey key =
            ShapeKeyOf(DocSettings(step.block.data(), static_cast<uint32_t>(step.block.size())));
        if (!first)
            first = key;
        shape.oneShape = shape.oneShape && key == *first;
    }
    if (!last)
        return shape;
    DocSettings settings(last->block.data(), static_cast<uint32_t>(last->block.size()));
    const ShapeKey key = ShapeKeyOf(settings);
    shape.booklet = key.layout == 2;
    shape.twoSided = key.duplex || shape.booklet;
    shape.reverse = key.reverse;
    shape.signatureSheets = key.signature;
    const char *names[] = {"1-up", "2-up", "booklet", "4-up"};
    shape.text = key.layout < 4 ? names[key.layout] : "layout code " + std::to_string(key.layout);
    if (shape.booklet)
        shape.text += " (variant " + std::to_string(settings.bookletVariant()) + ")";
    if (key.duplex)
        shape.text += ", duplex";
    if (key.reverse)
        shape.text += ", reverse order";
    shape.text += ", model " + std::to_string(settings.modelId());
    return shape;
}

// The signature of each sheet of a booklet, counted from 1 in the order the
// booklet's pages run: an explicit signature of S sheets groups S sheets from
// the first page on (the last one may be shorter), without one the booklet
// is one signature; a reverse job sends them last first. Empty when the
// job's sheets are no booklet of one shape.
std::vector<size_t> SignaturesOf(const SheetLayout &layout, const SheetShape &shape) {
    if (!shape.booklet || !shape.oneShape)
        return {};
    const size_t n = layout.sheets.size();
    const size_t per = shape.signatureSheets ? shape.signatureSheets : std::max<size_t>(n, 1);
    std::vector<size_t> signatures(n);
    for (size_t i = 0; i < n; ++i)
        signatures[i] = (shape.reverse ? n - 1 - i : i) / per + 1;
    return signatures;
}

// One half of a sheet's group. In the vector SidesOf returns, index 0 is the half sent first and
// index 1 the half sent second; which of them is the front is decided later by FrontOf.
struct Side {
    std::vector<SheetEntry> entries; // printed entries, in the order sent
    uint32_t lowest = 0;             // lowest page number on it, 0 when only blanks
};

// A sheet's sides: the group split in two halves for two-sided sheets; the
// front is the side that carries the sheet's lowest page number.
std::vector<Side> SidesOf(const Sheet &sheet, bool twoSided) {
    // Skipped entries are taken out before the group is halved, because they were not sent and
    // must not move the point where the second side begins.
    std::vector<SheetEntry> printed;
    for (const SheetEntry &e : sheet.entries) {
        if (e.kind != SheetEntry::Kind::Skipped)
            printed.push_back(e);
    }
    // An odd count gives the extra entry to the first side: three printed entries split into two
    // and one. A one-sided sheet has its half at the full count, so index 1 is never reached.
    size_t half = twoSided ? (printed.size() + 1) / 2 : printed.size();
    std::vector<Side> sides(twoSided ? 2 : 1);
    for (size_t i = 0; i < printed.size(); ++i) {
        Side &side = sides[i < half ? 0 : 1];
        side.entries.push_back(printed[i]);
        // Blanks never set the lowest number. The value 0 means that no page has been seen yet, so
        // the first page replaces it and later ones only if they are smaller.
        if (printed[i].kind == SheetEntry::Kind::Page &&
            (side.lowest == 0 || printed[i].page < side.lowest))
            side.lowest = printed[i].page;
    }
    return sides;
}

// Text for one printed entry. Callers keep skipped entries out, since here they would look like
// printed pages.
std::string EntryText(const SheetEntry &e) {
    if (e.kind == SheetEntry::Kind::Blank)
        return "blank";
    return std::to_string(e.page);
}

// What a sheet sent, in order, and the pages the blank-page test left out,
// each word behind a blank (a filler turned off with the blank pages is no
// page).
struct SheetWords {
    std::string sent;
    std::string leftOut;
};

// Sorts the group's entries into the two lists in one pass, keeping their order. As each word
// brings its own leading blank, callers can put a list straight behind a label, and an empty list
// leaves nothing.
SheetWords WordsOf(const Sheet &sheet) {
    SheetWords words;
    for (const SheetEntry &e : sheet.entries) {
        if (e.kind != SheetEntry::Kind::Skipped)
            words.sent += " " + EntryText(e);
        else if (!e.filler)
            words.leftOut += " " + std::to_string(e.page);
    }
    return words;
}

// Which side is the front: index into sides.
size_t FrontOf(const std::vector<Side> &sides) {
    // A side with only blanks has lowest 0, which must not win as the smallest number: the second
    // side is then the front if it carries a page. A single side gives 0.
    if (sides.size() < 2 || sides[0].lowest == 0)
        return sides.size() == 2 && sides[1].lowest != 0 ? 1 : 0;
    // Sides sent as pages 2 and then 1 give index 1, so the second one sent is the front. If the
    // second side has only blanks, the first stays the front.
    return sides[1].lowest != 0 && sides[1].lowest < sides[0].lowest ? 1 : 0;
}

// The title line of the text and the drawing: pages, shape, sheets, copies.
std::string TitleText(const SheetLayout &layout, const SheetShape &shape, uint32_t pages) {
    std::string text = Count(pages, "page", "pages") + ", " + shape.text + ": " +
                       Count(layout.sheets.size(), "sheet", "sheets");
    if (layout.repeats > 0)
        text += ", printed " + std::to_string(layout.repeats + 1) +
                " times (collated copies made by the system)";
    else if (layout.printerCopies > 1)
        text += ", " + std::to_string(layout.printerCopies) + " copies made by the printer";
    return text;
}

// The files the drawing went into, each with the sheets it holds (from 0).
struct SvgPart {
    std::string file;
    size_t first = 0, last = 0;
};

void PrintText(std::FILE *out, const SheetLayout &layout, const SheetShape &shape, uint32_t pages,
               const std::vector<SvgPart> &drawn) {
    std::fprintf(out, "%s\n", TitleText(layout, shape, pages).c_str());
    // every cell as wide as the widest page number, "blank" at least
    size_t width = 5;
    for (const Sheet &sheet : layout.sheets) {
        for (const SheetEntry &e : sheet.entries)
            width = std::max(width, EntryText(e).size());
    }
    for (size_t i = 0; i < layout.sheets.size(); ++i) {
        const Sheet &sheet = layout.sheets[i];
        std::vector<Side> sides = SidesOf(sheet, shape.twoSided);
        size_t front = FrontOf(sides);
        bool open = layout.lastSheetOpen && i + 1 == layout.sheets.size();
        std::fprintf(out, "sheet %zu%s\n", i + 1, open ? " (no group end: not closed)" : "");
        for (size_t k = 0; k < sides.size(); ++k) {
            size_t s = k == 0 ? front : 1 - front;
            std::string cells;
            for (const SheetEntry &e : sides[s].entries)
                cells.append("[")
                    .append(width - std::min(width, EntryText(e).size()), ' ')
                    .append(EntryText(e))
                    .append(" ]");
            std::fprintf(out, "  %-6s %s%s\n",
                         sides.size() == 1 ? "side" : (k == 0 ? "front" : "back"), cells.c_str(),
                         sides.size() == 2 && s == 1 && k == 0 ? "   (sent second)" : "");
        }
        const SheetWords words = WordsOf(sheet);
        std::fprintf(out, "  sent  %s\n", words.sent.c_str());
        if (!words.leftOut.empty())
            std::fprintf(out, "  left out (blank):%s\n", words.leftOut.c_str());
    }
    if (!layout.skippedAtEnd.empty()) {
        std::string skipped;
        for (const SheetEntry &e : layout.skippedAtEnd)
            skipped += " " + std::to_string(e.page);
        std::fprintf(out, "left out at the end (blank):%s\n", skipped.c_str());
    }
    for (const SvgPart &part : drawn) {
        if (drawn.size() == 1)
            std::fprintf(out, "drawn into %s\n",
                         part.file == "-" ? "standard output" : part.file.c_str());
        else
            std::fprintf(out, "drawn into %s (sheets %zu to %zu)\n", part.file.c_str(),
                         part.first + 1, part.last + 1);
    }
}

// The same as JSON (the schema is in docs/json.md).
void PrintJson(std::FILE *out, const SheetLayout &layout, const SheetShape &shape, uint32_t pages,
               const std::vector<SvgPart> &drawn) {
    if (!ClaimJsonDocument())
        return;
    JsonWriter json(out);
    BeginJsonDocument(json, "sheets");
    json.key("title").value(TitleText(layout, shape, pages));
    json.key("pages").value(pages).key("shape").value(shape.text);
    json.key("two_sided").value(shape.twoSided);
    json.key("passes").value(layout.repeats + 1);
    json.key("printer_copies").value(static_cast<int>(layout.printerCopies));
    auto cell = [&json](const SheetEntry &e) {
        if (e.kind == SheetEntry::Kind::Blank)
            json.value("blank");
        else
            json.value(e.page);
    };
    json.key("sheets").beginArray();
    for (size_t i = 0; i < layout.sheets.size(); ++i) {
        const Sheet &sheet = layout.sheets[i];
        std::vector<Side> sides = SidesOf(sheet, shape.twoSided);
        size_t front = FrontOf(sides);
        json.beginObject().key("sheet").value(static_cast<uint64_t>(i + 1));
        json.key("closed").value(!(layout.lastSheetOpen && i + 1 == layout.sheets.size()));
        json.key("sides").beginArray();
        for (size_t k = 0; k < sides.size(); ++k) {
            size_t s = k == 0 ? front : 1 - front;
            json.beginObject()
                .key("side")
                .value(sides.size() == 1 ? "only" : (k == 0 ? "front" : "back"))
                .key("sent_second")
                .value(sides.size() == 2 && s == 1);
            json.key("cells").beginArray();
            for (const SheetEntry &e : sides[s].entries)
                cell(e);
            json.endArray().endObject();
        }
        json.endArray();
        json.key("sent").beginArray();
        for (const SheetEntry &e : sheet.entries) {
            if (e.kind != SheetEntry::Kind::Skipped)
                cell(e);
        }
        json.endArray();
        json.key("left_out").beginArray();
        for (const SheetEntry &e : sheet.entries) {
            if (e.kind == SheetEntry::Kind::Skipped && !e.filler)
                json.value(e.page);
        }
        json.endArray().endObject();
    }
    json.endArray();
    json.key("left_out_at_end").beginArray();
    for (const SheetEntry &e : layout.skippedAtEnd)
        json.value(e.page);
    json.endArray();
    json.key("drawings").beginArray();
    for (const SvgPart &part : drawn)
        json.beginObject()
            .key("file")
            .value(part.file)
            .key("first_sheet")
            .value(static_cast<uint64_t>(part.first + 1))
            .key("last_sheet")
            .value(static_cast<uint64_t>(part.last + 1))
            .endObject();
    json.endArray();
    EndJsonDocument(json, {}, 0);
}

// Replaces the three characters that would break XML text. Quotes stay as they are, so the result
// suits element content but not an attribute value.
std::string Escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// No renderer opens an SVG page taller than this.
constexpr int kMaxSvgHeight = 32767;

// The sheets drawn: per sheet its sides with their cells (blank fillers
// grey, pages pale blue, each with its place in the order sent, which the
// legend beside the title names), the order the pages are sent and the
// pages left out as blank beneath; the copies in the title; a booklet's
// signatures as a bar beside their sheets. Sizes follow what is drawn: the
// title's length and one or two rows of cells. A drawing taller than a page
// may be goes into numbered files, path's name with -1, -2, ... before its
// extension, each under the same title; "-" is standard output, one page.
std::vector<SvgPart> WriteSvg(const std::string &path, const SheetLayout &layout,
                              const SheetShape &shape, uint32_t pages) {
    constexpr int kCell = 60, kGap = 24, kTop = 40, kLeft = 90, kLabel = 20, kNotes = 36;
    constexpr int kCharWidth = 9, kSmallCharWidth = 7; // of the 16- and 11-pixel texts, generous
    const std::string legend = "small numbers: the order in which the pages are sent";
    size_t widest = 1;
    for (const Sheet &sheet : layout.sheets) {
        for (const Side &side : SidesOf(sheet, shape.twoSided))
            widest = std::max(widest, side.entries.size());
    }
    const int columns = widest > 2 ? static_cast<int>((widest + 1) / 2) : static_cast<int>(widest);
    const int rows = widest > 2 ? 2 : 1;
    const int sideWidth = columns * kCell, sideHeight = rows * kCell;
    const int sides = shape.twoSided ? 2 : 1;
    const int row = kLabel + sideHeight + kNotes;
    const std::string title = TitleText(layout, shape, pages);
    const std::vector<size_t> signatures = SignaturesOf(layout, shape);
    std::string atEnd;
    for (const SheetEntry &e : layout.skippedAtEnd)
        atEnd += " " + std::to_string(e.page);
    const int width = std::max(kLeft + sides * sideWidth + (sides - 1) * kGap + 10,
                               30 + kCharWidth * static_cast<int>(title.size()) +
                                   kSmallCharWidth * static_cast<int>(legend.size()));
    const int bottom = (atEnd.empty() ? 0 : kNotes) + 10;
    const size_t perPart = static_cast<size_t>(std::max(1, (kMaxSvgHeight - kTop - bottom) / row));
    const size_t total = layout.sheets.size();
    const size_t parts = total == 0 ? 1 : (total + perPart - 1) / perPart;
    if (path == "-" && parts > 1)
        throw ToolError("--svg -: the drawing of " + std::to_string(total) + " sheets needs " +
                        std::to_string(parts) + " files (no SVG page may be taller than " +
                        std::to_string(kMaxSvgHeight) + " pixels); give a file name");
    std::vector<SvgPart> drawn;
    for (size_t part = 0; part < parts; ++part) {
        SvgPart out;
        out.first = part * perPart;
        out.last = std::min(total, out.first + perPart);
        out.last = out.last == 0 ? 0 : out.last - 1;
        out.file = path;
        if (parts > 1) {
            const std::filesystem::path named(path);
            out.file =
                (named.parent_path() / (named.stem().string() + "-" + std::to_string(part + 1) +
                                        named.extension().string()))
                    .string();
        }
        const size_t here = total == 0 ? 0 : out.last - out.first + 1;
        const bool last = part + 1 == parts;
        const int height = kTop + static_cast<int>(here) * row + (last ? bottom : 10);
        std::ostringstream svg;
        svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\""
            << height << "\" font-family=\"sans-serif\" font-size=\"14\">\n";
        svg << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
        svg << "<text x=\"10\" y=\"24\" font-size=\"16\">" << Escaped(title)
            << (parts > 1 ? " (" + std::to_string(part + 1) + " of " + std::to_string(parts) + ")"
                          : std::string())
            << "</text>\n";
        svg << "<text x=\"" << width - 10 << "\" y=\"24\" font-size=\"11\" fill=\"#666666\" "
            << "text-anchor=\"end\">" << legend << "</text>\n";
        for (size_t i = out.first; i < out.first + here; ++i) {
            const Sheet &sheet = layout.sheets[i];
            const int top = kTop + static_cast<int>(i - out.first) * row;
            const int y = top + kLabel;
            // a signature's bar runs beside its sheets, its name at its first in the file
            if (!signatures.empty()) {
                const bool starts = i == out.first || signatures[i - 1] != signatures[i];
                const bool ends = i + 1 == out.first + here || signatures[i + 1] != signatures[i];
                svg << "<rect x=\"2\" y=\"" << top + (starts ? 4 : 0) << "\" width=\"4\" height=\""
                    << row - (starts ? 4 : 0) - (ends ? 8 : 0) << "\" fill=\"#5577aa\"/>\n";
                if (starts)
                    svg << "<text x=\"10\" y=\"" << top + 14
                        << "\" font-size=\"11\" fill=\"#5577aa\">signature " << signatures[i]
                        << "</text>\n";
            }
            svg << "<text x=\"10\" y=\"" << y + sideHeight / 2 << "\">sheet " << i + 1
                << "</text>\n";
            const SheetWords words = WordsOf(sheet);
            std::vector<Side> sidesDrawn = SidesOf(sheet, shape.twoSided);
            size_t front = FrontOf(sidesDrawn);
            for (size_t k = 0; k < sidesDrawn.size(); ++k) {
                const size_t s = k == 0 ? front : 1 - front;
                const Side &side = sidesDrawn[s];
                const int x = kLeft + static_cast<int>(k) * (sideWidth + kGap);
                // each entry's place in the order sent, from 1: the side sent
                // first holds the first places
                const size_t firstPlace = s == 0 ? 1 : sidesDrawn[0].entries.size() + 1;
                svg << "<text x=\"" << x << "\" y=\"" << y - 6 << "\" font-size=\"11\">"
                    << (sidesDrawn.size() == 1 ? "side" : (k == 0 ? "front" : "back"))
                    << (sidesDrawn.size() == 2 && s == 1 ? " (sent second)" : "") << "</text>\n";
                svg << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << sideWidth
                    << "\" height=\"" << sideHeight
                    << "\" fill=\"white\" stroke=\"black\" stroke-width=\"2\"/>\n";
                for (size_t c = 0; c < side.entries.size(); ++c) {
                    int cx = x + static_cast<int>(c % static_cast<size_t>(columns)) * kCell;
                    int cy = y + static_cast<int>(c / static_cast<size_t>(columns)) * kCell;
                    bool blank = side.entries[c].kind == SheetEntry::Kind::Blank;
                    svg << "<rect x=\"" << cx + 4 << "\" y=\"" << cy + 4 << "\" width=\""
                        << kCell - 8 << "\" height=\"" << kCell - 8 << "\" fill=\""
                        << (blank ? "#dddddd" : "#eeeeff") << "\" stroke=\"#888888\"/>\n";
                    svg << "<text x=\"" << cx + kCell / 2 << "\" y=\"" << cy + kCell / 2 + 5
                        << "\" text-anchor=\"middle\">" << EntryText(side.entries[c])
                        << "</text>\n";
                    svg << "<text x=\"" << cx + 8 << "\" y=\"" << cy + 16
                        << "\" font-size=\"9\" fill=\"#666666\">" << firstPlace + c << "</text>\n";
                }
            }
            svg << "<text x=\"" << kLeft << "\" y=\"" << y + sideHeight + 16
                << "\" font-size=\"11\">sent" << words.sent << "</text>\n";
            if (!words.leftOut.empty())
                svg << "<text x=\"" << kLeft << "\" y=\"" << y + sideHeight + 30
                    << "\" font-size=\"11\" fill=\"#aa0000\">left out (blank):" << words.leftOut
                    << "</text>\n";
        }
        if (last && !atEnd.empty())
            svg << "<text x=\"10\" y=\"" << height - 16
                << "\" font-size=\"11\" fill=\"#aa0000\">left out at the end (blank):" << atEnd
                << "</text>\n";
        svg << "</svg>\n";
        const std::string text = svg.str();
        if (out.file == "-") {
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
                std::fflush(stdout) != 0)
                throw ToolError("--svg -: standard output cannot be written (" +
                                std::generic_category().message(errno) + ")");
        } else {
            std::ofstream file(out.file);
            if (!file)
                throw ToolError(out.file + ": the SVG file cannot be created (" +
                                std::generic_category().message(errno) + ")");
            if (!file.write(text.data(), static_cast<std::streamsize>(text.size())).flush())
                throw ToolError(out.file + ": the SVG file cannot be written (" +
                                std::generic_category().message(errno) + ")");
        }
        drawn.push_back(out);
    }
    return drawn;
}

void Sheets(const SheetsOptions &o) {
    // a FIFO would hold the command until something reads it: refused before the job runs
    if (!o.svg.empty() && o.svg != "-")
        if (std::string why = NotAFile(o.svg); why.rfind("is ", 0) == 0)
            throw ToolError(o.svg + ": " + why + ", not a file; --svg writes a file");
    JobDescription job = o.job.empty() ? DescribedJob(o) : ReadJobInput(o.job, o.as).job;
    std::string driverIni = FindDriverIni(o.driver); // the driver directory as well
    HookLibrary library(o.library);
    CheckJobDriver(job, driverIni, false);
    SheetLayout layout = ReadSheets(job, library, driverIni, isatty(STDERR_FILENO) != 0);
    if (!layout.ok)
        throw ToolError("the library made no sheets of it: " + layout.problem);
    SheetShape shape = ShapeOf(job);
    // the drawing first, so that the text can name its files; with --svg -
    // it has standard output, and the text goes to standard error
    std::vector<SvgPart> drawn;
    if (!o.svg.empty())
        drawn = WriteSvg(o.svg, layout, shape, job.pages);
    std::FILE *out = o.svg == "-" ? stderr : stdout;
    if (o.json)
        PrintJson(out, layout, shape, job.pages, drawn);
    else
        PrintText(out, layout, shape, job.pages, drawn);
}

} // namespace

void AddSheetsCommand(CLI::App &app, int &status) {
    auto o = std::make_shared<SheetsOptions>();
    CLI::App *cmd = app.add_subcommand(
        "sheets", "Show the sheets the library makes of a page count and settings: each sheet's "
                  "sides with the page numbers on them");
    CLI::Option *pages = cmd->add_option("--pages", o->pages, "The number of pages: 1 to 1000000");
    cmd->add_option("--layout", o->layout, "Pages per side: 1up, 2up, 4up, or booklet")
        ->check(CLI::IsMember({"1up", "2up", "4up", "booklet"}));
    cmd->add_flag("--duplex", o->duplex, "Both sides of each sheet");
    cmd->add_option("--signature", o->signature,
                    "The booklet signature in sheets: 1 to 65535 (0: none)");
    cmd->add_option("--variant", o->variant, "The booklet variant: 0 or 1");
    cmd->add_flag("--reverse", o->reverse, "Reverse order");
    cmd->add_option("--model", o->model,
                    "The model resource id, 0 to 65535; model 1 of the example driver exchanges "
                    "the sheet halves of duplex jobs, model 2 does not")
        ->capture_default_str();
    cmd->add_option("--blank", o->blank, "Pages the driver marks blank, as 2,5-7");
    cmd->add_flag("--blank-test", o->blankTest, "Leave out the pages marked blank");
    cmd->add_option("--copies", o->copies, "The copy count: -32768 to 32767 (below 1: one copy)")
        ->capture_default_str();
    cmd->add_option("--copy-mode", o->copyMode, "Who makes the copies: system or printer")
        ->check(CLI::IsMember({"system", "printer"}))
        ->capture_default_str();
    cmd->add_option("--set", o->set, "Any settings field as in a job description: FIELD=VALUE");
    cmd->add_option("--job", o->job,
                    "Take settings and pages from this job description, or capture file, instead");
    cmd->add_option("--as", o->as,
                    "Read --job as this kind instead of telling it by its content: "
                    "job or capture")
        ->check(CLI::IsMember({"job", "capture"}));
    cmd->add_option("--svg", o->svg,
                    "Also draw the sheets into this SVG file (- for standard output: the text "
                    "then goes to standard error); a drawing taller than an SVG page may be goes "
                    "into numbered files");
    cmd->add_option("--driver", o->driver, "The driver, as for replay");
    cmd->add_option("--library", o->library, "The spool hook library, as for replay");
    cmd->add_flag("--json", o->json, "The sheets as JSON (the schema is in docs/json.md)");
    cmd->footer(HelpFooter(
        {"kvspool sheets --pages 8 --layout booklet --model 2",
         "kvspool sheets --pages 6 --layout 2up --duplex --svg sheets.svg",
         "kvspool sheets --job examples/jobs/blank-pages.job --json"},
        "The front of a two-sided sheet is the side with the sheet's lowest page number; each "
        "side lists its pages in the order they are sent to the printer. The order is the "
        "library's own: the pages run through its hook operations."));
    cmd->callback([o, pages, &status] {
        if (o->job.empty() && pages->count() == 0)
            throw ToolError("sheets needs --pages N (or --job FILE)");
        if (o->json)
            ExpectJsonDocument("sheets", o->svg == "-" ? stderr : stdout);
        status = RunWatched([&] {
            Sheets(*o);
            return 0;
        });
    });
}

} // namespace kvtool
