// kvspool inspect on the files a real replay leaves: its page index, page
// files and settings file (kept with --keep-files), its printer output and
// its capture file; and on an index that is damaged.
#include "json_reader.h"
#include "temp_dir.h"
#include "tool_run.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <sys/wait.h>

using tooltest::ExamplePath;
using tooltest::InOrder;
using tooltest::Json;
using tooltest::JsonParser;
using tooltest::ReadFile;
using tooltest::RunTool;

namespace {

// The suite replays the reverse-order example job once, keeps the files it leaves and sorts them
// by kind; the tests then read those shared files. What a test writes goes into dir_ beside the
// kept directory, not into it, so the counts and look-ups hold in whatever order the tests run.
class Inspect : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so everything it leaves for the tests has to
    // be static. A failed ASSERT only returns from here, which is why the tests check for
    // themselves that the file they need was found.
    static void SetUpTestSuite() {
        dir_ = new kvtest::TempDir;
        kept_ = dir_->file("kept");
        tooltest::ToolRun run = RunTool({"replay", ExamplePath("jobs/reverse.job"), "-o",
                                         dir_->file("out.prn"), "--keep-files", kept_});
        // Checked before the directory is listed: directory_iterator throws on a directory that
        // does not exist.
        ASSERT_EQ(run.status, 0) << run.err;
        for (const auto &entry : std::filesystem::directory_iterator(kept_)) {
            // the job's files; the process's own temp directory, which the
            // job start makes in $TMPDIR, stands beside them
            if (!entry.is_regular_file())
                continue;
            // The tool under test does the sorting itself, so a file it takes for the wrong kind
            // lands under the wrong key and shows in the counts of the first test.
            tooltest::ToolRun inspected = RunTool({"inspect", entry.path().string()});
            std::string first = inspected.out.substr(0, inspected.out.find('\n'));
            // The first line reads "PATH: KIND, ...". The kind starts two characters behind the
            // first ": " and ends before the next comma: "a.tmp: page file, ..." gives "page
            // file". A line without that comma keeps its whole rest, as find then returns npos.
            // The path itself must not contain ": ".
            std::string kind = first.substr(first.find(": ") + 2);
            kind = kind.substr(0, kind.find(','));
            // A multimap, because one kind has several files: the three pages all stand under
            // "page file".
            files_->emplace(kind, entry.path().string());
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        // The map outlives the suite and is emptied rather than deleted. When the tests are
        // repeated in one process the set-up runs again, and entries left over would double the
        // counts and name files of the earlier run.
        files_->clear();
    }
    // A kept file of one kind; empty when there is none.
    static std::string kept(const std::string &kind) {
        // With several files of the kind, which one find returns is left open. A caller may rely
        // only on what all of them share, such as page text that begins with "page".
        auto found = files_->find(kind);
        return found == files_->end() ? std::string() : found->second;
    }
    static tooltest::ToolRun inspect(const std::string &file) { return RunTool({"inspect", file}); }
    // The kept page indexes: the first (it ends the job) and the second.
    static void indexes(std::string &first, std::string &second) {
        // The conditional picks the string to assign to: an index whose explanation mentions "end
        // of job" goes to first, any other to second. A string whose index is not found stays as
        // the caller passed it, so callers pass empty strings and test for empty.
        for (auto [at, end] = files_->equal_range("page index"); at != end; ++at)
            (inspect(at->second).out.find("end of job") != std::string::npos ? first : second) =
                at->second;
    }
    // Empty when no index ends the job; each caller asserts on that before it uses the path. Every
    // call inspects the kept indexes anew.
    static std::string firstIndex() {
        std::string first, second;
        indexes(first, second);
        return first;
    }

    // A pointer, so that the directory is made in the set-up and goes in the tear-down, not at
    // program start and exit.
    static kvtest::TempDir *dir_;
    static std::string kept_;
    static std::multimap<std::string, std::string> *files_;
};

kvtest::TempDir *Inspect::dir_ = nullptr;
std::string Inspect::kept_;
// Allocated during static initialisation, so the map exists before the set-up puts its first entry
// in.
std::multimap<std::string, std::string> *Inspect::files_ =
    new std::multimap<std::string, std::string>;

TEST_F(Inspect, AReplayLeavesEachKindAndEachIsRecognised) {
    EXPECT_EQ(files_->count("page file"), 3u);
    // Only a lower bound: how many settings files a replay writes is left open, while the pages
    // and indexes follow from the job.
    EXPECT_GE(files_->count("settings file"), 1u);
    // the first index of a reverse-order job, and its second index
    EXPECT_EQ(files_->count("page index"), 2u);
    EXPECT_EQ(files_->count("unknown file"), 0u);
}

TEST_F(Inspect, TheFirstIndexShowsItsEntriesAndGroups) {
    // The expected texts have to appear in this order, with other text allowed between them. Sheet
    // 2 is not listed, but the closing count of 3 sheets covers it.
    std::string first = firstIndex();
    ASSERT_NE(first, "");
    tooltest::ToolRun run = inspect(first);
    EXPECT_EQ(run.status, 0) << run.out;
    std::string why;
    // a settings entry, then the sheets last page first, then the end of the job
    EXPECT_TRUE(
        InOrder(run.out,
                {"settings", "settings file", "page", "data 26 bytes, then the 4 page flag bytes",
                 "end of group", "sheet 1: 1 page", "sheet 3: 1 page", "end of job",
                 "3 sheets, 0 control groups, 1 settings entry"},
                &why))
        << why << run.out;
}

TEST_F(Inspect, APageFileShowsItsHeaderDataAndFlags) {
    tooltest::ToolRun run = inspect(kept("page file"));
    EXPECT_EQ(run.status, 0) << run.out;
    std::string why;
    // The page data starts at 376, directly behind the fixed header, and the flags follow the
    // data. No offset is given for the flags here, as it depends on how long the page is.
    EXPECT_TRUE(InOrder(run.out,
                        {"signature", "\"KORVAPrintDriver\"", "overlay switch", "overlay block",
                         "settings file", "(present beside it)", "header flags", "376  page data",
                         "bytes, begins \"page", "page flags", "0x00000000, a page with content"},
                        &why))
        << why << run.out;
}

TEST_F(Inspect, ASettingsFileShowsEveryFieldByName) {
    tooltest::ToolRun run = inspect(kept("settings file"));
    EXPECT_EQ(run.status, 0) << run.out;
    std::string why;
    // The number before each field is its offset inside the 1312-byte block, not in the file:
    // layout-code stands at 682 here, behind a 16-byte signature, and at 682 in a capture's record
    // as well.
    EXPECT_TRUE(InOrder(run.out,
                        {"settings block  1312 bytes", "0  model                1",
                         "40  copies               1", "46  copy-mode            1 (system)",
                         "56  driver-ini           \"/", "659  reverse              on",
                         "682  layout-code", "1230  signature-size", "1240  booklet-bits"},
                        &why))
        << why << run.out;
}

// Pages are numbered as they are printed. The job is reversed, so page 1 carries the text "page
// three" and page 3 the text "page one". The 26 bytes of page 1 are the same size the index gives
// for its first page.
TEST_F(Inspect, ThePrinterOutputShowsHeaderPagesAndFooter) {
    tooltest::ToolRun run = inspect(dir_->file("out.prn"));
    EXPECT_EQ(run.status, 0) << run.out;
    std::string why;
    EXPECT_TRUE(
        InOrder(run.out,
                {"printer output", "job-language header", "@KJL STARTJOB MACHINE=", "USER=\"dave\"",
                 "@KJL EN LA=QSL/PAGE", "job packet, 68 bytes", "device value 0x", "session opened",
                 "page 1: job 104, flag word 0x0, 26 bytes \"page three", "page 3: job 104",
                 "\"page one", "session closed", "footer", "3 pages, 0 blank pages"},
                &why))
        << why << run.out;
}

TEST_F(Inspect, ACaptureFileShowsItsSettingsRecords) {
    std::string capture = dir_->file("capture.bin");
    tooltest::ToolRun replay = RunTool({"replay", ExamplePath("jobs/duplex-2up.job"), "-o",
                                        dir_->file("cap.prn"), "--capture", capture});
    ASSERT_EQ(replay.status, 0) << replay.err;
    tooltest::ToolRun run = inspect(capture);
    EXPECT_EQ(run.status, 0) << run.out;
    std::string why;
    // The settings record takes the bytes 0 to 1315, so the page data begins at 1316. The offset
    // before layout-code is counted within the settings block again.
    EXPECT_TRUE(InOrder(run.out,
                        {"capture file", "0  document settings record (type 17), tail 0",
                         "duplex               on", "layout-on            on",
                         "682  layout-code          1", "1316  page data, 12312 bytes",
                         "1 settings record"},
                        &why))
        << why << run.out;
}

TEST_F(Inspect, ADamagedIndexIsPointedAtByOffset) {
    std::string first = firstIndex();
    ASSERT_NE(first, "");
    // The search starts behind the 16-byte signature. An entry is a type byte, followed in
    // settings and page entries by a name and its NUL, so the first 0x01 found is the type byte of
    // the first page entry as long as no name holds such a byte.
    std::string bytes = ReadFile(first);
    // the first page entry, behind the settings entry
    size_t page = bytes.find('\x01', 16);
    ASSERT_NE(page, std::string::npos);
    // The tool counts offsets from the end of the signature. With a 12-character settings file
    // name the first entry takes 1 + 12 + 1 = 14 bytes: the page entry then stands at byte 30 of
    // the file and is reported at offset 14.
    std::string at = "problem at offset " + std::to_string(page - 16) + ": ";
    // Each case breaks one rule and leaves the rest well formed. The name with a path still has
    // its NUL, an end of group (0xFF) and an end of job (0xFE). The misplaced settings entry is a
    // copy of the real one, put behind a page entry with an empty name that opens a group; that
    // string is built with its length because it contains a NUL. The cut name keeps the type byte
    // and three characters.
    struct Damage {
        const char *what;
        std::string bytes;
        std::string says;
    } damages[] = {
        {"type byte", bytes.substr(0, page) + '\x02' + bytes.substr(page + 1),
         at + "the byte 0x02 starts no entry"},
        {"cut name", bytes.substr(0, page + 4), at + "the entry of type 0x01 is cut off"},
        {"name with a path", bytes.substr(0, page + 1) + "../x.tmp" + '\0' + '\xFF' + '\xFE',
         at + "the name \"../x.tmp\" is no bare spool file name"},
        {"settings inside a group",
         bytes.substr(0, page) + std::string("\x01\x00", 2) + bytes.substr(16, page - 16) +
             bytes.substr(page),
         "a settings entry inside a group"},
        {"after the end", bytes + '\xFF', "an entry after the end-of-job entry"},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        std::string path = dir_->file("damaged.tmp");
        tooltest::WriteFile(path, d.bytes);
        // The kind is forced, so the damage is reported against the index format whatever the tool
        // would have guessed from the bytes.
        tooltest::ToolRun run = RunTool({"inspect", "--as", "index", path});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find(d.says), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
    }
}

// An unknown file and a missing one both end with status 1; only the message on standard error
// tells them apart.
TEST_F(Inspect, AFileOfNoKnownKindIsNamedAsSuch) {
    std::string path = dir_->file("notes.txt");
    tooltest::WriteFile(path, "just some notes\n");
    tooltest::ToolRun run = inspect(path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("notes.txt: is none of the files kvspool knows"), std::string::npos)
        << run.err;
    tooltest::ToolRun missing = inspect(dir_->file("none"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none: does not exist"), std::string::npos) << missing.err;
}

// Damaged files, each as a command line, its exit code and what it says:
// what the file most likely was and what is wrong with it.
TEST_F(Inspect, ADamagedFileIsNamedForWhatItMostLikelyWas) {
    // Exactly 16 characters, and the string does not include the literal's NUL, so it can stand
    // alone as a file that ends right behind its signature.
    const std::string signature = "KORVAPrintDriver";
    std::string random;
    // Repeatable bytes from 1 to 251: the first is 13 % 251 + 1 = 14, the second 180 % 251 + 1 =
    // 181. There is no NUL among them and none of the index type bytes 0xFC, 0xFE and 0xFF. At 600
    // bytes the file is longer than a page header, so its length is not what is wrong with it.
    for (int i = 0; i < 600; ++i)
        random += static_cast<char>((i * 167 + 13) % 251 + 1);
    // The sizes decide the messages. The cut page has 16 + 104 = 120 of the 376 header bytes; the
    // cut settings file has 4 + 700 = 704 bytes behind its signature, which is 608 short of a
    // 1312-byte block.
    struct Case {
        const char *file;
        std::string bytes;
        // Empty where the tool has to guess the kind. The wording follows from it: a forced kind
        // is "read as", a guessed one is "most likely".
        std::vector<std::string> as;
        std::string says;
    } cases[] = {
        {"ten",
         signature.substr(0, 10),
         {"--as", "index"},
         "ten: read as a page index, damaged: the file (10 bytes) is shorter than the 16-byte "
         "spool file signature"},
        {"random",
         random,
         {"--as", "page"},
         "random: read as a page file, damaged: the file does not start with the spool file "
         "signature (and "},
        {"bare", signature, {}, "bare: most likely a page index, damaged: nothing follows"},
        {"cutpage",
         signature + std::string(104, '\0'),
         {},
         "cutpage: most likely a page file, damaged: a page file holds at least its 376-byte "
         "header"},
        {"cutsettings",
         signature + std::string("\x01\x00\x00\x00", 4) + std::string(700, '\0'),
         {},
         "cutsettings: most likely a settings file, damaged: the block is 608 bytes short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir_->file(c.file);
        tooltest::WriteFile(path, c.bytes);
        std::vector<std::string> args = {"inspect"};
        args.insert(args.end(), c.as.begin(), c.as.end());
        args.push_back(path);
        tooltest::ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The message for a bad type byte must not turn up: such a file gets one statement about
        // the whole, not a complaint about bytes read as index entries.
        EXPECT_EQ(run.out.find("starts no entry"), std::string::npos) << run.out;
    }
}

// An index cut inside its first entry is a damaged index, as one cut
// further in, not a settings file with fields made up of its bytes.
TEST_F(Inspect, AnIndexCutInsideItsFirstEntryIsADamagedIndex) {
    std::string first = firstIndex();
    ASSERT_NE(first, "");
    const std::string bytes = ReadFile(first);
    // 0xFC is the type byte of a settings entry. The cuts below rely on this entry being first,
    // since the expected message names that type.
    ASSERT_EQ(bytes[16], '\xFC');                  // the settings entry comes first
    const size_t whole = bytes.find('\0', 17) + 1; // behind its name's NUL
    // From the type byte alone up to the full name without its NUL. For a 12-character name whole
    // is 30, so the sizes run from 17 to 29. Size 16 would be a bare signature and size 30 a
    // complete entry, and neither is the damage meant here.
    for (size_t size = 17; size < whole; ++size) {
        SCOPED_TRACE(size);
        std::string path = dir_->file("cut-first.tmp");
        tooltest::WriteFile(path, bytes.substr(0, size));
        tooltest::ToolRun run = inspect(path);
        EXPECT_EQ(run.status, 1);
        // The whole of standard error is compared, so a second message would fail the test too.
        EXPECT_EQ(run.err, "kvspool: " + path +
                               ": most likely a page index, damaged: the entry of type 0xFC is "
                               "cut off: its name has no terminator within 260 bytes or before "
                               "the end\n");
        // "model" is the first field of a settings block; its absence shows that the bytes were
        // not explained as settings.
        EXPECT_EQ(run.out.find("model"), std::string::npos) << run.out;
    }
}

TEST_F(Inspect, AMissingFileDoesNotStopTheOthersAndAFullOutputFails) {
    std::string page = kept("page file");
    ASSERT_NE(page, "");
    // The missing file comes first, so the page file is explained only if the tool goes on after a
    // failure. The exit status still reports that failure.
    tooltest::ToolRun run = RunTool({"inspect", dir_->file("none"), page});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("none: does not exist"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("== " + page + "\n" + page + ": page file"), std::string::npos)
        << run.out;
    // standard output that cannot be written is a failure too
    int full = std::system(
        ("'" + std::string(KV_TOOL_PATH) + "' inspect '" + page + "' >/dev/full 2>/dev/null")
            .c_str());
    // std::system returns a wait status, not an exit code, and WEXITSTATUS means something only
    // after a normal exit. Every write to /dev/full fails for lack of space, which gives the tool
    // an output it cannot complete.
    ASSERT_TRUE(WIFEXITED(full));
    EXPECT_EQ(WEXITSTATUS(full), 1);
}

// The one file of inspect --json FILE, with the exit status.
struct Inspected {
    int status;
    Json file;
};

// Takes the arguments behind "inspect --json", which must name a single file. The status is handed
// back unchecked because a damaged file gives status 1 and a JSON document all the same. The count
// is an EXPECT, as ASSERT cannot be used in a function that returns a value.
Inspected InspectJson(const std::vector<std::string> &args) {
    std::vector<std::string> command = {"inspect", "--json"};
    command.insert(command.end(), args.begin(), args.end());
    tooltest::ToolRun run = RunTool(command);
    Json document = JsonParser(run.out).whole();
    EXPECT_EQ(document["files"].items.size(), 1u) << run.out;
    return {run.status, document["files"][0]};
}

// Each index entry with its own fields: the type byte, the entry, the file
// it names, the page, sheet and settings entry it carries; beside the lines
// of the text, which stay as they were.
TEST_F(Inspect, JsonGivesEachIndexEntryItsFields) {
    std::string first, second;
    indexes(first, second);
    ASSERT_NE(first, "");
    ASSERT_NE(second, "");
    Inspected run = InspectJson({first});
    EXPECT_EQ(run.status, 0);
    const Json &entries = run.file["entries"];
    struct Entry {
        const char *type, *entry, *page, *sheet, *settings;
        bool named;
    } expected[] = {
        // a missing number is "" (the member is left out)
        {"252", "settings", "", "", "1", true},       {"1", "page", "1", "1", "1", true},
        {"255", "end of group", "", "1", "1", false}, {"1", "page", "2", "2", "1", true},
        {"255", "end of group", "", "2", "1", false}, {"1", "page", "3", "3", "1", true},
        {"255", "end of group", "", "3", "1", false}, {"254", "end of job", "", "", "1", false},
    };
    // Fatal, because the loop below reads one entry for each expected row.
    ASSERT_EQ(entries.items.size(), std::size(expected)) << run.file["lines"].items.size();
    uint64_t offset = 0;
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const Json &e = entries[i];
        const Entry &x = expected[i];
        EXPECT_EQ(e["offset"].text, std::to_string(offset));
        EXPECT_EQ(e["type"].text, x.type);
        EXPECT_EQ(e["entry"].text, x.entry);
        EXPECT_EQ(e["page"].text, x.page);
        EXPECT_EQ(e["sheet"].text, x.sheet);
        EXPECT_EQ(e["settings"].text, x.settings);
        // a named entry names a file the replay kept beside the index
        EXPECT_EQ(e["name"].kind, x.named ? Json::String : Json::Null);
        if (x.named) {
            EXPECT_TRUE(std::filesystem::is_regular_file(kept_ + "/" + e["name"].text))
                << e["name"].text;
        }
        // A named entry takes its type byte, the name and a NUL; the others are a single byte.
        // With 12-character names the offsets run 0, 14, 28, 29, so the check at the top of the
        // loop fails at the first entry whose size or name is wrong.
        offset += x.named ? 2 + e["name"].text.size() : 1;
    }
    // rfind with position 0 tries only the start of the text, so this is a prefix test; the rest
    // of the note is left open.
    EXPECT_EQ(entries[1]["note"].text.rfind("data 26 bytes", 0), 0u) << entries[1]["note"].text;
    const Json &summary = run.file["summary"];
    EXPECT_EQ(summary["sheets"].text, "3");
    EXPECT_EQ(summary["settings_entries"].text, "1");
    EXPECT_EQ(summary["end_of_job"].text, "true");
    // the lines are the text explanation, line by line
    tooltest::ToolRun text = inspect(first);
    std::string joined;
    for (const Json &line : run.file["lines"].items)
        joined += line.text + "\n";
    EXPECT_EQ(joined, text.out);
    for (const char *kept : {"file", "kind", "bytes", "sound", "problems"})
        EXPECT_TRUE(run.file.has(kept)) << kept;

    // the second index lists the same pages the other way round, with no
    // settings entry in force
    Inspected secondRun = InspectJson({second});
    const Json &back = secondRun.file["entries"];
    // Three pages, each followed by its end of group, and neither a settings entry nor an end of
    // job. The pages therefore stand at 0, 2 and 4, where in the first index they stand at 1, 3
    // and 5.
    ASSERT_EQ(back.items.size(), 6u);
    EXPECT_EQ(back[0]["name"].text, entries[5]["name"].text);
    EXPECT_EQ(back[4]["name"].text, entries[1]["name"].text);
    EXPECT_EQ(back[0]["settings"].text, "0");
    EXPECT_EQ(secondRun.file["summary"]["end_of_job"].text, "false");
}

// A page file's header and a settings file's block, field by field by name.
TEST_F(Inspect, JsonGivesThePageHeaderAndTheSettingsFieldsByName) {
    Inspected page = InspectJson({kept("page file")});
    EXPECT_EQ(page.status, 0);
    const Json &fields = page.file["fields"];
    // The offset is null for the page flags, whose place depends on the length of the data.
    struct Field {
        const char *name, *offset, *value;
    } header[] = {
        {"signature", "0", "KORVAPrintDriver"}, {"reserved-16", "16", "0"},
        {"overlay switch", "20", "0"},          {"overlay block", "24", ""},
        {"header flags", "372", "0"},           {"page flags", nullptr, "0"},
    };
    for (const Field &f : header) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(fields.field(f.name).text, f.value);
        // field() looks a value up by name; the offset stands beside it in the list element, so
        // the list is walked for it. The null test has to come first, as a null pointer must not
        // be compared with a string.
        for (const Json &item : fields.items) {
            if (f.offset && item["name"].text == f.name) {
                EXPECT_EQ(item["offset"].text, f.offset);
            }
        }
    }
    std::string settingsName = fields.field("settings file").text;
    EXPECT_TRUE(std::filesystem::is_regular_file(kept_ + "/" + settingsName)) << settingsName;
    EXPECT_EQ(fields.field("settings values").items.size(), 6u);
    uint64_t data = std::stoull(fields.field("page data").text);
    // Header, data and flags account for the whole file: with 26 bytes of data it has 376 + 26 + 4
    // = 406.
    EXPECT_EQ(page.file["bytes"].text, std::to_string(376 + data + 4));

    // The settings file is reached through the name stored in the page header, so the link between
    // the two files is tested along with the fields.
    Inspected settings = InspectJson({kept_ + "/" + settingsName});
    EXPECT_EQ(settings.status, 0);
    EXPECT_EQ(settings.file["block_bytes"].text, "1312");
    const Json &block = settings.file["fields"];
    Field named[] = {
        {"model", "0", "1"},      {"copies", "40", "1"},    {"copy-mode", "46", "1 (system)"},
        {"reverse", "659", "on"}, {"duplex", "658", "off"},
    };
    for (const Field &f : named) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(block.field(f.name).text, f.value);
    }
    // "driver.ini" has 10 characters, so a match at size - 11 leaves exactly one character behind
    // it. The directory in front differs from run to run and is not compared.
    EXPECT_EQ(block.field("driver-ini").text.find("driver.ini"),
              block.field("driver-ini").text.size() - 11)
        << block.field("driver-ini").text;
}

// The printer output and the capture file item by item.
TEST_F(Inspect, JsonGivesTheItemsOfOutputAndCapture) {
    Inspected output = InspectJson({dir_->file("out.prn")});
    EXPECT_EQ(output.status, 0);
    std::vector<std::string> items;
    for (const Json &item : output.file["items"].items)
        items.push_back(item["item"].text);
    // The first session closes before any page; the pages belong to the second. This order fixes
    // the indexes used below: 2 is the first opened session and 5 the first page.
    EXPECT_EQ(items, (std::vector<std::string>{"header", "job packet", "session opened",
                                               "session closed", "session opened", "page", "page",
                                               "page", "session closed", "footer"}));
    const Json &firstPage = output.file["items"][5];
    EXPECT_EQ(firstPage["number"].text, "1");
    EXPECT_EQ(firstPage["job"].text, "104");
    EXPECT_EQ(firstPage["bytes"].text, "26");
    EXPECT_EQ(output.file["items"][2]["fields"].field("reverse").text, "on");
    EXPECT_EQ(output.file["summary"]["pages"].text, "3");

    std::string capture = dir_->file("json.cap");
    ASSERT_EQ(RunTool({"replay", ExamplePath("jobs/duplex-2up.job"), "--capture", capture}).status,
              0);
    Inspected captured = InspectJson({capture});
    EXPECT_EQ(captured.status, 0);
    const Json &record = captured.file["items"][0];
    EXPECT_EQ(record["item"].text, "settings record");
    EXPECT_EQ(record["type"].text, "17");
    EXPECT_EQ(record["fields"].field("duplex").text, "on");
    EXPECT_EQ(record["fields"].field("layout-code").text, "1 (2up)");
    EXPECT_EQ(captured.file["items"][1]["item"].text, "page data");
    EXPECT_EQ(captured.file["items"][1]["offset"].text, "1316");
    EXPECT_EQ(captured.file["summary"]["settings_records"].text, "1");
}

// Damaged files: the fields decoded up to the damage, and the problems.
TEST_F(Inspect, JsonOfADamagedFileHoldsWhatCouldBeRead) {
    std::string first = firstIndex();
    ASSERT_NE(first, "");
    std::string bytes = ReadFile(first);
    size_t page = bytes.find('\x01', 16);
    ASSERT_NE(page, std::string::npos);
    const std::string signature = "KORVAPrintDriver";
    // What stood before the damage must survive: both damaged indexes still give the settings
    // entry, their one whole entry. The nameless page has 16 + 296 = 312 bytes, then 40 characters
    // that fill the field without a NUL, then 40 zero bytes: 392 in all, more than header and
    // flags need, so only the field is wrong.
    struct Case {
        const char *file, *as;
        std::string bytes;
        const char *member;  // the structured member that holds what could be read
        // Zero stands for any number but none: the list then only has to hold something.
        size_t items;        // its elements
        std::string problem; // the first problem
    } cases[] = {
        {"typebyte.tmp", "index", bytes.substr(0, page) + '\x02' + bytes.substr(page + 1),
         "entries", 1, "the byte 0x02 starts no entry"},
        {"cutindex.tmp", "index", bytes.substr(0, page + 4), "entries", 1,
         "the entry of type 0x01 is cut off"},
        {"cutsettings.tmp", "settings",
         signature + std::string("\x01\x00\x00\x00", 4) + std::string(700, '\0'), "fields", 0,
         "the block is 608 bytes short of 1312 bytes"},
        {"nameless.tmp", "page",
         signature + std::string(296, '\0') + std::string(40, 'x') + std::string(40, '\0'),
         "fields", 0, "no terminator inside the 40-byte field"},
        // shorter than the header, its offset beyond the end: a message, not an exception
        {"shortform.tmp", "form", std::string("\x40\x00\x00\x00KVFORM01\x2a", 13), "fields", 4,
         "the output offset lies outside the file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir_->file(c.file);
        tooltest::WriteFile(path, c.bytes);
        Inspected run = InspectJson({"--as", c.as, path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.file["sound"].text, "false");
        ASSERT_EQ(run.file[c.member].kind, Json::Array);
        if (c.items)
            EXPECT_EQ(run.file[c.member].items.size(), c.items);
        else
            EXPECT_FALSE(run.file[c.member].items.empty());
        ASSERT_FALSE(run.file["problems"].items.empty());
        // A prefix test again. The JSON text begins with the cause itself, whereas the plain
        // output puts "problem at offset" and the number in front of it.
        EXPECT_EQ(run.file["problems"][0].text.rfind(c.problem, 0), 0u)
            << run.file["problems"][0].text;
    }
}

} // namespace

namespace {

// Small inconsistencies, each with the command line that showed it: the
// data a page file holds without its 4 flag bytes, the machine name written
// alike in the header and the packet, a settings change that changes no
// field, a copy count below 1, and "-" for standard input.
TEST(InspectAndReplay, SayTheSameThingTheSameWay) {
    kvtest::TempDir dir;
    const std::string kept = dir.file("kept");
    // Ten bytes of text, so every size reported for this page has to be 10, without the 4 flag
    // bytes. The copy count below 1 is kept as written, for the capture to show.
    tooltest::WriteFile(dir.file("letter.job"),
                        "printer name=P\njob user=u\ndocument copies=-5 copy-mode=printer\n"
                        "page text=\"0123456789\"\n");
    ASSERT_EQ(RunTool({"replay", dir.file("letter.job"), "-o", dir.file("letter.prn"),
                       "--keep-files", kept})
                  .status,
              0);
    ASSERT_EQ(
        RunTool({"replay", dir.file("letter.job"), "--capture", dir.file("letter.cap")}).status, 0);
    std::string pageFile;
    for (const auto &entry : std::filesystem::directory_iterator(kept)) {
        // The kind is looked for between ": " and the comma of the first line, so whatever else
        // lies in the directory does not match and is passed over.
        if (RunTool({"inspect", entry.path().string()}).out.find(": page file,") !=
            std::string::npos)
            pageFile = entry.path().string();
    }
    ASSERT_NE(pageFile, "");
    // two session frames of the example job control module with one block
    std::string block(1312, '\0');
    block[0] = 1;
    std::string frames;
    // Each frame is "KVJ", a kind letter, a length and the block. The length is little-endian:
    // 0x20 + 0x05 * 256 = 1312. It is built with its size of 4, as its zero bytes would otherwise
    // end the string. Both frames carry the same block, so the second changes no field.
    for (char kind : {'O', 'S'})
        frames += std::string("KVJ") + kind + std::string("\x20\x05\0\0", 4) + block;
    tooltest::WriteFile(dir.file("frames.prn"), frames);

    struct Case {
        std::vector<std::string> args;
        // The path of the file to feed in, not its contents; empty for the cases that read none.
        std::string input; // standard input
        int status;
        // For the page file the offsets have to agree with the size: 376 + 10 = 386 is where the
        // flags start.
        std::vector<std::string> says; // in order on stdout
    } cases[] = {
        {{"inspect", pageFile},
         "",
         0,
         {"376  page data          10 bytes, begins \"0123456789\"\n",
          "386  page flags         0x00000000"}},
        {{"inspect", dir.file("letter.prn")},
         "",
         0,
         {"@KJL STARTJOB MACHINE=\"\\\\", "machine \"\\\\"}},
        {{"inspect", dir.file("frames.prn")},
         "",
         0,
         {"settings changed within the session:\n", "none: every field as before\n"}},
        {{"inspect", dir.file("letter.cap")}, "", 0, {"copies ", "-5 (below 1: one copy)"}},
        {{"inspect", "-"},
         dir.file("letter.prn"),
         0,
         {"standard input: printer output, ", "job-language header"}},
        {{"replay", "-", "-o", dir.file("piped.prn")},
         dir.file("letter.job"),
         0,
         {"job            standard input\n", "pages spooled  1 of 1\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        tooltest::ToolRun run = RunTool(c.args, {}, dir.path(), 0, c.input);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        std::string why;
        EXPECT_TRUE(InOrder(run.out, c.says, &why)) << why << run.out << run.err;
    }
    // the index names the same data size as the page file
    std::string index;
    for (const auto &entry : std::filesystem::directory_iterator(kept)) {
        tooltest::ToolRun run = RunTool({"inspect", entry.path().string()});
        // Keeps the text of the explanation, not the path; if there are several indexes, the last
        // one listed is used.
        if (run.out.find(": page index,") != std::string::npos)
            index = run.out;
    }
    EXPECT_NE(index.find("data 10 bytes, then the 4 page flag bytes 0x00000000"), std::string::npos)
        << index;
    // binary printer output is not written to a terminal
    tooltest::ToolRun onTerminal =
        tooltest::RunToolOnTerminal({"replay", dir.file("letter.job"), "-o", "-"});
    EXPECT_EQ(onTerminal.status, 1) << onTerminal.err;
    EXPECT_NE(onTerminal.err.find("kvspool: -o -: standard output is a terminal, and the printer "
                                  "output is binary"),
              std::string::npos)
        << onTerminal.err;
    // The refusal has to come before anything is written: the job-language header that opens the
    // printer output must not have reached the terminal.
    EXPECT_EQ(onTerminal.out.find("@KJL"), std::string::npos);
    // standard input without -o has no name to give the output
    tooltest::ToolRun run = RunTool({"replay", "-"}, {}, dir.path(), 0, dir.file("letter.job"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kvspool: the job description comes from standard input: name the "
                           "output with -o"),
              std::string::npos)
        << run.err;
}

} // namespace
