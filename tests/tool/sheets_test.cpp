// kvspool sheets shows the library's own order: an 8-page booklet in each
// variant and exchange as the imposition makes it, n-up and duplex sheets,
// reverse order and skipped pages, and an SVG drawing.
#include "json_reader.h"
#include "temp_dir.h"
#include "tool_run.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <thread>
#ifdef KV_HAVE_ZLIB
#include <zlib.h>
#endif

using tooltest::InOrder;
using tooltest::RunTool;

namespace {

// The four cases cover both variants with the back sent first (model 2) and the front sent first
// (model 1 with duplex). Two pages that share a side add up to 9, one more than the page count: 5
// 4 and 3 6 on the inner sheet, 7 2 and 1 8 on the outer. Variant 1 swaps the two within each
// pair, so 5 4 3 6 becomes 4 5 6 3.
TEST(Sheets, AnEightPageBookletAsTheLibraryImposesIt) {
    struct Case {
        std::vector<std::string> options;
        const char *inner, *outer; // the pages as sent: the inner sheet first
    } cases[] = {
        {{"--variant", "0", "--model", "2"}, "sent   5 4 3 6", "sent   7 2 1 8"},
        {{"--variant", "0", "--model", "1", "--duplex"}, "sent   3 6 5 4", "sent   1 8 7 2"},
        {{"--variant", "1", "--model", "2"}, "sent   4 5 6 3", "sent   2 7 8 1"},
        {{"--variant", "1", "--model", "1", "--duplex"}, "sent   6 3 4 5", "sent   8 1 2 7"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"sheets", "--pages", "8", "--layout", "booklet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        tooltest::ToolRun run = RunTool(args);
        SCOPED_TRACE(c.inner);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string why;
        // InOrder moves past each match, so the inner pages have to come before the heading of
        // sheet 2 and the outer pages after it. The right pages under the wrong sheet fail.
        EXPECT_TRUE(InOrder(run.out,
                            {"8 pages, booklet", ": 2 sheets", "sheet 1", "front", c.inner,
                             "sheet 2", "front", c.outer},
                            &why))
            << why << run.out;
    }
}

// A job description whose printer names no driver: the job's files are in
// the system temp path, the process's own directory in the command's temp
// directory, where the command reads the job's sheets.
TEST(Sheets, AJobWithoutADriverName) {
    kvtest::TempDir dir;
    const std::string job = dir.file("nodriver.job");
    tooltest::WriteFile(job, "printer driver=null\ndocument\npage text=x repeat=3\n");
    tooltest::ToolRun run = RunTool({"sheets", "--job", job});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("3 pages, 1-up"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(": 3 sheets"), std::string::npos) << run.out;
}

// Five pages at two a sheet need three sheets, the last filled up with one blank. Eight pages at
// four a side fit one duplex sheet whose back goes out first, hence 5 6 7 8 before 1 2 3 4. A page
// left out in the middle is listed between the sheets around it: page 2 appears after sheet 3's
// page has not yet given way to page 4.
TEST(Sheets, NUpDuplexReverseAndBlankPages) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> shows;
    } cases[] = {
        {{"--pages", "5", "--layout", "2up"},
         {"3 sheets", "sent   1 2", "sent   3 4", "sent   5 blank"}},
        {{"--pages", "8", "--layout", "4up", "--duplex", "--model", "1"},
         {"1 sheet", "front  [    1 ][    2 ][    3 ][    4 ]   (sent second)",
          "back   [    5 ][    6 ][    7 ][    8 ]", "sent   5 6 7 8 1 2 3 4"}},
        {{"--pages", "3", "--reverse"}, {"sent   3", "sent   2", "sent   1"}},
        {{"--pages", "4", "--blank", "2", "--blank-test"},
         {"3 sheets", "sent   1", "sent   3", "left out (blank): 2", "sent   4"}},
        {{"--pages", "2", "--copies", "3"},
         {"printed 3 times (collated copies made by the system)"}},
        {{"--pages", "2", "--copies", "3", "--copy-mode", "printer"},
         {"3 copies made by the printer"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"sheets"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        tooltest::ToolRun run = RunTool(args);
        // The trace names a failing case by its second option, so a case needs at least two.
        SCOPED_TRACE(c.options[1]);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string why;
        EXPECT_TRUE(InOrder(run.out, c.shows, &why)) << why << run.out;
    }
}

// Pages the blank-page test turns off last stand behind the last sheet's
// group end. They are listed once, as left out at the end, with no sheet of
// their own (a copies group behind them closes only itself) and without the
// fillers turned off with them, which are no pages.
TEST(Sheets, PagesTurnedOffAtTheEndAreNoSheet) {
    // Each expected text that ends in a newline also fixes what may not follow it. "1 sheet\n"
    // fails if a copies note is added, and "(blank): 3\n" fails if the filler beside page 3 is
    // listed too. In the last case pages 1 to 4 fill two sheets and the pair 5 6 adds none.
    struct Case {
        std::vector<std::string> options;
        const char *summary;
        const char *leftOut;
    } cases[] = {
        {{"--pages", "3", "--blank", "3", "--copies", "3"},
         "3 pages, 1-up, model 2: 2 sheets, printed 3 times",
         "left out at the end (blank): 3\n"},
        {{"--pages", "3", "--blank", "3", "--layout", "2up"},
         "3 pages, 2-up, model 2: 1 sheet\n",
         "left out at the end (blank): 3\n"},
        {{"--pages", "6", "--blank", "5-6", "--layout", "2up", "--copies", "2"},
         "6 pages, 2-up, model 2: 2 sheets, printed 2 times",
         "left out at the end (blank): 5 6\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"sheets", "--blank-test", "--model", "2"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        tooltest::ToolRun run = RunTool(args);
        SCOPED_TRACE(c.summary);
        ASSERT_EQ(run.status, 0) << run.err;
        // These two searches are independent, so the place of the left-out line relative to the
        // summary is not checked.
        EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.leftOut), std::string::npos) << run.out;
        // every sheet sends a page
        EXPECT_EQ(run.out.find("sent  \n"), std::string::npos) << run.out;
    }
}

TEST(Sheets, AnSvgDrawsEverySheet) {
    kvtest::TempDir dir;
    std::string svg = dir.file("sheets.svg");
    tooltest::ToolRun run =
        RunTool({"sheets", "--pages", "8", "--layout", "booklet", "--svg", svg});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string drawn = tooltest::ReadFile(svg);
    std::string why;
    // The angle brackets tie a match to a whole text element, so ">3<" is not met by a coordinate
    // or by a longer number. ">front" stays open at the end because a note such as "(sent second)"
    // can follow it.
    EXPECT_TRUE(InOrder(
        drawn,
        {"<svg", "sheet 1", ">front", ">3<", ">6<", ">back<", "sheet 2", ">1<", ">8<", "</svg>"},
        &why))
        << why;
}

#ifdef KV_HAVE_ZLIB
// An RGB or RGBA PNG as rsvg-convert writes it (8 bits, not interlaced),
// read back pixel by pixel.
struct Png {
    // The channel count is 3 for RGB, 4 for RGBA and 0 for a colour type the reader does not take.
    uint32_t width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels; // rows of width * channels bytes
    // Empty when the image was read; otherwise the pixels are missing, so check this before
    // calling at().
    std::string problem;
    // Packs a pixel as 0xRRGGBB and drops the alpha byte. Nothing is range-checked, so the caller
    // must keep x below width and y below height. In an RGBA image 308 wide, (96, 110) starts at
    // byte (110 * 308 + 96) * 4 = 135904.
    uint32_t at(uint32_t x, uint32_t y) const {
        const uint8_t *p = pixels.data() + (static_cast<size_t>(y) * width + x) * channels;
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
};

// Reads the header, joins the compressed chunks, inflates them in one go and then undoes the row
// filters. Each failure returns early with problem set and pixels still empty.
Png ReadPng(const std::string &bytes) {
    Png png;
    // PNG numbers are big-endian: the bytes 00 00 01 34 give 308. The cast to uint8_t comes first
    // because a plain char may be signed, and a byte from 0x80 up would then spread ones over the
    // higher bits.
    auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 |
               static_cast<uint8_t>(bytes[at + 3]);
    };
    // 33 bytes are the 8-byte signature plus the whole header chunk: 4 for length, 4 for type, 13
    // of data and 4 of checksum. The fixed offsets read below, up to 28, all lie inside that.
    if (bytes.size() < 33 || bytes.compare(1, 3, "PNG") != 0) {
        png.problem = "not a PNG";
        return png;
    }
    png.width = be32(16);
    png.height = be32(20);
    const int depth = bytes[24], colour = bytes[25], interlace = bytes[28];
    // Colour type 2 is RGB and 6 is RGBA; palette and grey images end up with 0 and are turned
    // down next.
    png.channels = colour == 2 ? 3 : colour == 6 ? 4 : 0;
    if (depth != 8 || png.channels == 0 || interlace != 0) {
        png.problem = "not an 8-bit RGB or RGBA PNG without interlace";
        return png;
    }
    std::string data;
    // A chunk is length, type, data and checksum, so the next one starts 12 + length bytes on. The
    // image may be split over several IDAT chunks that form a single zlib stream, which is why
    // they are joined before inflating. Checksums are not compared.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        uint32_t length = be32(at);
        if (bytes.compare(at + 4, 4, "IDAT") == 0)
            data += bytes.substr(at + 8, length);
        at += 12 + length;
    }
    const size_t stride = static_cast<size_t>(png.width) * png.channels;
    // Every row is preceded by one filter byte. An RGBA row 308 pixels wide takes 1232 bytes of
    // pixels and 1233 in the inflated data.
    std::vector<uint8_t> raw((stride + 1) * png.height);
    // Goes in as the room available and comes back as the bytes written, so the comparison after
    // the call also catches an image with too few rows.
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef *>(data.data()), data.size()) !=
            Z_OK ||
        size != raw.size()) {
        png.problem = "the image data does not inflate";
        return png;
    }
    png.pixels.resize(stride * png.height);
    for (uint32_t y = 0; y < png.height; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t *in = &raw[y * (stride + 1) + 1];
        uint8_t *out = &png.pixels[y * stride];
        // The first row has none above it, and the filters then count the missing bytes as zero.
        const uint8_t *up = y > 0 ? out - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            // The neighbours are the same channel of the pixel to the left, above, and above left.
            // They are taken from the finished output, not the filtered input, so rows must run
            // top to bottom and bytes left to right.
            int a = i >= png.channels ? out[i - png.channels] : 0, b = up ? up[i] : 0,
                c = up && i >= png.channels ? up[i - png.channels] : 0;
            int predicted = 0;
            switch (filter) {
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                predicted = (a + b) / 2;
                break;
            case 4: {
                // The Paeth filter picks the neighbour closest to a + b - c, with ties going to a,
                // then b. For a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5
                // and 0, and c is chosen.
                int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                break;
            }
            // The sum wraps modulo 256 as the filters require: 250 + 10 gives 4.
            out[i] = static_cast<uint8_t>(in[i] + predicted);
        }
    }
    return png;
}

