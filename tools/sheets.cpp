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
#include <fstream>
#include <memory>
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

std::set<uint32_t> BlankPages(const std::string &list, uint32_t pages) {
    std::set<uint32_t> blank;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item.empty())
            continue;
        size_t dash = item.find('-');
        uint32_t from = 0, to = 0;
        try {
            from = static_cast<uint32_t>(ParseNumber(item.substr(0, dash), pages));
            to = dash == std::string::npos
                     ? from
                     : static_cast<uint32_t>(ParseNumber(item.substr(dash + 1), pages));
        } catch (const ToolError &e) {
            throw ToolError("--blank " + list + ": " + e.what() + " (pages run from 1 to " +
                            std::to_string(pages) + ")");
        }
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
        throw ToolError("--pages: a job needs at least one page");
    if (o.pages > 1000000)
        throw ToolError("--pages: at most 1000000 pages");
    std::ostringstream text;
    text << "document model=" << o.model << " layout=" << o.layout
         << " duplex=" << (o.duplex ? "on" : "off") << " booklet-variant=" << o.variant
         << " reverse=" << (o.reverse ? "on" : "off")
         << " blank-test=" << (o.blankTest ? "on" : "off") << " copies=" << o.copies
         << " copy-mode=" << o.copyMode;
    if (o.signature)
        text << " signature=" << o.signature;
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
    std::string text;
};

SheetShape ShapeOf(const JobDescription &job) {
    SheetShape shape;
    const Step *last = nullptr;
    for (const Step &step : job.steps) {
        if (step.kind == Step::Kind::Settings)
            last = &step;
    }
    if (!last)
        return shape;
    DocSettings settings(last->block.data(), static_cast<uint32_t>(last->block.size()));
    bool duplex = settings.layoutFlags() & DocSettings::kLayoutDuplex;
    uint16_t layout = settings.layoutFlags() & DocSettings::kLayoutOn ? settings.layoutCode() : 0;
    shape.booklet = layout == 2;
    shape.twoSided = duplex || shape.booklet;
    const char *names[] = {"1-up", "2-up", "booklet", "4-up"};
    shape.text = layout < 4 ? names[layout] : "layout code " + std::to_string(layout);
    if (shape.booklet)
        shape.text += " (variant " + std::to_string(settings.bookletVariant()) + ")";
    if (duplex)
        shape.text += ", duplex";
    if (settings.layoutByte() & DocSettings::kLayoutByteReverseOrder)
        shape.text += ", reverse order";
    shape.text += ", model " + std::to_string(settings.modelId());
    return shape;
}

struct Side {
    std::vector<SheetEntry> entries; // printed entries, in the order sent
    uint32_t lowest = 0;             // lowest page number on it, 0 when only blanks
};

// A sheet's sides: the group split in two halves for two-sided sheets; the
// front is the side that carries the sheet's lowest page number.
std::vector<Side> SidesOf(const Sheet &sheet, bool twoSided) {
    std::vector<SheetEntry> printed;
    for (const SheetEntry &e : sheet.entries) {
        if (e.kind != SheetEntry::Kind::Skipped)
            printed.push_back(e);
    }
    size_t half = twoSided ? (printed.size() + 1) / 2 : printed.size();
    std::vector<Side> sides(twoSided ? 2 : 1);
    for (size_t i = 0; i < printed.size(); ++i) {
        Side &side = sides[i < half ? 0 : 1];
        side.entries.push_back(printed[i]);
        if (printed[i].kind == SheetEntry::Kind::Page &&
            (side.lowest == 0 || printed[i].page < side.lowest))
            side.lowest = printed[i].page;
    }
    return sides;
}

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
    if (sides.size() < 2 || sides[0].lowest == 0)
        return sides.size() == 2 && sides[1].lowest != 0 ? 1 : 0;
    return sides[1].lowest != 0 && sides[1].lowest < sides[0].lowest ? 1 : 0;
}

// The title line of the text and the drawing: pages, shape, sheets, copies.
std::string TitleText(const SheetLayout &layout, const SheetShape &shape, uint32_t pages) {
    std::string text = std::to_string(pages) + " pages, " + shape.text + ": " +
                       std::to_string(layout.sheets.size()) +
                       (layout.sheets.size() == 1 ? " sheet" : " sheets");
    if (layout.repeats > 0)
        text += ", printed " + std::to_string(layout.repeats + 1) +
                " times (collated copies made by the system)";
    else if (layout.printerCopies > 1)
        text += ", " + std::to_string(layout.printerCopies) + " copies made by the printer";
    return text;
}

