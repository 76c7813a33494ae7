// Appends to the page indexes: targets, counters, failures and their 504.
#include "index_fixture.h"

#include "fault.h"
#include "file_bytes.h"
#include "ops_override.h"
#include "records/index_entry.h"
#include "records/page_header.h"

#include <filesystem>
#include <fstream>
#include <iterator>

using kvtest::IndexTest;
namespace fault = plat::fault;

namespace {

// Builds the text from both ends of the list, so zero bytes stay in it; a string made from a plain
// literal would stop at the first zero.
std::string Bytes(std::initializer_list<uint8_t> b) {
    return std::string(b.begin(), b.end());
}

// With kTargetByOrder either flag sends the append to the second index, and both together do not
// cancel out. A target that names its index wins over the flags: kReverseOrder with kTargetFirst
// still lands in the first.
TEST_F(IndexTest, TargetsSelectTheIndex) {
    struct Case {
        uint32_t flags;
        uint32_t target;
        bool first;
    };
    const Case cases[] = {
        {0, kTargetByOrder, true},         {kReverseOrder, kTargetByOrder, false},
        {kBooklet, kTargetByOrder, false}, {kReverseOrder | kBooklet, kTargetByOrder, false},
        {0, kTargetFirst, true},           {kReverseOrder, kTargetFirst, true},
        {0, kTargetSecond, false},         {kBooklet, kTargetSecond, false},
    };
    openFirst();
    openSecond();
    std::string first, second;
    uint8_t mark = 'a';
    for (const Case &c : cases) {
        // Drops the bits of the case before, so that c.flags alone decide.
        job->jobFlags.clear(~0u);
        job->jobFlags.set(c.flags);
        // Each case has its own letter, 'a' to 'h', so the final contents show where an append
        // went and in what order: a, e, f in the first index and b, c, d, g, h in the second.
        const std::string bytes = {static_cast<char>(mark++), '\0'};
        EXPECT_EQ(AppendIndex(*job, bytes.data(), 2, c.target), 1);
        (c.first ? first : second) += bytes;
        // Both counters are compared after each append, so one that moves the wrong counter fails
        // at its own case.
        EXPECT_EQ(job->indexLength.load(), first.size());
        EXPECT_EQ(job->index2Length.load(), second.size());
    }
    EXPECT_EQ(entries(job->indexFile), first);
    EXPECT_EQ(entries(job->index2File), second);
    EXPECT_TRUE(reports().empty());
}

// An open index does not stand in for the selected one: the second case has only the second index
// open and asks for the first. In the last case both are open, and the target 3 alone makes the
// append fail.
TEST_F(IndexTest, IndexNotOpenFailsWith504) {
    struct Case {
        bool openFirst, openSecond;
        uint32_t flags, target;
    };
    const Case cases[] = {
        {false, false, 0, kTargetByOrder},
        {false, true, 0, kTargetFirst},
        {true, false, kReverseOrder, kTargetByOrder},
        {true, false, 0, kTargetSecond},
        {true, true, 0, 3}, // no such target
    };
    for (const Case &c : cases) {
        // A fresh job for each case: the list with exactly one 504 would not hold with reports
        // left from the case before.
        SetUp();
        if (c.openFirst)
            openFirst();
        if (c.openSecond)
            openSecond();
        job->jobFlags.set(c.flags);
        EXPECT_EQ(AppendIndex(*job, "\xFF", 1, c.target), 0) << c.target;
        EXPECT_EQ(reports(), std::vector<std::string>{"504"}) << c.target;
        EXPECT_EQ(job->indexLength.load() + job->index2Length.load(), 0u);
        TearDown();
    }
    // googletest runs TearDown once more after the body, so the fixture has to be set up again.
    SetUp();
}

TEST_F(IndexTest, FailedWriteLeavesCounterAndEndAsTheyWere) {
    openFirst();
    // The literal is split because a hex escape takes all hex digits that follow: joined, it would
    // begin with the single byte 0x1A. The length 3 covers 0x01, 'A' and the written zero, not the
    // literal's own terminator.
    ASSERT_EQ(AppendIndex(*job,
                          "\x01"
                          "A\0",
                          3, kTargetFirst),
              1);
    {
        // Fails the first write made while seam lives. The block ends before the next append,
        // which has to succeed.
        fault::Scope seam({fault::Kind::FileWrite, fault::Side::Any, 1, plat::kErrorDiskFull});
        EXPECT_EQ(AppendIndex(*job, "\xFF", 1, kTargetFirst), 0);
    }
    EXPECT_EQ(reports(), std::vector<std::string>{"504"});
    EXPECT_EQ(job->indexLength.load(), 3u);
    ASSERT_EQ(AppendIndex(*job, "\xFE", 1, kTargetFirst), 1);
    EXPECT_EQ(entries(job->indexFile), Bytes({0x01, 'A', 0, 0xFE}));
}

// A write that stops part way leaves bytes in the file that no counter
// covers; the next append goes over them, so the index stays whole.
int ShortWrite(plat::Handle file, const void *bytes, uint32_t n, uint32_t *written) {
    // Uses the backend's own writeFile, as this function has taken its place in the table. Of a
    // group of six bytes three reach the file, and the 0 returned reports the write as failed.
    plat::backendOps().writeFile(file, bytes, n / 2, written);
    return 0;
}

TEST_F(IndexTest, ShortWriteIsNotCountedAndIsOverwritten) {
    openFirst();
    job->copies = 256; // count 255: 0xFF 00 00 00
    ASSERT_EQ(AppendIndex(*job,
                          "\x01"
                          "A\0",
                          3, kTargetFirst),
              1);
    {
        kvtest::OpsOverride shortWrites;
        shortWrites.table().writeFile = ShortWrite;
        shortWrites.install();
        EXPECT_EQ(AppendJobCopies(*job, kTargetFirst), 0);
    }
    EXPECT_EQ(job->indexLength.load(), 3u);
    ASSERT_EQ(AppendIndex(*job, "\xFE", 1, kTargetFirst), 1);
    // Only the four counted bytes are compared. The cut group went to offsets 3 to 5 and 0xFE
    // replaced its first byte, so two of its bytes can still follow.
    const std::string all = entries(job->indexFile);
    EXPECT_EQ(all.substr(0, job->indexLength.load()), Bytes({0x01, 'A', 0, 0xFE}));
}

TEST_F(IndexTest, BlankPages) {
    openFirst();
    // Starts at 1, so the 4 expected after three pages shows that they are added to the count and
    // not stored over it.
    job->sectionBlanks = 1;
    {
        // A scope without a rule fails nothing and only counts calls: zero pages must not touch
        // the file.
        fault::Scope seam;
        EXPECT_EQ(AppendBlankPages(*job, 0, kTargetFirst), 1);
        EXPECT_EQ(fault::calls(fault::Kind::FileWrite), 0u);
    }
    EXPECT_EQ(AppendBlankPages(*job, 3, kTargetFirst), 1);
    EXPECT_EQ(entries(job->indexFile), Bytes({1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(job->sectionBlanks, 4u);

    // the second byte of the second entry fails: one more blank counted
    fault::Scope seam({fault::Kind::FileWrite, fault::Side::Any, 4, plat::kErrorDiskFull});
    EXPECT_EQ(AppendBlankPages(*job, 3, kTargetFirst), 0);
    EXPECT_EQ(job->sectionBlanks, 5u);
    // The six bytes from before, two of the first new entry and the type byte of the second, whose
    // other byte failed: 6 + 2 + 1 = 9. The counter moves per byte written, sectionBlanks per
    // finished page.
    EXPECT_EQ(job->indexLength.load(), 9u);
    // The append stops at the failure; the third page is not tried.
    EXPECT_EQ(fault::calls(fault::Kind::FileWrite), 4u);
    EXPECT_EQ(reports(), std::vector<std::string>{"504"});
}

// The group is 5, the repeats beyond the first copy as four bytes with the lowest first, then
// 0xFF. For 0x00FF0000 copies the count is 0x00FEFFFF, stored as FF FF FE 00. Zero and negative
// copies give count 0, like one copy.
TEST_F(IndexTest, JobCopiesIsOneAppendOfSixBytes) {
    struct Case {
        int32_t copies;
        std::string group;
    };
    const Case cases[] = {
        {3, Bytes({5, 2, 0, 0, 0, 0xFF})},
        {256, Bytes({5, 0xFF, 0, 0, 0, 0xFF})},
        {0x00FF0000, Bytes({5, 0xFF, 0xFF, 0xFE, 0, 0xFF})},
        {1, Bytes({5, 0, 0, 0, 0, 0xFF})},
        {0, Bytes({5, 0, 0, 0, 0, 0xFF})}, // never four billion repeats
        {-7, Bytes({5, 0, 0, 0, 0, 0xFF})},
    };
    openFirst();
    std::string expected;
    for (const Case &c : cases) {
        job->outputSwitches.copies = c.copies;
        // A new scope for each case starts the count again, so 1 means one write for the whole
        // group.
        fault::Scope seam;
        EXPECT_EQ(AppendJobCopies(*job, kTargetFirst), 1);
        EXPECT_EQ(fault::calls(fault::Kind::FileWrite), 1u) << c.copies;
        expected += c.group;
    }
    EXPECT_EQ(entries(job->indexFile), expected);
    EXPECT_EQ(job->indexLength.load(), expected.size());

    job->copies = 2;
    fault::Scope seam({fault::Kind::FileWrite, fault::Side::Any, 1, plat::kErrorDiskFull});
    EXPECT_EQ(AppendJobCopies(*job, kTargetFirst), 0);
    EXPECT_EQ(job->indexLength.load(), expected.size());
}

using kvtest::ReadFile;

std::vector<std::string> SpoolFilesIn(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".tmp")
            names.push_back(entry.path().filename().string());
    return names;
}

TEST_F(IndexTest, SettingsEntryNamesAFileHoldingTheSettings) {
    openFirst();
    // Marks every seventh byte with its own offset, cut to eight bits, so that a shifted or
    // shortened copy of the settings does not compare equal.
    for (uint32_t i = 0; i < kDocSettingsSize; i += 7)
        job->settingsInForce[i] = static_cast<uint8_t>(i);
    job->jobFlags.set(kReverseOrder); // the entry always goes to the first index
    ASSERT_EQ(AppendSettingsEntry(*job), 1);

    const std::string index = entries(job->indexFile);
    ASSERT_GE(index.size(), 3u);
    EXPECT_EQ(static_cast<uint8_t>(index[0]), kEntrySettings);
    EXPECT_EQ(index.back(), '\0');
    // Takes off the type byte in front and the zero at the end.
    const std::string name = index.substr(1, index.size() - 2);
    EXPECT_EQ(name.substr(0, 3), "DSP");
    EXPECT_EQ(job->indexLength.load(), index.size());

    const std::string file = ReadFile(dir.file(name));
    ASSERT_EQ(file.size(), kSpoolSignatureSize + kDocSettingsSize);
    EXPECT_EQ(file.substr(0, 16), "KORVAPrintDriver");
    EXPECT_EQ(std::memcmp(file.data() + 16, job->settingsInForce, kDocSettingsSize), 0);
    EXPECT_TRUE(reports().empty());
}

// The three write rules follow the order of the work: the first write is the signature, the second
// the settings, the third the index entry. Moving one of these writes changes which step a rule
// hits and how many reports it gives.
TEST_F(IndexTest, SettingsEntryFailures) {
    struct Case {
        const char *name;
        bool indexOpen;
        fault::Rule rule;
        uint32_t reports;
    };
    const Case cases[] = {
        {"no temp name",
         true,
         {fault::Kind::TempName, fault::Side::Any, 1, plat::kErrorDiskFull},
         1},
        // the creation reports 504 itself, and the entry's failure once more
        {"file not created",
         true,
         {fault::Kind::FileCreate, fault::Side::Any, 1, plat::kErrorAccessDenied},
         2},
        {"signature not written",
         true,
         {fault::Kind::FileWrite, fault::Side::Any, 1, plat::kErrorDiskFull},
         2},
        {"settings not written",
         true,
         {fault::Kind::FileWrite, fault::Side::Any, 2, plat::kErrorDiskFull},
         1},
        {"entry not appended",
         true,
         {fault::Kind::FileWrite, fault::Side::Any, 3, plat::kErrorDiskFull},
         1},
        // a rule of kind Count matches no call
        {"index not open", false, {fault::Kind::Count, fault::Side::Any, 0, 0}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.indexOpen)
            openFirst();
        // Taken after the index is opened, so that files made for the index itself are not taken
        // for leftovers.
        const auto before = SpoolFilesIn(dir.path());
        {
            fault::Scope seam(c.rule);
            EXPECT_EQ(AppendSettingsEntry(*job), 0);
        }
        // the job starts the message program for the first report
        EXPECT_EQ(reports(), std::vector<std::string>(1, "504"));
        EXPECT_EQ(kvtest::CountedReports(*job), std::vector<std::string>(c.reports, "504"));
        EXPECT_EQ(job->indexLength.load(), 0u);
        // no settings file is left behind that no entry names
        EXPECT_EQ(SpoolFilesIn(dir.path()), before);
        TearDown();
    }
    SetUp();
}

} // namespace