// The drawing holds what the text shows, at the size of what is drawn:
// rendered with rsvg-convert, its size and a few of its pixels.
TEST(Sheets, TheDrawingRendersAtTheSizeOfWhatItShows) {
    // Rendering needs an outside program, so a machine without it skips this test instead of
    // failing it.
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rsvg-convert is not installed (scripts/setup.sh installs it)";
    constexpr uint32_t kPage = 0xEEEEFF, kBlank = 0xDDDDDD, kWhite = 0xFFFFFF;
    struct Pixel {
        uint32_t x, y, rgb;
    };
    struct Case {
        std::vector<std::string> options;
        // Zero leaves that dimension unchecked. The heights grow by 116 a sheet over a fixed 50:
        // three sheets give 398 and two give 282.
        uint32_t width, height; // at least the width: the title is not cut
        // Sample points step down by the sheet height too: y = 110, 226 and 342 fall in sheets 1,
        // 2 and 3, while 380 is below the last cell. In the 2-up case y = 226 is the second sheet,
        // with page 3 at x = 96 and the filler at x = 156.
        std::vector<Pixel> pixels;
        std::vector<std::string> drawn; // in the SVG, in order
    } cases[] = {
        // 1-up, one row of cells: 116 pixels a sheet, the title whole
        {{"--pages", "3"},
         308,
         398,
         {{96, 110, kPage}, {96, 226, kPage}, {96, 342, kPage}, {96, 380, kWhite}},
         {"3 pages, 1-up, model 1: 3 sheets<", "sent 1<", "sent 3<"}},
        // 2-up: the filler is drawn grey, the page pale
        {{"--pages", "3", "--layout", "2up"},
         0,
         282,
         {{96, 226, kPage}, {156, 226, kBlank}},
         {"sent 1 2<", "sent 3 blank<"}},
        // copies in the title, the order sent and the pages left out beneath
        {{"--pages", "4", "--blank", "2,4", "--blank-test", "--copies", "2"},
         0,
         0,
         {},
         {"printed 2 times (collated copies made by the system)<", "sent 1<", "sent 3<",
          "left out (blank): 2<", "left out at the end (blank): 4<"}},
        // a booklet: each cell carries its place in the order sent
        {{"--pages", "8", "--layout", "booklet", "--model", "2"},
         0,
         0,
         {},
         {"front (sent second)<", ">3<", ">3<", ">6<", ">4<", "back<", ">5<", ">1<", ">4<", ">2<",
          "sent 5 4 3 6<"}},
    };
    for (const Case &c : cases) {
        // Two cases share the page count 3, so the third option is added where there is one to
        // tell them apart.
        SCOPED_TRACE(c.options[1] + (c.options.size() > 2 ? " " + c.options[2] : ""));
        kvtest::TempDir dir;
        std::vector<std::string> args = {"sheets", "--svg", dir.file("s.svg")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(RunTool(args).status, 0);
        std::string svg = tooltest::ReadFile(dir.file("s.svg"));
        std::string why;
        EXPECT_TRUE(InOrder(svg, c.drawn, &why)) << why << svg;
        std::string command =
            "rsvg-convert '" + dir.file("s.svg") + "' -o '" + dir.file("s.png") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << svg;
        Png png = ReadPng(tooltest::ReadFile(dir.file("s.png")));
        ASSERT_EQ(png.problem, "");
        if (c.width) {
            EXPECT_GE(png.width, c.width);
        }
        if (c.height) {
            EXPECT_EQ(png.height, c.height);
        }
        for (const Pixel &p : c.pixels) {
            // Fatal checks, because at() would read outside the pixels for a point beyond the
            // image.
            ASSERT_LT(p.x, png.width);
            ASSERT_LT(p.y, png.height);
            EXPECT_EQ(png.at(p.x, p.y), p.rgb) << "at " << p.x << "," << p.y;
        }
    }
}
#endif

// The cases are no page count, a count of zero, a blank page 7 in a job of 4, and the setting
// frobs=1. A refusal means exit status 1 with a message on standard error; a command killed by a
// signal reports -1 and so does not pass as one.
TEST(Sheets, OptionsThatDescribeNoJobAreRefused) {
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"sheets"},
                                               {"sheets", "--pages", "0"},
                                               {"sheets", "--pages", "4", "--blank", "7"},
                                               {"sheets", "--pages", "4", "--set", "frobs=1"}}) {
        tooltest::ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, 1) << args.back();
        EXPECT_NE(run.err, "") << args.back();
    }
}

} // namespace

