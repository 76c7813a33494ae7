/*
 * Drives WriteJobBanner, BuildJobPacket and FinishFormReplay with a prepared job and checks what
 * they leave behind: bytes on the output stream, fields of the banner record, reports, open
 * modules and logged calls. A header call fills job->bannerParameters and a later footer call
 * depends on that record, so the order of the two calls matters. Several tests poke single bytes
 * or words into the job's settings blocks to choose a path through the code. The form replay tests
 * extend the same fixture but read their results from a call log instead of the stream.
 */
#include "banner/job_banner.h"

#include "banner_fixture.h"
#include "fault.h"
#include "stream/format_stream.h"

namespace {

using Banner = BannerJob;

// Builds the 68 expected bytes: 0x40, a zero, the value with its low byte first, then the name
// padded with blanks to 64. A value of 0x0102 gives 40 00 02 01. The name must not be longer than
// 64 characters, or the unsigned subtraction wraps.
std::string Packet(const std::string &name, uint16_t value) {
    std::string p = {'\x40', '\0', static_cast<char>(value), static_cast<char>(value >> 8)};
    return p + name + std::string(64 - name.size(), ' ');
}

// The literal is split after \x1d because the digit behind it would otherwise be read as part of
// the hex escape. The explicit length 2 keeps the zero byte, at which a plain C string would end.
const std::string kFooter = std::string("\x1d"
                                        "2kvs{I") +
                            std::string("\x41\x00", 2) + "\x1b\x01@KJL \n@KJL EJ \n\x1b\x01@KJL \n";

TEST_F(Banner, HeaderOfTheWorkedExample) {
    ASSERT_EQ(WriteJobBanner(*job, BannerPart::Header), 1);
    // The 68 in the sequence is the length of the packet behind it, 4 + 64 bytes, just as the
    // footer's 2 announces two bytes.
    std::string expected = "\x1b\x01@KJL \n"
                           "@KJL STARTJOB MACHINE=\"\\\\PC1\" USER=\"user1\"\n"
                           "@KJL EN LA=QSL/PAGE\n"
                           "\x1d"
                           "68kvs{I" +
                           Packet("\\\\PC1", 0x0102);
    EXPECT_EQ(written(), expected);
    EXPECT_EQ(job->bannerParameters.deviceValue, 0x0102u);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(kvtest::ModuleCount::open(), 0);
}

TEST_F(Banner, HeaderFillsTheRecord) {
    BannerParameters &b = job->bannerParameters;
    // Nonzero beforehand, so the zeros expected below show that the header call overwrites both
    // fields.
    b.reserved20 = 5;
    b.reserved24 = 6;
    ASSERT_EQ(WriteJobBanner(*job, BannerPart::Header), 1);
    EXPECT_EQ(b.stream, job->outputStream);
    EXPECT_EQ(b.documentSettings, job->threadDocumentSettings);
    EXPECT_EQ(b.formatOperation, reinterpret_cast<void *>(&FormatStream));
    EXPECT_EQ(b.writeStringOperation, reinterpret_cast<void *>(&WriteStreamString));
    EXPECT_EQ(b.writeOperation, reinterpret_cast<void *>(&WriteStream));
    EXPECT_EQ(b.modelResource, nullptr); // only while the banner is written
    EXPECT_EQ(b.reserved20, 0u);
    EXPECT_EQ(b.reserved24, 0);
    EXPECT_EQ(b.jobId, 7u);
}

TEST_F(Banner, FooterBytesExactly) {
    ASSERT_EQ(WriteJobBanner(*job, BannerPart::Header), 1);
    std::string header = written();
    ASSERT_EQ(WriteJobBanner(*job, BannerPart::Footer), 1);
    // The stream keeps the header's bytes, so they are cut off before the comparison.
    EXPECT_EQ(written().substr(header.size()), kFooter);
    EXPECT_EQ(job->bannerParameters.modelResource, nullptr);
}

// A record that no header call has filled is no error for the footer: it returns 1 and leaves the
// stream empty.
TEST_F(Banner, FooterWithoutAFilledRecordWritesNothing) {
    ASSERT_EQ(WriteJobBanner(*job, BannerPart::Footer), 1);
    EXPECT_EQ(written(), "");
}

TEST_F(Banner, NoDeviceQueryWhenTheSettingsSaySo) {
    // A stale value that must not survive: without a query the header stores 0 and sends 0 in the
    // packet.
    job->bannerParameters.deviceValue = 0x7777;
    job->settingsInForce[701] = 0x04;
    ASSERT_EQ(WriteJobBanner(*job, BannerPart::Header), 1);
    EXPECT_EQ(job->bannerParameters.deviceValue, 0u);
    EXPECT_TRUE(kvtest::readLines(bidiLog).empty());
    EXPECT_NE(written().find(Packet("\\\\PC1", 0)), std::string::npos);
}

// The header call writes no bytes here but still fills the record, which is why the footer that
// follows finds a stream and is written in full.
TEST_F(Banner, FormReplayJobSkipsItsHeaderButNotItsFooter) {
    putWord(job->documentSettings, 702, 2);
    ASSERT_EQ(WriteJobBanner(*job, BannerPart::Header), 1);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(job->bannerParameters.stream, job->outputStream);
    ASSERT_EQ(WriteJobBanner(*job, BannerPart::Footer), 1);
    EXPECT_EQ(written(), kFooter);
}

TEST_F(Banner, MissingResourcesWriteNothingAndReport505) {
    job->documentSettings[0] = 77; // no such model
    EXPECT_EQ(WriteJobBanner(*job, BannerPart::Header), 0);
    // The same unfilled record gives 1 when the resources are there, so the failed lookup decides
    // the result before the empty record does.
    EXPECT_EQ(WriteJobBanner(*job, BannerPart::Footer), 0);
    dir.setValue("SplResourceModule", "absent");
    EXPECT_EQ(WriteJobBanner(*job, BannerPart::Header), 0);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(reports(), std::vector<std::string>{"505"}); // a job's cause starts once
    // Three failing calls give three counted reports, while the message program is started for the
    // first one alone.
    EXPECT_EQ(kvtest::CountedReports(*job), (std::vector<std::string>{"505", "505", "505"}));
    EXPECT_EQ(job->bannerParameters.stream, nullptr);
    EXPECT_EQ(kvtest::ModuleCount::open(), 0);
}

TEST_F(Banner, ClosedStreamIgnoresTheRest) {
    ASSERT_EQ(WriteJobBanner(*job, BannerPart::Header), 1);
    job->outputStream->state &= ~KV_STREAM_OPEN;
    EXPECT_EQ(WriteJobBanner(*job, BannerPart::Footer), 1);
}

// The name field is 64 bytes without a terminator. A name of 70 characters loses its last 6, one
// of 10 gets 54 blanks, one of 64 fills the field exactly, and an empty one leaves blanks
// throughout.
TEST(JobPacket, MachineNameCutOrPadded) {
    struct Case {
        std::string name;
        std::string field;
    } cases[] = {
        {"\\\\" + std::string(68, 'M'), "\\\\" + std::string(62, 'M')},
        {"\\\\ABCDEFGH", "\\\\ABCDEFGH" + std::string(54, ' ')},
        {std::string(64, 'Z'), std::string(64, 'Z')},
        {"", std::string(64, ' ')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t packet[kJobPacketSize];
        // The filler makes a byte that BuildJobPacket fails to write show up as 0xEE, the zero at
        // index 1 included.
        std::memset(packet, 0xEE, sizeof packet);
        BuildJobPacket(packet, c.name.c_str(), 0xBEEF);
        EXPECT_EQ(packet[0], 0x40);
        EXPECT_EQ(packet[1], 0);
        EXPECT_EQ(packet[2], 0xEF);
        EXPECT_EQ(packet[3], 0xBE);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(packet + 4), 64), c.field);
    }
}

