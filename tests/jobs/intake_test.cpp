// The intake of spool records and the page boundaries, call by call through
// the exported operations: what each record consumes or refuses, what the
// settings intake leaves in the job, the page files and index entries, and
// the failure paths of the page calls.
#include "file_bytes.h"
#include "jobcon_frames.h"
#include "records/index_entry.h"
#include "records/page_header.h"
#include "reports.h"
#include "spool/spool_file.h"
#include "spool_bytes.h"
#include "whole_job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using jobtest::Lines;
using jobtest::Marker;
using jobtest::Record;
using jobtest::WholeJob;
using plat::fault::Kind;
using plat::fault::Side;
using S = DocSettings;
using Files = std::vector<std::string>;

using kvtest::ReadFile;

// Every test built on this fixture gets a job of its own, because GoogleTest makes a new fixture
// object for each test. The tests drive the job through its calls and then look straight into its
// JobContext, so they depend on the context's fields as much as on return values.
class Intake : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies may take a started job
    // for granted.
    void SetUp() override { ASSERT_TRUE(job.start()); }
    JobContext &context() { return job.context(); }
    // The indexes as text, page names hidden (they are temp names).
    std::string First() {
        return kvtest::DescribeIndex(context().indexFile, context().indexLength,
                                     kvtest::PageNames::Hidden);
    }
    // Meant for jobs that have a second index. A job in plain order has none, and such a test
    // checks index2File for null instead of calling this.
    std::string Second() {
        return kvtest::DescribeIndex(context().index2File, context().index2Length,
                                     kvtest::PageNames::Hidden);
    }

    WholeJob job;
};

// ---------------------------------------------------------------------------
// What a record consumes

struct LengthCase {
    // Becomes part of the test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char *name;
    uint16_t tail;
    uint32_t extra; // bytes written behind the record
    // The count the write must report, which can be less than what was passed.
    uint32_t consumed;
};

class RecordLength : public Intake, public ::testing::WithParamInterface<LengthCase> {};

// The expected count is 1316 plus the tail rounded up to a multiple of 4, with the rounding done
// on 16 bits. A tail of 5 rounds to 8 and gives 1324; 0xFFFD plus 3 overflows to 0 and leaves the
// bare 1316.
TEST_P(RecordLength, IsTheRecordWithItsTailPaddedOn16Bits) {
    const LengthCase &c = GetParam();
    Record record = job.record("S1");
    record.tail(c.tail);
    std::vector<uint8_t> bytes = record.bytes();
    // The buffer is brought to at least the fixed 1316 bytes before the extra ones are added, so
    // no case fails merely for being short. The filler 0x44 stands behind the record and must not
    // be counted as consumed.
    bytes.resize(std::max<size_t>(bytes.size(), 1316) + c.extra, 0x44);
    uint32_t written = 0;
    ASSERT_EQ(job.write(bytes, &written), 1);
    EXPECT_EQ(written, c.consumed);
}

INSTANTIATE_TEST_SUITE_P(Tails, RecordLength,
                         ::testing::Values(LengthCase{"NoTail", 0, 0, 1316},
                                           LengthCase{"Tail1", 1, 0, 1320},
                                           LengthCase{"Tail5", 5, 0, 1324},
                                           LengthCase{"Tail8", 8, 0, 1324},
                                           LengthCase{"MoreWritten", 8, 100, 1324},
                                           // 0xFFFD rounds to 0x10000, which is 0 on 16 bits
                                           LengthCase{"RoundsTo0", 0xFFFD, 0, 1316}),
                         [](const auto &info) { return std::string(info.param.name); });

