// A customer's capture ("KVCLUE" 1: the raw spool stream) played back:
// replay and sheets take it as a job, each run of page data as one page;
// inspect --as-job writes it as a description an engineer can split; a
// capture cut inside a record or a marker is damaged, one cut inside a page
// is probably cut.
#include "json_reader.h"
#include "temp_dir.h"
#include "tool_run.h"

#include <filesystem>
#include <gtest/gtest.h>

using tooltest::InOrder;
using tooltest::Json;
using tooltest::JsonParser;
using tooltest::ReadFile;
using tooltest::RunTool;
using tooltest::WriteFile;

namespace {

// A job run for its printer output and captured; both files in dir.
struct Captured {
    std::string job, printed, capture;
};

Captured Capture(const kvtest::TempDir &dir, const std::string &name, const std::string &text) {
    Captured c{dir.file(name + ".job"), dir.file(name + ".prn"), dir.file(name + ".cap")};
    WriteFile(c.job, text);
    tooltest::ToolRun printed = RunTool({"replay", c.job, "-o", c.printed, "-q"});
    EXPECT_EQ(printed.status, 0) << printed.err;
    tooltest::ToolRun captured = RunTool({"replay", c.job, "--capture", c.capture, "-q"});
    EXPECT_EQ(captured.status, 0) << captured.err;
    return c;
}

// The sheets as text, without the first line (which names the pages).
std::string SheetsOf(const std::string &job) {
    tooltest::ToolRun run = RunTool({"sheets", "--job", job});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// Jobs whose every page is ended by a settings record: the capture holds
// one run of page data a page, and played back it gives the job's sheets
// and its printer bytes, byte for byte; so does the description inspect
// --as-job writes of it.
TEST(Capture, EachPageEndedByARecordPlaysBackAsTheJob) {
    const struct {
        const char *name, *settings;
    } cases[] = {
        {"oneup", ""},
        {"twoup-duplex", "layout=2up duplex"},
        {"booklet", "layout=booklet model=2"},
        {"reverse", "reverse"},
        {"copies", "copies=3"},
        {"blank", "blank-test layout=2up"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::TempDir dir;
        std::string text = std::string("document ") + c.settings + "\n";
        for (int page = 1; page <= 6; ++page)
            text += std::string(page > 1 ? "page-settings\n" : "") +
                    "page size=" + std::to_string(100 * page) + (page == 3 ? " blank" : "") + "\n";
        const Captured job = Capture(dir, c.name, text);
        tooltest::ToolRun run = RunTool({"replay", job.capture, "-o", dir.file("back.prn")});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(ReadFile(dir.file("back.prn")), ReadFile(job.printed));
        std::string why;
        EXPECT_TRUE(InOrder(run.out,
                            {"job            " + job.capture + "\n",
                             "               a capture: 6 settings records, 0 direct markers, 6 "
                             "runs of page data\n",
                             "pages spooled  6 of 6\n",
                             "               each run of page data taken as one page (6); 0 may "
                             "hold several"},
                            &why))
            << why << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(SheetsOf(job.capture), SheetsOf(job.job));

        tooltest::ToolRun described = RunTool({"inspect", "--as-job", job.capture});
        ASSERT_EQ(described.status, 0) << described.err;
        WriteFile(dir.file("described.job"), described.out);
        ASSERT_EQ(
            RunTool({"replay", dir.file("described.job"), "-o", dir.file("described.prn")}).status,
            0);
        EXPECT_EQ(ReadFile(dir.file("described.prn")), ReadFile(job.printed)) << described.out;
    }
}

// Pages without a record between them are one run and play as one page:
// the printer gets the same bytes as from a job whose pages are those runs,
// their inner page flags included; the summary counts the runs.
TEST(Capture, PagesOfOneRunPlayAsOnePage) {
    kvtest::TempDir dir;
    const Captured job = Capture(dir, "runs",
                                 "document layout=2up\n"
                                 "page text=\"first page\"\npage text=\"second page\" blank\n"
                                 "page-settings\npage text=\"third page\"\n"
                                 "page-settings\npage text=\"fourth\"\npage text=\"fifth\"\n");
    // the same runs written as pages of their own
    WriteFile(dir.file("as-runs.job"),
              "document layout=2up\n"
              "page raw text=\"first page\\0\\0\\0\\0second page\\0\\x08\\0\\0\"\n"
              "page-settings\npage raw text=\"third page\\0\\0\\0\\0\"\n"
              "page-settings\npage raw text=\"fourth\\0\\0\\0\\0fifth\\0\\0\\0\\0\"\n");
    ASSERT_EQ(RunTool({"replay", dir.file("as-runs.job"), "-o", dir.file("as-runs.prn")}).status,
              0);
    tooltest::ToolRun run = RunTool({"replay", job.capture, "-o", dir.file("back.prn"), "--json"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadFile(dir.file("back.prn")), ReadFile(dir.file("as-runs.prn")));
    Json summary = JsonParser(run.out).whole();
    const Json &capture = summary["from_capture"];
    EXPECT_EQ(capture["settings_records"].text, "3");
    EXPECT_EQ(capture["page_data_runs"].text, "3");
    EXPECT_EQ(capture["runs_taken_as_one_page"].text, "3");
    EXPECT_EQ(capture["runs_that_may_hold_several_pages"].text, "2");
    EXPECT_EQ(summary["pages"]["spooled"].text, "3");
    EXPECT_EQ(summary["pages"]["out"].text, "3");
    EXPECT_TRUE(summary["warnings"].items.empty());
    // a description has no capture behind it
    tooltest::ToolRun described = RunTool({"replay", job.job, "-o", dir.file("j.prn"), "--json"});
    EXPECT_EQ(JsonParser(described.out).whole()["from_capture"].kind, Json::Null);
}

// inspect --as-job notes where a run may hold several pages; split there,
// the description plays as the job that was captured.
TEST(Capture, ARunSplitWhereTheNoteSaysGivesThePagesBack) {
    kvtest::TempDir dir;
    const Captured job =
        Capture(dir, "two", "document\npage text=\"page one\"\npage text=\"page two\"\n");
    tooltest::ToolRun described = RunTool({"inspect", "--as-job", job.capture});
    ASSERT_EQ(described.status, 0) << described.err;
    // 1316 bytes of the record, then 8 + 4 bytes of the first page
    const std::string note = "# this run may hold several pages: page flags stand before offset "
                             "1328 of the capture,\n";
    const std::string page = "page raw file=\"" + job.capture + "\" offset=1316 length=24\n";
    std::string why;
    ASSERT_TRUE(InOrder(described.out, {"document\n", note, page}, &why)) << why << described.out;
    std::string split = described.out;
    split.replace(split.find(page), page.size(),
                  "page raw file=\"" + job.capture + "\" offset=1316 length=12\n" +
                      "page raw file=\"" + job.capture + "\" offset=1328 length=12\n");
    WriteFile(dir.file("split.job"), split);
    ASSERT_EQ(RunTool({"replay", dir.file("split.job"), "-o", dir.file("split.prn")}).status, 0);
    EXPECT_EQ(ReadFile(dir.file("split.prn")), ReadFile(job.printed));
}

// A direct-mode job: each marker with the bytes it counts.
TEST(Capture, DirectMarkersPlayBackWithTheirBytes) {
    kvtest::TempDir dir;
    const Captured job = Capture(dir, "direct",
                                 "document\ndirect text=\"LABEL 1\\r\\n\"\n"
                                 "direct text=\"LABEL 2\\r\\n\"\npage-settings\n"
                                 "direct text=\"LABEL 3\\r\\n\"\n");
    tooltest::ToolRun run = RunTool({"replay", job.capture, "-o", dir.file("back.prn")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadFile(dir.file("back.prn")), ReadFile(job.printed));
    EXPECT_NE(run.out.find("a capture: 2 settings records, 3 direct markers, 0 runs"),
              std::string::npos)
        << run.out;
}

// A capture cut inside a settings record or a direct marker is damaged:
// inspect names it so with the offset, replay and sheets refuse it with the
// same words and start nothing. One cut inside a page's data ends in no
// page flags: it plays, with a warning.
TEST(Capture, ACutCaptureIsDamagedOrProbablyCut) {
    kvtest::TempDir dir;
    const Captured records =
        Capture(dir, "records", "document\npage size=60\npage-settings copies=2\npage size=60\n");
    const Captured markers =
        Capture(dir, "markers", "document\ndirect text=\"abc\"\ndirect text=\"defgh\"\n");
    const std::string recordBytes = ReadFile(records.capture),
                      markerBytes = ReadFile(markers.capture);
    // the second record stands behind the first record and the first page
    const size_t second = 1316 + 64, marker = 1316 + 16 + 3;
    ASSERT_EQ(recordBytes[second], '\x12');
    ASSERT_EQ(markerBytes[marker], '\x17');
    struct Case {
        std::string bytes;
        std::string damage;       // empty: sound
        std::string warning = {}; // of a sound capture
    } cases[] = {
        {recordBytes.substr(0, second + 1),
         "cut inside a settings record at offset 1380 (1 of its 1316 bytes are there)"},
        {recordBytes.substr(0, second + 30),
         "cut inside a settings record at offset 1380 (30 of its 1316 bytes are there)"},
        {recordBytes.substr(0, second + 100),
         "cut inside a settings record at offset 1380 (100 of its 1316 bytes are there)"},
        {recordBytes.substr(0, second + 1315),
         "cut inside a settings record at offset 1380 (1315 of its 1316 bytes are there)"},
        {markerBytes.substr(0, marker + 1),
         "cut inside a direct marker at offset 1335 (1 of its 16 bytes are there)"},
        {markerBytes.substr(0, marker + 9),
         "cut inside a direct marker at offset 1335 (9 of its 16 bytes are there)"},
        {markerBytes.substr(0, marker + 15),
         "cut inside a direct marker at offset 1335 (15 of its 16 bytes are there)"},
        {recordBytes.substr(0, recordBytes.size() - 2), "",
         "the last run of page data ends in 0x00006867, not in page flags the example driver "
         "uses: the capture was probably cut"},
        {recordBytes, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.damage + c.warning);
        const std::string path = dir.file("cut.cap");
        WriteFile(path, c.bytes);
        tooltest::ToolRun inspected = RunTool({"inspect", path});
        tooltest::ToolRun replayed = RunTool({"replay", path, "-o", dir.file("cut.prn")});
        tooltest::ToolRun sheets = RunTool({"sheets", "--job", path});
        if (!c.damage.empty()) {
            EXPECT_EQ(inspected.status, 1);
            EXPECT_NE(inspected.out.find("problem: " + c.damage + "\n"), std::string::npos)
                << inspected.out;
            EXPECT_EQ(inspected.err, "kvspool: " + path +
                                         ": most likely a capture file, damaged: " + c.damage +
                                         "\n");
            for (const tooltest::ToolRun &run : {replayed, sheets}) {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, "kvspool: " + path + ": a damaged capture file: " + c.damage +
                                       "; nothing was played\n");
            }
            EXPECT_FALSE(std::filesystem::exists(dir.file("cut.prn")));
            continue;
        }
        EXPECT_EQ(inspected.status, 0) << inspected.err;
        EXPECT_EQ(replayed.status, 0) << replayed.err;
        EXPECT_EQ(sheets.status, 0) << sheets.err;
        if (c.warning.empty()) {
            EXPECT_EQ(inspected.err + replayed.err, "");
            continue;
        }
        EXPECT_NE(inspected.out.find("warning: " + c.warning + "\n"), std::string::npos)
            << inspected.out;
        EXPECT_EQ(inspected.err, "kvspool: warning: " + path + ": " + c.warning + "\n");
        EXPECT_EQ(replayed.err, "kvspool: warning: " + path + ": " + c.warning + "\n");
        Json json = JsonParser(RunTool({"inspect", "--json", path}).out).whole();
        EXPECT_EQ(json["files"][0]["warnings"][0].text, c.warning);
        EXPECT_TRUE(json["problems"].items.empty());
        json =
            JsonParser(RunTool({"replay", path, "-o", dir.file("cut.prn"), "--json"}).out).whole();
        EXPECT_EQ(json["warnings"][0].text, path + ": " + c.warning);
        EXPECT_EQ(json["status"].text, "0");
    }
}

// Printer output read as a capture is refused, not explained as one; a file
// of another kind given to replay or sheets is named for what it is.
TEST(Capture, WhatIsNoCaptureIsRefusedAsOne) {
    kvtest::TempDir dir;
    const Captured job = Capture(dir, "job", "document\npage text=x\n");
    const std::string printer = "is printer output (it starts with the job-language header";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"inspect", "--as", "capture", job.printed}, printer},
        {{"replay", "--as", "capture", job.printed, "-o", dir.file("x.prn")}, printer},
        {{"replay", job.printed, "-o", dir.file("x.prn")}, printer},
        {{"sheets", "--job", job.printed}, printer},
        {{"inspect", "--as-job", job.printed},
         ": is most likely a printer output, not a capture file"},
        {{"inspect", "--as-job", job.job}, ": is none of the files kvspool knows, not a capture"},
        {{"replay", "--as", "capture", "-", "-o", dir.file("x.prn")},
         "standard input: a capture is read from its file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        tooltest::ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.prn")));
}

} // namespace