void PrintText(const SheetLayout &layout, const SheetShape &shape, uint32_t pages) {
    std::printf("%s\n", TitleText(layout, shape, pages).c_str());
    for (size_t i = 0; i < layout.sheets.size(); ++i) {
        const Sheet &sheet = layout.sheets[i];
        std::vector<Side> sides = SidesOf(sheet, shape.twoSided);
        size_t front = FrontOf(sides);
        bool open = layout.lastSheetOpen && i + 1 == layout.sheets.size();
        std::printf("sheet %zu%s\n", i + 1, open ? " (no group end: not closed)" : "");
        for (size_t k = 0; k < sides.size(); ++k) {
            size_t s = k == 0 ? front : 1 - front;
            std::string cells;
            for (const SheetEntry &e : sides[s].entries)
                cells.append("[")
                    .append(5 - std::min<size_t>(5, EntryText(e).size()), ' ')
                    .append(EntryText(e))
                    .append(" ]");
            std::printf("  %-6s %s%s\n", sides.size() == 1 ? "side" : (k == 0 ? "front" : "back"),
                        cells.c_str(),
                        sides.size() == 2 && s == 1 && k == 0 ? "   (sent second)" : "");
        }
        const SheetWords words = WordsOf(sheet);
        std::printf("  sent  %s\n", words.sent.c_str());
        if (!words.leftOut.empty())
            std::printf("  left out (blank):%s\n", words.leftOut.c_str());
    }
    if (!layout.skippedAtEnd.empty()) {
        std::string skipped;
        for (const SheetEntry &e : layout.skippedAtEnd)
            skipped += " " + std::to_string(e.page);
        std::printf("left out at the end (blank):%s\n", skipped.c_str());
    }
}

// The same as JSON (the schema is in the README).
void PrintJson(const SheetLayout &layout, const SheetShape &shape, uint32_t pages) {
    if (!ClaimJsonDocument())
        return;
    JsonWriter json(stdout);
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
    EndJsonDocument(json, {}, 0);
}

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