// The builder's bit setter reaches every bit of a byte, word and dword field
// and keeps the bits already set.
TEST_F(Intake, RecordBitsReachTheWholeField) {
    Record record = job.record("S1");
    // Each field starts with its top bit set, so a setter that worked on a narrower type or
    // overwrote the field would lose it. The dword goes from 0x80000001 to 0x80010801: 0x00010000
    // comes from the literal and 0x800 from kOptionHeaderBit.
    record.dword(S::kOptionBits, 0x80000001u)
        .orBits(S::kOptionBits, S::kOptionHeaderBit)
        .orBits(S::kOptionBits, uint32_t{0x00010000})
        .word(S::kLayoutFlags, 0x8000)
        .orBits(S::kLayoutFlags, uint16_t{0x0100})
        .byte(S::kExtraFlags, 0x80)
        .orBits(S::kExtraFlags, S::kExtraBlankPageTest);
    // Reads the fields back through DocSettings, not through the builder, so both must agree on
    // offsets and widths.
    const S settings(record.block());
    EXPECT_EQ(settings.dword(S::kOptionBits), 0x80010801u);
    EXPECT_EQ(settings.word(S::kLayoutFlags), 0x8100u);
    EXPECT_EQ(settings.byte(S::kExtraFlags), 0x81u);
}

struct RefusedCase {
    const char *name;
    std::vector<uint8_t> bytes;
};

class Refused : public Intake, public ::testing::WithParamInterface<RefusedCase> {};

// A record that cannot be one is refused with nothing taken in and nothing
// reported; the consumed count never exceeds what was written.
TEST_P(Refused, OutsideAPage) {
    // Starts at a value no case expects, so the zero checked below proves that the refusing call
    // set the count itself.
    uint32_t written = 99;
    EXPECT_EQ(job.write(GetParam().bytes, &written), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(context().settingsFilePath[0], '\0');
    EXPECT_EQ(job.leftFiles(), Files{});
    EXPECT_EQ(job.reports(), Lines{});
}

// Builds a raw record of exactly the size asked for, which lets a case be one byte short or claim
// a tail that is not there. Byte 0 is the type, and bytes 2 and 3 are the tail length, low byte
// first: 0xFFF0 is stored as F0 FF.
std::vector<uint8_t> SettingsBytes(uint8_t type, uint32_t size, uint16_t tail = 0) {
    std::vector<uint8_t> bytes(size, 0);
    if (size > 0)
        bytes[0] = type;
    // Sizes up to 3 have no room for the whole tail length, so it is left out and only the type is
    // set.
    if (size > 3) {
        bytes[2] = static_cast<uint8_t>(tail);
        bytes[3] = static_cast<uint8_t>(tail >> 8);
    }
    return bytes;
}

// The short cases sit at the edges. 1315 is one byte below the fixed record. A tail of 5 is padded
// to 8 and needs 1324 bytes where 1320 are given. A tail of 0xFFF0 is already a multiple of 4,
// does not wrap, and would need 66836 bytes.
INSTANTIATE_TEST_SUITE_P(
    Records, Refused,
    ::testing::Values(RefusedCase{"ZeroLength", {}},
                      RefusedCase{"OtherType", SettingsBytes(5, 1316)},
                      RefusedCase{"PageDataOutsideAPage", {'d', 'a', 't', 'a'}},
                      RefusedCase{"MarkerOutsideAPage", Marker(4)},
                      RefusedCase{"DocumentSettingsCutShort", SettingsBytes(17, 1315)},
                      RefusedCase{"PageSettingsCutShort", SettingsBytes(18, 4)},
                      RefusedCase{"TypeOnly", SettingsBytes(17, 1)},
                      RefusedCase{"TailPastTheBuffer", SettingsBytes(17, 1316 + 4, 5)},
                      RefusedCase{"LongTailPastTheBuffer", SettingsBytes(18, 1316, 0xFFF0)}),
    [](const auto &info) { return std::string(info.param.name); });

// Calls the exported operation directly to pass null for one argument at a time. The record in the
// second and third calls is a valid one, so the refusal can only come from the null count pointer
// or the null handle.
TEST_F(Intake, NoBufferOrNoCountIsRefused) {
    uint32_t written = 0;
    EXPECT_EQ(DrvSplWritePrinter(job.handle(), nullptr, 4, &written), 0);
    const std::vector<uint8_t> bytes = job.record("S1").bytes();
    EXPECT_EQ(DrvSplWritePrinter(job.handle(), const_cast<uint8_t *>(bytes.data()),
                                 static_cast<uint32_t>(bytes.size()), nullptr),
              0);
    EXPECT_EQ(DrvSplWritePrinter(nullptr, const_cast<uint8_t *>(bytes.data()),
                                 static_cast<uint32_t>(bytes.size()), &written),
              0);
    EXPECT_EQ(context().settingsFilePath[0], '\0');
}

TEST_F(Intake, AfterAFailureEverythingIsTakenAndDropped) {
    job.abort();
    // An empty write and a record of type 5 are refused in a healthy job, as the Refused cases
    // show. Once the job has failed, both return 1 with their full length as consumed, just like a
    // valid record, and no settings file is made.
    for (const std::vector<uint8_t> &bytes :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{5, 1, 2}, job.record("S1").bytes()}) {
        uint32_t written = 99;
        EXPECT_EQ(job.write(bytes, &written), 1);
        EXPECT_EQ(written, bytes.size());
    }
    EXPECT_EQ(context().settingsFilePath[0], '\0');
    EXPECT_EQ(job.page("A"), 1);
    EXPECT_EQ(job.leftFiles(), Files{});
}