namespace {

// The page numbers in the order they reached the printer: each page of
// these jobs begins "kvspool page <n>".
std::vector<std::string> PrintedPages(const std::string &output) {
    std::vector<std::string> pages;
    const std::string label = "kvspool page ";
    for (size_t at = output.find(label); at != std::string::npos; at = output.find(label, at)) {
        at += label.size();
        size_t end = output.find('\n', at);
        pages.push_back(output.substr(at, end - at));
    }
    return pages;
}

// One job of the grid below: its settings and the pages marked blank.
struct GridJob {
    std::string settings;
    std::set<std::string> blank; // page numbers
};

constexpr int kGridPages = 8;

// Replays the job and shows its sheets; the sheets must hold what the
// printer got. false when sheets refused the job.
bool SheetsShowWhatWasPrinted(const GridJob &g, const kvtest::TempDir &dir) {
    SCOPED_TRACE(g.settings);
    // no device query: it loads and unloads the status monitor module on the
    // output thread of every job and tells nothing of the order (and where
    // the loader maps it over the spooler side's index view of a moment
    // before, ThreadSanitizer, which does not see the loader's own mapping,
    // takes the module's constants for memory the view wrote)
    std::string text = "document blank-test no-device-query " + g.settings + "\n";
    for (int p = 1; p <= kGridPages; ++p)
        text +=
            "page size=40" + std::string(g.blank.count(std::to_string(p)) ? " blank" : "") + "\n";
    const std::string job = dir.file("grid.job"), out = dir.file("grid.prn");
    tooltest::WriteFile(job, text);
    tooltest::ToolRun replay = RunTool({"replay", job, "-o", out, "-q"});
    EXPECT_EQ(replay.status, 0) << replay.err;
    const std::vector<std::string> printed = PrintedPages(tooltest::ReadFile(out));
    tooltest::ToolRun run = RunTool({"sheets", "--job", job, "--json"});
    if (run.status != 0) {
        ADD_FAILURE() << "refused: " << run.err;
        return false;
    }
    tooltest::Json sheets = tooltest::JsonParser(run.out).whole();
    std::vector<std::string> sent;
    std::multiset<std::string> shown;
    auto leftOut = [&](const tooltest::Json &pages) {
        for (const tooltest::Json &page : pages.items) {
            EXPECT_TRUE(g.blank.count(page.text)) << page.text << " left out";
            shown.insert(page.text);
        }
    };
    for (const tooltest::Json &sheet : sheets["sheets"].items) {
        for (const tooltest::Json &cell : sheet["sent"].items) {
            if (cell.kind == tooltest::Json::Number) {
                sent.push_back(cell.text);
                shown.insert(cell.text);
            }
        }
        leftOut(sheet["left_out"]);
    }
    leftOut(sheets["left_out_at_end"]);
    // each page once: sent, or left out
    for (int p = 1; p <= kGridPages; ++p)
        EXPECT_EQ(shown.count(std::to_string(p)), 1u) << "page " << p << run.out;
    EXPECT_EQ(shown.size(), static_cast<size_t>(kGridPages)) << run.out;
    std::vector<std::string> everyPass;
    for (int pass = 0; pass < std::stoi(sheets["passes"].text); ++pass)
        everyPass.insert(everyPass.end(), sent.begin(), sent.end());
    EXPECT_EQ(everyPass, printed) << run.out;
    return true;
}

// sheets shows every job replay prints: layouts, duplex, reverse order,
// blank pages under the blank-page test, both models and collated copies.
// The pages it shows sent are the pages the printer got, pass by pass, and
// every other page is listed as left out; only pages marked blank are.
TEST(Sheets, EveryJobOfTheGridShowsWhatReplayPrints) {
    const char *blanks[] = {"",        "1",   "8",   "4",   "4-5",    "2,4,6,8",
                            "1,3,5,7", "1-8", "1-7", "1,8", "2-3,6-7"};
    std::vector<GridJob> grid;
    for (const char *layout : {"1up", "2up", "4up", "booklet"})
        for (const char *duplex : {"", " duplex"})
            for (const char *reverse : {"", " reverse"})
                for (const char *blank : blanks)
                    for (const char *model : {"1", "2"})
                        for (const char *copies : {"1", "2"}) {
                            GridJob g;
                            g.settings = std::string("layout=") + layout + duplex + reverse +
                                         " model=" + model + " copies=" + copies + " # blank " +
                                         blank;
                            std::stringstream list(blank);
                            for (std::string item; std::getline(list, item, ',');) {
                                const size_t dash = item.find('-');
                                const int from = std::stoi(item.substr(0, dash));
                                const int to = dash == std::string::npos
                                                   ? from
                                                   : std::stoi(item.substr(dash + 1));
                                for (int p = from; p <= to; ++p)
                                    g.blank.insert(std::to_string(p));
                            }
                            grid.push_back(g);
                        }
    ASSERT_EQ(grid.size(), 704u);
    // under a sanitizer every seventh job: a sample that still meets every
    // layout, order, model and copy count with changing blank pages
    if (std::getenv("KVSPOOL_SANITIZER_RUN")) {
        std::vector<GridJob> sample;
        for (size_t i = 0; i < grid.size(); i += 7)
            sample.push_back(grid[i]);
        grid = sample;
    }
    // a few jobs at a time: each is two short runs of the command
    std::atomic<size_t> next{0}, refused{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            kvtest::TempDir dir;
            for (size_t i; (i = next++) < grid.size();)
                refused += !SheetsShowWhatWasPrinted(grid[i], dir);
        });
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(refused.load(), 0u);
}

} // namespace

