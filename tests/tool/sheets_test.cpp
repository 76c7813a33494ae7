// kvspool sheets shows the library's own order: an 8-page booklet in each
// variant and exchange as the imposition makes it, n-up and duplex sheets,
// reverse order and skipped pages, and an SVG drawing.
#include "temp_dir.h"
#include "tool_run.h"

#include <cstdlib>
#include <gtest/gtest.h>
#ifdef KV_HAVE_ZLIB
#include <zlib.h>
#endif

using tooltest::InOrder;
using tooltest::RunTool;

namespace {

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
    uint32_t width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels; // rows of width * channels bytes
    std::string problem;
    uint32_t at(uint32_t x, uint32_t y) const {
        const uint8_t *p = pixels.data() + (static_cast<size_t>(y) * width + x) * channels;
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
};

Png ReadPng(const std::string &bytes) {
    Png png;
    auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 |
               static_cast<uint8_t>(bytes[at + 3]);
    };
    if (bytes.size() < 33 || bytes.compare(1, 3, "PNG") != 0) {
        png.problem = "not a PNG";
        return png;
    }
    png.width = be32(16);
    png.height = be32(20);
    const int depth = bytes[24], colour = bytes[25], interlace = bytes[28];
    png.channels = colour == 2 ? 3 : colour == 6 ? 4 : 0;
    if (depth != 8 || png.channels == 0 || interlace != 0) {
        png.problem = "not an 8-bit RGB or RGBA PNG without interlace";
        return png;
    }
    std::string data;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        uint32_t length = be32(at);
        if (bytes.compare(at + 4, 4, "IDAT") == 0)
            data += bytes.substr(at + 8, length);
        at += 12 + length;
    }
    const size_t stride = static_cast<size_t>(png.width) * png.channels;
    std::vector<uint8_t> raw((stride + 1) * png.height);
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
        const uint8_t *up = y > 0 ? out - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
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
                int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                break;
            }
            out[i] = static_cast<uint8_t>(in[i] + predicted);
        }
    }
    return png;
}

// The drawing holds what the text shows, at the size of what is drawn:
// rendered with rsvg-convert, its size and a few of its pixels.
TEST(Sheets, TheDrawingRendersAtTheSizeOfWhatItShows) {
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rsvg-convert is not installed (scripts/setup.sh installs it)";
    constexpr uint32_t kPage = 0xEEEEFF, kBlank = 0xDDDDDD, kWhite = 0xFFFFFF;
    struct Pixel {
        uint32_t x, y, rgb;
    };
    struct Case {
        std::vector<std::string> options;
        uint32_t width, height; // at least the width: the title is not cut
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
            ASSERT_LT(p.x, png.width);
            ASSERT_LT(p.y, png.height);
            EXPECT_EQ(png.at(p.x, p.y), p.rgb) << "at " << p.x << "," << p.y;
        }
    }
}
#endif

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