// ---------------------------------------------------------------------------
// Taking settings in

TEST_F(Intake, DocumentSettingsAreStoredAndNamedInThePageHeader) {
    Record record = job.record("S1");
    record.word(S::kOptionMode, 2)
        .word(S::kOptionValueA, 0x1234)
        .word(S::kOptionValueB, 0x5678)
        .byte(S::kOverlayBlock, 0x77)
        .systemCopies(3)
        .reverse()
        .overlay("ovl", true);
    ASSERT_EQ(job.settings(record), 1);

    // A document record fills both copies. They can differ later: a page record that comes before
    // the first page leaves documentSettings as they were.
    EXPECT_EQ(std::memcmp(context().settingsInForce, record.block(), kDocSettingsSize), 0);
    EXPECT_EQ(std::memcmp(context().documentSettings, record.block(), kDocSettingsSize), 0);
    EXPECT_EQ(context().copies, 3);
    EXPECT_TRUE(context().jobFlags.has(kReverseOrder | kPageOverlay | kFirstPageOnly));

    // the settings file: the signature and the block
    const std::string path = context().settingsFilePath;
    ASSERT_EQ(fs::path(path).parent_path(), fs::path(job.fixture().dir().path()));
    const std::string stored = ReadFile(path);
    // The signature is exactly 16 characters and is stored without a terminator, so it is compared
    // by length and the block follows at offset 16.
    ASSERT_EQ(stored.size(), 16u + kDocSettingsSize);
    EXPECT_EQ(stored.compare(0, 16, "KORVAPrintDriver"), 0);
    EXPECT_EQ(std::memcmp(stored.data() + 16, record.block(), kDocSettingsSize), 0);

    const auto &header = *reinterpret_cast<const PageHeader *>(context().pageHeaderTemplate);
    EXPECT_EQ(std::memcmp(header.signature, "KORVAPrintDriver", 16), 0);
    // The page header holds only the file name, while the context holds the full path.
    EXPECT_EQ(std::string(header.settingsFileName), fs::path(path).filename().string());
    // The mode and its two values appear twice in a row in the header, taken both times from the
    // same three fields of the record.
    const uint16_t values[6] = {2, 0x1234, 0x5678, 2, 0x1234, 0x5678};
    EXPECT_EQ(std::memcmp(header.settingsValues, values, sizeof values), 0);
    // The overlay block starts with the byte copied from the record, and the overlay's name lies 8
    // bytes into it as a terminated string.
    EXPECT_EQ(header.overlayBlock[0], 0x77);
    EXPECT_STREQ(reinterpret_cast<const char *>(header.overlayBlock + 8), "ovl");

    // a second document record sets every switch again, and its file
    // replaces the first one, which no page named
    ASSERT_EQ(job.settings(job.record("S2")), 1);
    EXPECT_FALSE(context().jobFlags.has(kReverseOrder | kPageOverlay | kFirstPageOnly));
    EXPECT_EQ(context().copies, 1);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(job.leftFiles().size(), 1u);
}