class FormReplayFinish : public BannerJob {
protected:
    void SetUp() override {
        BannerJob::SetUp();
        putWord(job->settingsInForce, 38, 9); // A4
        putWord(job->settingsInForce, 680, 9);
        // Stored low byte first; the log prints the value in decimal, 287454020.
        job->settingsInForce[704] = 0x44; // form value 0x11223344
        job->settingsInForce[705] = 0x33;
        job->settingsInForce[706] = 0x22;
        job->settingsInForce[707] = 0x11;
        job->firstPageMark = 0x8000;
    }
    // Cuts each log line before " form=", so that the calls can be compared without the long
    // parameter dump. A line without that mark is kept whole.
    std::vector<std::string> finishCalls() const {
        std::vector<std::string> calls;
        for (const std::string &line : kvtest::readLines(formLog))
            calls.push_back(line.substr(0, line.find(" form=")));
        return calls;
    }
};

// The count passed on is what the table really holds: model 7 claims 50 entries but 4 are handed
// over. With an unusable table the call is still made, with count 0.
TEST_F(FormReplayFinish, HandsTheFormTableToOrdinal20) {
    struct Case {
        uint8_t model;
        const char *expected;
    } cases[] = {
        {1, "20 value=287454020 count=3 table=[7,8,9] mark=32768"},
        {6, "20 value=287454020 count=10 table=[1,2,3,4,5,6,7,8,9,10] mark=32768"},
        {7, "20 value=287454020 count=4 table=[21,22,23,24] mark=32768"}, // claims 50
        {8, "20 value=287454020 count=0 table=[] mark=32768"},            // offset past the end
        {9, "20 value=287454020 count=0 table=[] mark=32768"},            // negative count
        {10, "20 value=287454020 count=0 table=[] mark=32768"},           // no table fields
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.model));
        // The log grows with each call, so it is removed to leave one line per case.
        std::remove(formLog.c_str());
        job->settingsInForce[0] = c.model;
        FinishFormReplay(*job);
        EXPECT_EQ(finishCalls(), std::vector<std::string>{c.expected});
        EXPECT_EQ(kvtest::ModuleCount::open(), 0);
    }
    EXPECT_TRUE(reports().empty());
}

