// kvspool sheets shows the library's own order: an 8-page booklet in each
// variant and exchange as the imposition makes it, n-up and duplex sheets,
// reverse order and skipped pages, and an SVG drawing.
#include "temp_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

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
        {"<svg", "sheet 1", ">front<", ">3<", ">6<", ">back<", "sheet 2", ">1<", ">8<", "</svg>"},
        &why))
        << why;
}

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