// The sheets drawn: per sheet its sides with their cells (blank fillers
// grey, pages pale blue, each with its place in the order sent), the order
// the pages are sent and the pages left out as blank beneath; the copies in
// the title. Sizes follow what is drawn: the title's length and one or two
// rows of cells.
void WriteSvg(const std::string &path, const SheetLayout &layout, const SheetShape &shape,
              uint32_t pages) {
    constexpr int kCell = 60, kGap = 24, kTop = 40, kLeft = 90, kLabel = 20, kNotes = 36;
    constexpr int kCharWidth = 9; // of the 16-pixel title, a generous average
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
    std::string atEnd;
    for (const SheetEntry &e : layout.skippedAtEnd)
        atEnd += " " + std::to_string(e.page);
    const int width = std::max(kLeft + sides * sideWidth + (sides - 1) * kGap + 10,
                               20 + kCharWidth * static_cast<int>(title.size()));
    const int height =
        kTop + static_cast<int>(layout.sheets.size()) * row + (atEnd.empty() ? 0 : kNotes) + 10;
    std::ofstream svg(path);
    if (!svg)
        throw ToolError(path + ": the SVG file cannot be created (" +
                        std::generic_category().message(errno) + ")");
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" font-family=\"sans-serif\" font-size=\"14\">\n";
    svg << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg << "<text x=\"10\" y=\"24\" font-size=\"16\">" << Escaped(title) << "</text>\n";
    for (size_t i = 0; i < layout.sheets.size(); ++i) {
        const Sheet &sheet = layout.sheets[i];
        const int y = kTop + static_cast<int>(i) * row + kLabel;
        svg << "<text x=\"10\" y=\"" << y + sideHeight / 2 << "\">sheet " << i + 1 << "</text>\n";
        const SheetWords words = WordsOf(sheet);
        std::vector<Side> drawn = SidesOf(sheet, shape.twoSided);
        size_t front = FrontOf(drawn);
        for (size_t k = 0; k < drawn.size(); ++k) {
            const size_t s = k == 0 ? front : 1 - front;
            const Side &side = drawn[s];
            const int x = kLeft + static_cast<int>(k) * (sideWidth + kGap);
            // each entry's place in the order sent, from 1: the side sent
            // first holds the first places
            const size_t firstPlace = s == 0 ? 1 : drawn[0].entries.size() + 1;
            svg << "<text x=\"" << x << "\" y=\"" << y - 6 << "\" font-size=\"11\">"
                << (drawn.size() == 1 ? "side" : (k == 0 ? "front" : "back"))
                << (drawn.size() == 2 && s == 1 ? " (sent second)" : "") << "</text>\n";
            svg << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << sideWidth
                << "\" height=\"" << sideHeight
                << "\" fill=\"white\" stroke=\"black\" stroke-width=\"2\"/>\n";
            for (size_t c = 0; c < side.entries.size(); ++c) {
                int cx = x + static_cast<int>(c % static_cast<size_t>(columns)) * kCell;
                int cy = y + static_cast<int>(c / static_cast<size_t>(columns)) * kCell;
                bool blank = side.entries[c].kind == SheetEntry::Kind::Blank;
                svg << "<rect x=\"" << cx + 4 << "\" y=\"" << cy + 4 << "\" width=\"" << kCell - 8
                    << "\" height=\"" << kCell - 8 << "\" fill=\""
                    << (blank ? "#dddddd" : "#eeeeff") << "\" stroke=\"#888888\"/>\n";
                svg << "<text x=\"" << cx + kCell / 2 << "\" y=\"" << cy + kCell / 2 + 5
                    << "\" text-anchor=\"middle\">" << EntryText(side.entries[c]) << "</text>\n";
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
    if (!atEnd.empty())
        svg << "<text x=\"10\" y=\"" << height - 16
            << "\" font-size=\"11\" fill=\"#aa0000\">left out at the end (blank):" << atEnd
            << "</text>\n";
    svg << "</svg>\n";
    if (!svg.flush())
        throw ToolError(path + ": the SVG file cannot be written");
}

void Sheets(const SheetsOptions &o) {
    // a FIFO would hold the command until something reads it: refused before the job runs
    if (!o.svg.empty())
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
    if (o.json)
        PrintJson(layout, shape, job.pages);
    else
        PrintText(layout, shape, job.pages);
    if (!o.svg.empty()) {
        WriteSvg(o.svg, layout, shape, job.pages);
        if (!o.json)
            std::printf("drawn into %s\n", o.svg.c_str());
    }
}

} // namespace

void AddSheetsCommand(CLI::App &app, int &status) {
    auto o = std::make_shared<SheetsOptions>();
    CLI::App *cmd = app.add_subcommand(
        "sheets", "Show the sheets the library makes of a page count and settings: each sheet's "
                  "sides with the page numbers on them");
    cmd->add_option("--pages", o->pages, "The number of pages");
    cmd->add_option("--layout", o->layout, "Pages per side: 1up, 2up, 4up, or booklet")
        ->check(CLI::IsMember({"1up", "2up", "4up", "booklet"}));
    cmd->add_flag("--duplex", o->duplex, "Both sides of each sheet");
    cmd->add_option("--signature", o->signature, "Booklet signature size in sheets (0: none)");
    cmd->add_option("--variant", o->variant, "Booklet variant (0 or 1)");
    cmd->add_flag("--reverse", o->reverse, "Reverse order");
    cmd->add_option("--model", o->model,
                    "Model resource id; model 1 of the example driver exchanges the sheet "
                    "halves of duplex jobs, model 2 does not")
        ->capture_default_str();
    cmd->add_option("--blank", o->blank, "Pages the driver marks blank, as 2,5-7");
    cmd->add_flag("--blank-test", o->blankTest, "Leave out the pages marked blank");
    cmd->add_option("--copies", o->copies, "Copy count")->capture_default_str();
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
    cmd->add_option("--svg", o->svg, "Also draw the sheets into this SVG file");
    cmd->add_option("--driver", o->driver, "The driver, as for replay");
    cmd->add_option("--library", o->library, "The spool hook library, as for replay");
    cmd->add_flag("--json", o->json, "The sheets as JSON (the schema is in the README)");
    cmd->footer(HelpFooter(
        {"kvspool sheets --pages 8 --layout booklet --model 2",
         "kvspool sheets --pages 6 --layout 2up --duplex --svg sheets.svg",
         "kvspool sheets --job examples/jobs/blank-pages.job --json"},
        "The front of a two-sided sheet is the side with the sheet's lowest page number; each "
        "side lists its pages in the order they are sent to the printer. The order is the "
        "library's own: the pages run through its hook operations."));
    cmd->callback([o, &status] {
        if (o->job.empty() && o->pages == 0)
            throw ToolError("sheets needs --pages N (or --job FILE)");
        if (o->json)
            ExpectJsonDocument("sheets", stdout);
        try {
            InterruptWatch watch;
            Sheets(*o);
            status = 0;
        } catch (const Interrupted &stop) {
            status = EndInterruptedRun(stop);
        }
    });
}

} // namespace kvtool