TEST_F(FormReplayFinish, PassesTheFormParametersOfTheSettingsInForce) {
    job->settingsInForce[0] = 1;
    FinishFormReplay(*job);
    std::vector<std::string> lines = kvtest::readLines(formLog);
    ASSERT_EQ(lines.size(), 1u);
    // model 1 at byte 52 of the parameters, A4's geometry at byte 4
    std::string form = lines[0].substr(lines[0].find(" form=") + 6);
    // The dump has two hex digits per byte, so byte 4 starts at character 8 and byte 52 at 104.
    // Read as words with the low byte first, 3408 is 2100 and 9a0b is 2970, the A4 size in tenths
    // of a millimetre; the last word is the paper number 9.
    EXPECT_EQ(form.substr(8, 20), "34089a0bdf07450b0900");
    EXPECT_EQ(form.substr(104, 4), "0100");
}

TEST_F(FormReplayFinish, ClosesTheReplayFileAndEndsQuietly) {
    std::string file = dir.file("replay.kvr");
    job->printerHandle = plat::createFile(file.c_str(), plat::kGenericWrite, plat::kShareNone,
                                          nullptr, plat::kCreateAlways, plat::kFileAttributeNormal);
    ASSERT_NE(job->printerHandle, plat::kInvalidHandle);
    // Even with nothing to finish, the handle must be closed and set to null.
    putWord(job->settingsInForce, 44, 1); // form kind 1: nothing to finish
    FinishFormReplay(*job);
    EXPECT_EQ(job->printerHandle, nullptr);
    EXPECT_TRUE(finishCalls().empty());
    // closed: it can be opened without sharing again
    plat::Handle again = plat::createFile(file.c_str(), plat::kGenericWrite, plat::kShareNone,
                                          nullptr, plat::kOpenExisting, plat::kFileAttributeNormal);
    EXPECT_NE(again, plat::kInvalidHandle);
    plat::closeHandle(again);

    // Back to a kind that does call ordinal 20, so an empty log after the loop is due to the
    // injected failures.
    putWord(job->settingsInForce, 44, 0);
    struct Failure {
        const char *what;
        plat::fault::Kind kind;
        uint32_t nth;
    } failures[] = {
        {"resource module", plat::fault::Kind::ModuleLoad, 1},
        {"model resource", plat::fault::Kind::Resource, 1},
        {"path buffer", plat::fault::Kind::Alloc, 2},
        {"form module", plat::fault::Kind::ModuleLoad, 2},
        {"ordinal 20", plat::fault::Kind::ModuleProc, 1},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.what);
        // Fails the nth call of one kind: module load 1 is the resource module, load 2 the form
        // module. The failure count of 1 proves that the step was reached.
        plat::fault::Scope seam({f.kind, plat::fault::Side::Any, f.nth, 0});
        FinishFormReplay(*job);
        EXPECT_EQ(plat::fault::failures(), 1u);
    }
    EXPECT_TRUE(finishCalls().empty());
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(kvtest::ModuleCount::open(), 0);
}

} // namespace