namespace {

// --svg - draws on standard output, as -o - does for replay: the text goes
// to standard error, and no file named "-" is made.
TEST(Sheets, TheDrawingGoesToStandardOutputForADash) {
    kvtest::TempDir dir;
    tooltest::ToolRun run = RunTool({"sheets", "--pages", "3", "--svg", "-"}, {}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("<svg ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("</svg>\n"), std::string::npos);
    EXPECT_TRUE(InOrder(run.err, {"3 pages, 1-up, model 1: 3 sheets\n", "sheet 3\n",
                                  "drawn into standard output\n"}))
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("-")));
    tooltest::ToolRun json =
        RunTool({"sheets", "--pages", "3", "--svg", "-", "--json"}, {}, dir.path());
    EXPECT_EQ(json.out.rfind("<svg ", 0), 0u);
    EXPECT_TRUE(tooltest::IsOneJsonValue(json.err)) << json.err;
}

// No SVG page is taller than 32,767 pixels, which is as tall as renderers
// open: a drawing of more sheets goes into numbered files, each named with
// its sheets; every sheet is drawn once. A booklet's signatures are drawn
// beside their sheets, and the small numbers in the cells have a legend.
TEST(Sheets, ALongDrawingIsSplitAndABookletsSignaturesAreDrawn) {
    kvtest::TempDir dir;
    tooltest::ToolRun run = RunTool({"sheets", "--pages", "4000", "--layout", "booklet",
                                     "--signature", "4", "--svg", dir.file("book.svg")});
    ASSERT_EQ(run.status, 0) << run.err;
    size_t sheets = 0, signatures = 0, parts = 0, cutSignatures = 0, next = 1;
    for (size_t at = run.out.find("drawn into "); at != std::string::npos;
         at = run.out.find("drawn into ", at + 1)) {
        ++parts;
        SCOPED_TRACE(parts);
        const std::string file = dir.file("book-" + std::to_string(parts) + ".svg");
        ASSERT_EQ(run.out.compare(at, 11 + file.size() + 9, "drawn into " + file + " (sheets "), 0)
            << run.out.substr(at, 200);
        // the files follow each other, sheet by sheet
        const size_t first = std::stoul(run.out.substr(at + 11 + file.size() + 9));
        EXPECT_EQ(first, next);
        next = std::stoul(run.out.substr(run.out.find(" to ", at) + 4)) + 1;
        cutSignatures += (first - 1) % 4 != 0;
        const std::string svg = tooltest::ReadFile(file);
        const size_t height = svg.find("height=\"") + 8;
        EXPECT_LE(std::stoi(svg.substr(height)), 32767);
        EXPECT_NE(svg.find(">small numbers: the order in which the pages are sent<"),
                  std::string::npos);
        for (size_t p = svg.find(">sheet "); p != std::string::npos; p = svg.find(">sheet ", p + 1))
            ++sheets;
        for (size_t p = svg.find(">signature "); p != std::string::npos;
             p = svg.find(">signature ", p + 1))
            ++signatures;
    }
    EXPECT_GE(parts, 3u);
    EXPECT_EQ(next, 1001u);
    for (size_t part = 1; part <= parts; ++part)
        EXPECT_NE(tooltest::ReadFile(dir.file("book-" + std::to_string(part) + ".svg"))
                      .find("model 1: 1000 sheets (" + std::to_string(part) + " of " +
                            std::to_string(parts) + ")<"),
                  std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("book.svg")));
    EXPECT_EQ(sheets, 1000u);
    // 250 signatures of 4 sheets, named again where a file begins inside one
    EXPECT_EQ(signatures, 250u + cutSignatures);
    const std::string last = tooltest::ReadFile(dir.file("book-" + std::to_string(parts) + ".svg"));
    EXPECT_NE(last.find(">signature 250<"), std::string::npos);
    EXPECT_NE(last.find(">sheet 1000<"), std::string::npos);