TEST_F(Intake, PageSettingsBeforeTheFirstPageAreDocumentSettings) {
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    const std::string first = context().settingsFilePath;
    // Type 18 is a page record. With no page in the job yet it acts like a document record: it
    // sets the switches and its file takes the place of the first one.
    Record page = job.record("S2", 18);
    page.reverse();
    ASSERT_EQ(job.settings(page), 1);
    EXPECT_TRUE(context().jobFlags.has(kReverseOrder));
    EXPECT_FALSE(fs::exists(first));
    // documentSettings keep the last document record
    EXPECT_EQ(std::memcmp(context().documentSettings + 1280, "S1", 3), 0);
    EXPECT_EQ(job.leftFiles().size(), 1u);
}

// Breaks each step of making the file in turn: the temp name, then the first write, which is the
// signature, then the second, which is the block. A missing name is refused without a report; a
// failed write reports 504.
TEST_F(Intake, ASettingsFileThatCannotBeMadeRefusesTheRecord) {
    struct Case {
        const char *name;
        Kind kind;
        uint32_t nth;
        Lines reports;
    };
    for (const Case &c :
         {Case{"NoName", Kind::TempName, 1, {}}, Case{"NoSignature", Kind::FileWrite, 1, {"504"}},
          Case{"NoBlock", Kind::FileWrite, 2, {"504"}}}) {
        SCOPED_TRACE(c.name);
        kvtest::ClearReports(context());
        plat::fault::arm({c.kind, Side::Spooler, c.nth, plat::kErrorDiskFull});
        EXPECT_EQ(job.settings(job.record("S1")), 0);
        plat::fault::arm(nullptr, 0);
        // Whichever step fails, the half-made file is gone and the path is empty again, so no
        // later page header can name a file that does not exist.
        EXPECT_EQ(context().settingsFilePath[0], '\0');
        EXPECT_EQ(job.leftFiles(), Files{});
        EXPECT_EQ(job.reports(), c.reports);
    }
    EXPECT_FALSE(context().jobFlags.has(kJobFailed)); // the job goes on
    // The same record is accepted once the writes work, which shows that the refusals left nothing
    // behind that blocks it.
    EXPECT_EQ(job.settings(job.record("S1")), 1);
}

// ---------------------------------------------------------------------------
// Page files and index entries

TEST(PageFile, IsTheHeaderAndTheDataUnchanged) {
    WholeJob kept;
    // Must come before the start and is why this test makes its own job: the fixture has already
    // started its job by the time a body runs. The kept page file can then be read after the
    // close.
    kept.keepFiles();
    ASSERT_TRUE(kept.start());
    ASSERT_EQ(kept.settings(kept.record("S1")), 1);
    ASSERT_EQ(kept.startPage(), 1);
    const std::string path = kept.context().pageFileName;
    EXPECT_TRUE(kept.context().jobFlags.has(kPageOpen));
    // The header is copied while the page is open, so that the file is compared with the template
    // as it stood for this page.
    uint8_t header[kPageHeaderSize];
    std::memcpy(header, kept.context().pageHeaderTemplate, sizeof header);
    // The explicit length of 13 keeps the zero byte in the middle from ending the string. The
    // first byte, 0x17, is 23, the same as in the direct-mode records further down, yet here it is
    // stored as ordinary page data.
    const std::string data("\x17page data\0\x01\xFF", 13);
    uint32_t written = 0;
    ASSERT_EQ(kept.write(data.data(), static_cast<uint32_t>(data.size()), &written), 1);
    EXPECT_EQ(written, data.size());
    ASSERT_EQ(kept.endPage(), 1);
    EXPECT_FALSE(kept.context().jobFlags.has(kPageOpen));
    kept.endDoc();
    kept.close();
    const std::string stored = ReadFile(path);
    ASSERT_EQ(stored.size(), kPageHeaderSize + data.size());
    EXPECT_EQ(std::memcmp(stored.data(), header, kPageHeaderSize), 0);
    EXPECT_EQ(stored.substr(kPageHeaderSize), data);
}