    // signature 2 holds one sheet; a reverse job sends it first
    for (bool reverse : {false, true}) {
        std::vector<std::string> args = {"sheets",   "--pages", "10",
                                         "--layout", "booklet", "--signature",
                                         "2",        "--svg",   dir.file("small.svg")};
        if (reverse)
            args.push_back("--reverse");
        ASSERT_EQ(RunTool(args).status, 0);
        const std::string svg = tooltest::ReadFile(dir.file("small.svg"));
        std::string why;
        EXPECT_TRUE(
            reverse
                ? InOrder(svg,
                          {">signature 2<", ">sheet 1<", ">signature 1<", ">sheet 2<", ">sheet 3<"},
                          &why)
                : InOrder(svg,
                          {">signature 1<", ">sheet 1<", ">sheet 2<", ">signature 2<", ">sheet 3<"},
                          &why))
            << why << svg;
    }
}

// The text's cells are as wide as the widest page number; one page is "1 page".
TEST(Sheets, CellsHoldSixDigitPagesAndOnePageIsOnePage) {
    tooltest::ToolRun one = RunTool({"sheets", "--pages", "1"});
    EXPECT_EQ(one.out.rfind("1 page, 1-up, model 1: 1 sheet\n", 0), 0u) << one.out;
    tooltest::ToolRun wide =
        RunTool({"sheets", "--pages", "100001", "--layout", "2up"}, {}, {}, 120);
    ASSERT_EQ(wide.status, 0) << wide.err;
    EXPECT_NE(wide.out.find("  side   [     1 ][     2 ]\n"), std::string::npos);
    EXPECT_NE(wide.out.find("  side   [100001 ][ blank ]\n"), std::string::npos);
}

} // namespace