// The module reads a page in pieces of its copy buffer (64 KiB): pages below,
// at and across that size reach the printer whole, flag bytes cut off.
TEST(PageFile, ReachesThePrinterWholeThroughTheModule) {
    // 200003 bytes are three full pieces of 65536 and 3395 more, so the copy loop has to go round
    // several times and end on a short piece.
    const uint32_t kDataSizes[] = {0, 1, 65536, 200003};
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    std::vector<std::string> pages;
    for (uint32_t size : kDataSizes) {
        std::string data(size, '\0');
        // The pattern repeats every 251 bytes, which does not divide 65536, so a piece that is
        // lost, repeated or swapped shows up as a mismatch. The size is part of the formula, so
        // the three pages with data begin with different bytes: 1, 25 and 207.
        for (uint32_t i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 7 + size) % 251);
        // Stored before the flags are appended, because the printed payload must come without
        // those 4 bytes.
        pages.push_back(data);
        data.append(4, '\0'); // the page flags: a page with content
        ASSERT_EQ(job.startPage(), 1);
        uint32_t written = 0;
        ASSERT_EQ(job.write(data.data(), static_cast<uint32_t>(data.size()), &written), 1);
        ASSERT_EQ(job.endPage(), 1);
    }
    // The document end waits for the output thread, so the output read below holds all the pages.
    job.endDoc();
    job.close();
    const std::string output = job.output();
    std::vector<std::string> printed;
    for (const kvtest::JobconFrame &frame : kvtest::JobconFrames(output, output.size()))
        if (frame.kind == 'P')
            printed.push_back(frame.payload.substr(8)); // behind job id and flag word
    EXPECT_EQ(printed, pages);
}

// A page short of its data never prints as if whole: its file goes with a
// report, and once a page of the job is listed the job fails.
TEST_F(Intake, APageDataWriteThatFailsReturnsTheFailureAndLosesNoPageSilently) {
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.startPage(), 1);
    job.failWritesTo(context().pageFile);
    uint32_t written = 99;
    EXPECT_EQ(job.write("data", 4, &written), 0);
    EXPECT_EQ(written, 0u);
    job.failWritesTo(nullptr);
    EXPECT_EQ(job.reports(), Lines{"504"});
    EXPECT_EQ(job.endPage(), 0); // no page file: the first page was not listed
    // No page was listed yet when this one was lost, so the job can go on. After page A is listed,
    // the same failure marks the job failed.
    EXPECT_FALSE(context().jobFlags.has(kJobFailed));
    ASSERT_EQ(job.page("A"), 1);
    ASSERT_EQ(job.startPage(), 1);
    job.failWritesTo(context().pageFile);
    EXPECT_EQ(job.write("data", 4, &written), 0);
    job.failWritesTo(nullptr);
    EXPECT_TRUE(context().jobFlags.has(kJobFailed));
    // Succeeds although its page is lost, because a failed job takes and drops whatever still
    // comes.
    EXPECT_EQ(job.endPage(), 1);
    job.endDoc();
    job.close();
    EXPECT_EQ(job.reports(), (Lines{"504", "505"}));
    // This list has an entry for each time a code was reported, while reports() shows 504 just
    // once for the two failed writes.
    EXPECT_EQ(job.countedReports(), (Lines{"504", "504", "505"}));
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
}

TEST_F(Intake, PagesOfTwoUpSheetsAndTheirEntries) {
    Record record = job.record("S1");
    record.layout(1);
    ASSERT_EQ(job.settings(record), 1);
    std::vector<std::string> firsts;
    for (const char *label : {"A", "B", "C"}) {
        ASSERT_EQ(job.startPage(), 1);
        // Read after the page start, which is what sets the name when a sheet begins. The names
        // are copied into strings because the context's buffers change with the next page.
        firsts.push_back(context().sheetFirstPageName);
        const std::string page = context().pageFileName;
        const std::string data = std::string(label) + "#" + std::string(4, '\0');
        ASSERT_EQ(job.write(data.data(), static_cast<uint32_t>(data.size())), 1);
        ASSERT_EQ(job.endPage(), 1);
        EXPECT_EQ(context().lockHeld, 1u);
        if (std::string(label) != "B")
            EXPECT_EQ(firsts.back(), page) << label; // A and C start a sheet
        else
            EXPECT_EQ(firsts.back(), firsts.front());
    }
    EXPECT_EQ(context().sectionPages, 3u);
    EXPECT_EQ(context().jobPages, 3u);
    // The bar separates sheets: A and B share the first, and C stands alone on a second that is
    // not yet full. Pages in plain order go straight to the first index, so there is no second
    // one.
    EXPECT_EQ(First(), "P P | P");
    EXPECT_EQ(context().index2File, nullptr);
}

TEST_F(Intake, ASectionsFirstPageBringsItsSettingsEntryAndABlankHalfSheet) {
    Record record = job.record("S1");
    record.layout(1).reverse().dword(S::kOptionBits, S::kOptionBlankHalfSheet);
    ASSERT_EQ(job.settings(record), 1);
    ASSERT_EQ(job.page("A"), 1);
    ASSERT_EQ(job.page("B"), 1);
    // In reverse order the pages wait in the second index and the first gets only the settings
    // entry. The blank takes the first half of the first sheet, so A fills that sheet and B begins
    // the next.
    EXPECT_EQ(First(), "S");
    EXPECT_EQ(Second(), "_ P | P");
    EXPECT_EQ(context().sectionBlanks, 1u);
}

TEST_F(Intake, AnEndPageWithoutAPageFileFails) {
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    EXPECT_EQ(job.endPage(), 0);
    EXPECT_EQ(job.reports(), Lines{"505"});
    EXPECT_EQ(context().lockHeld, 0u);
}

TEST_F(Intake, PageStartFailures) {
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    // Without a temp name no file is ever opened, so the start fails with no handle and no report.
    // The next case gets as far as writing the header and reports 504.
    plat::fault::arm({Kind::TempName, Side::Spooler, 1, 0});
    EXPECT_EQ(job.startPage(), 0);
    EXPECT_EQ(context().pageFile, nullptr);
    EXPECT_EQ(job.reports(), Lines{});

    plat::fault::arm({Kind::FileWrite, Side::Spooler, 1, plat::kErrorDiskFull});
    EXPECT_EQ(job.startPage(), 0); // the header
    EXPECT_EQ(job.reports(), Lines{"504"});
    plat::fault::arm(nullptr, 0);
    job.abort();
    job.close();
    EXPECT_EQ(job.leftFiles(), Files{});
}

// The first page end prepares and starts the output thread; when that fails
// it reports 505, takes no lock, and the next page end tries again.
TEST_F(Intake, AnOutputThreadThatCannotBePreparedOrStarted) {
    // Both cases run on the same job, so the second also shows that a page end tries again after
    // the first failure.
    struct Case {
        const char *name;
        Kind kind;
    };
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    for (const Case &c :
         {Case{"IndexNotValid", Kind::MapView}, Case{"ThreadNotStarted", Kind::ThreadCreate}}) {
        SCOPED_TRACE(c.name);
        kvtest::ClearReports(context());
        plat::fault::arm({c.kind, Side::Spooler, 1, plat::kErrorNotEnoughMemory});
        EXPECT_EQ(job.page("A"), 0);
        plat::fault::arm(nullptr, 0);
        EXPECT_EQ(context().outputThread, nullptr);
        EXPECT_EQ(context().lockHeld, 0u);
        EXPECT_EQ(job.reports(), Lines{"505"});
    }
    EXPECT_EQ(job.page("B"), 1);
    EXPECT_NE(context().outputThread, nullptr);
    job.endDoc();
    job.close();
    // Page A appears twice because a page end that cannot start the thread still lists its page.
    // The two failed ends return 0, and the thread that B's page end starts prints both pages
    // before B.
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "P:A", "P:B", "E"}));
    EXPECT_EQ(job.leftFiles(), Files{});
}

// Thread body that returns only once it could take the lock. It has to run on another thread,
// since a critical section lets the thread that owns it enter again and would prove nothing there.
uint32_t KV_STDCALL EnterAndLeave(void *lock) {
    plat::enterCriticalSection(static_cast<plat::CriticalSection *>(lock));
    plat::leaveCriticalSection(static_cast<plat::CriticalSection *>(lock));
    return 0;
}

// The job lock is held from a page end to the next hook call, once however
// often the page end comes (a direct-mode page end always succeeds).
TEST_F(Intake, TheJobLockIsHandedFromOnePageCallToTheNext) {
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.startPage(), 1);
    ASSERT_EQ(job.write(Marker(0)), 1);
    ASSERT_EQ(job.endPage(), 1);
    EXPECT_EQ(context().lockHeld, 1u);
    // A second page end with no page start between them. Were the lock entered twice here, the
    // single release at the next page start would leave it owned, and the other thread could not
    // get in.
    ASSERT_EQ(job.endPage(), 1);
    EXPECT_EQ(context().lockHeld, 1u);
    ASSERT_EQ(job.startPage(), 1);
    EXPECT_EQ(context().lockHeld, 0u);
    uint32_t id = 0;
    plat::Handle other = plat::createThread(EnterAndLeave, context().jobLock, &id);
    ASSERT_NE(other, nullptr);
    // The wait is limited to 5 seconds, so a lock that is still owned shows up as a failed check
    // and not as a test that hangs.
    EXPECT_EQ(plat::waitForSingleObject(other, 5000), plat::kWaitObject0);
    plat::closeHandle(other);
    job.abort();
}

// ---------------------------------------------------------------------------
// Direct mode records

TEST_F(Intake, DirectRecordsTooShortForTheirCount) {
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.startPage(), 1);
    ASSERT_EQ(job.write(Marker(0)), 1);
    ASSERT_TRUE(context().jobFlags.has(kDirectMode));
    EXPECT_EQ(context().directBytesLeft, 0);
    uint32_t written = 0;
    // no count in it: dropped like other data
    const uint8_t shortRecord[4] = {23, 0, 0, 0};
    EXPECT_EQ(job.write(shortRecord, sizeof shortRecord, &written), 1);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(context().directBytesLeft, 0);
    // a count but not the whole marker: the count is taken, no more than
    // the bytes given are consumed
    const uint8_t eight[8] = {23, 0, 0, 0, 3, 0, 0, 0};
    // The count is the dword at offset 4, low byte first, here 3. The record above ends before
    // that offset and so leaves the count at 0.
    EXPECT_EQ(job.write(eight, sizeof eight, &written), 1);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(context().directBytesLeft, 3);
    // Uses up the count exactly, from 3 to 0.
    EXPECT_EQ(job.write("xyz", 3, &written), 1);
    // a zero-length write changes nothing
    EXPECT_EQ(job.write("", 0, &written), 1);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(context().directBytesLeft, 0);
    ASSERT_EQ(job.endPage(), 1);
    job.endDoc();
    job.close();
    // Only the three counted bytes reach the printer: neither the short records nor any frame or
    // footer of the module is in the output.
    EXPECT_EQ(job.output(), "xyz");
    EXPECT_EQ(job.leftFiles(), Files{});
}

TEST_F(Intake, DirectModeTakesEveryBytePassedToTheStream) {
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.startPage(), 1);
    // A write smaller than the free part of the stream buffer would only be copied there and
    // succeed. This one has to reach the printer within the call, so the printer's failure comes
    // back as the result of the write itself.
    const std::string big(5000, 'd'); // more than the stream holds: it writes through
    ASSERT_EQ(job.write(Marker(static_cast<uint32_t>(big.size()))), 1);
    job.printer().failAllWrites(true);
    EXPECT_EQ(job.write(big.data(), static_cast<uint32_t>(big.size())), 0);
    EXPECT_EQ(job.reports(), Lines{"505"});
    // The printer works again from here on so that the calls that end the job can run. What the
    // page end returns is not checked; the test only requires that no file stays behind.
    job.printer().failAllWrites(false);
    job.endPage();
    job.endDoc();
    job.close();
    EXPECT_EQ(job.leftFiles(), Files{});
}

} // namespace
