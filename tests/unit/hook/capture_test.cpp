// Capture mode: one job's raw spool stream into the file the registry names.
#include "fault.h"
#include "file_bytes.h"
#include "job_fixture.h"
#include "kvspool/hooks.h"
#include "unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using kvtest::JobFixture;
using kvtest::RegistryRoot;

using kvtest::ReadFile;

// The cast is needed because the entry point takes a non-const buffer. The byte count goes to the
// caller's variable so that tests can check it after a refused write too.
int Write(KvHandle job, const std::string &bytes, uint32_t &written) {
    return DrvSplWritePrinter(job, const_cast<char *>(bytes.data()),
                              static_cast<uint32_t>(bytes.size()), &written);
}

// Sets up a capture request: KVCLUE of 1 asks for the capture and KVCLUEFILE names its target. A
// starting job reads both, resets KVCLUE to 0 and then sends its writes to the target instead of a
// spool file. The target lies in a directory of its own, so it cannot be mistaken for a file of
// the job.
class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        capturePath = elsewhere.file("capture.bin");
        fixture.registry().setDword(RegistryRoot::captureKey(), "KVCLUE", 1);
        fixture.registry().setString(RegistryRoot::captureKey(), "KVCLUEFILE", capturePath);
    }

    // Reads the request back: 0 once a job has taken it, 1 while it is still waiting.
    uint32_t Clue() { return fixture.registry().dword(RegistryRoot::captureKey(), "KVCLUE", 9); }

    // The start is delayed because the registry values must be in place before the job reads them.
    JobFixture fixture{JobFixture::Start::Later};
    kvtest::TempDir elsewhere;
    std::string capturePath;
};

TEST_F(Capture, OneJobsStreamLandsByteForByteAndOnlyOnce) {
    // an existing file is truncated
    std::ofstream(capturePath, std::ios::binary) << "left over from an earlier capture";
    ASSERT_NE(fixture.start(), nullptr);
    EXPECT_TRUE(fixture.context().jobFlags.has(kCaptureMode));
    EXPECT_EQ(Clue(), 0u);

    // a settings record, page boundaries and data with every byte value:
    // nothing is interpreted
    std::string settings(1316, '\0');
    settings[0] = 17;
    std::string data;
    for (int i = 0; i < 256; ++i)
        data.push_back(static_cast<char>(i));
    // The explicit length keeps the embedded zero bytes, at which a plain C string would end.
    const std::string marker("\x17\0\0\0\x10\0\0\0KORVA\0\0\0", 16);
    std::string expected;
    uint32_t written = 0;
    const std::string *chunks[] = {&settings, &data, &marker, &data};
    for (const std::string *chunk : chunks) {
        // The same data chunk is sent twice, each time inside a page, and is recognised by its
        // address. The page calls must succeed but add nothing to the file, which ends up with
        // 1316 + 256 + 16 + 256 = 1844 bytes.
        if (chunk == &data) {
            EXPECT_NE(DrvSplStartPage(fixture.handle()), 0);
        }
        ASSERT_EQ(Write(fixture.handle(), *chunk, written), 1);
        EXPECT_EQ(written, chunk->size());
        expected += *chunk;
        if (chunk == &data) {
            EXPECT_NE(DrvSplEndPage(fixture.handle()), 0);
        }
    }
    DrvSplEndDoc(fixture.handle());
    // EndDoc alone already releases the file, before the printer handle is closed.
    EXPECT_EQ(fixture.context().captureFile, nullptr);
    fixture.close();

    EXPECT_EQ(ReadFile(capturePath), expected);
    EXPECT_TRUE(fixture.files().empty()) << "capture mode writes no spool file";

    // the next job is an ordinary one and leaves the capture alone
    ASSERT_NE(fixture.start(), nullptr);
    EXPECT_FALSE(fixture.context().jobFlags.has(kCaptureMode));
    EXPECT_EQ(fixture.context().captureFile, nullptr);
    fixture.close();
    EXPECT_EQ(ReadFile(capturePath), expected);
}

// A job may be closed without EndDoc, so closing has to flush and release the capture file by
// itself.
TEST_F(Capture, CloseWithoutEndDocClosesTheCaptureFile) {
    ASSERT_NE(fixture.start(), nullptr);
    uint32_t written = 0;
    ASSERT_EQ(Write(fixture.handle(), "abc", written), 1);
    fixture.close();
    EXPECT_EQ(ReadFile(capturePath), "abc");
    // no longer held: it opens without sharing
    plat::Handle again = plat::createFile(capturePath.c_str(), plat::kGenericWrite,
                                          plat::kShareNone, nullptr, plat::kOpenExisting, 0);
    EXPECT_NE(again, plat::kInvalidHandle);
    plat::closeHandle(again);
}

TEST_F(Capture, AFailedWriteIsRefused) {
    ASSERT_NE(fixture.start(), nullptr);
    // The odd starting value shows that a refused write sets the count to 0 and does not just
    // leave it alone.
    uint32_t written = 99;
    {
        plat::fault::Scope seam(plat::fault::Rule{plat::fault::Kind::FileWrite,
                                                  plat::fault::Side::Any, 1, plat::kErrorDiskFull});
        EXPECT_EQ(Write(fixture.handle(), "abc", written), 0);
        EXPECT_EQ(written, 0u);
    }
    // The rule failed only the first write. The job goes on in the same file, and nothing of the
    // refused chunk appears in it.
    ASSERT_EQ(Write(fixture.handle(), "def", written), 1);
    fixture.close();
    EXPECT_EQ(ReadFile(capturePath), "def");
}

// The request is used up and the job starts in capture mode even without a path. Its writes then
// fail instead of falling back to ordinary spooling, so the missing path is noticed by the caller.
TEST_F(Capture, WithoutACaptureFileEveryWriteFails) {
    fixture.registry().deleteValue(RegistryRoot::captureKey(), "KVCLUEFILE");
    ASSERT_NE(fixture.start(), nullptr);
    EXPECT_TRUE(fixture.context().jobFlags.has(kCaptureMode));
    EXPECT_EQ(Clue(), 0u);
    uint32_t written = 0;
    EXPECT_EQ(Write(fixture.handle(), "abc", written), 0);
    DrvSplEndDoc(fixture.handle());
}

// The stored path is taken within its 260 bytes whatever was stored.
TEST_F(Capture, PathStoredWithoutTerminatorStillNamesTheFile) {
    // Stores exactly the characters of the path, without the zero byte that a string value would
    // end with.
    fixture.registry().setBinary(RegistryRoot::captureKey(), "KVCLUEFILE", capturePath.data(),
                                 static_cast<uint32_t>(capturePath.size()));
    ASSERT_NE(fixture.start(), nullptr);
    EXPECT_NE(fixture.context().captureFile, nullptr);
    fixture.close();
    EXPECT_TRUE(std::filesystem::exists(capturePath));
}

TEST_F(Capture, PathFillingAllItsBytesWithoutTerminatorIsRefused) {
    std::string path = capturePath;
    // Filling all 260 bytes leaves no room for a terminator. The job must not start, and the empty
    // directory shows that no file was created under a shortened name.
    path.resize(260, 'x');
    fixture.registry().setBinary(RegistryRoot::captureKey(), "KVCLUEFILE", path.data(),
                                 static_cast<uint32_t>(path.size()));
    EXPECT_EQ(fixture.start(), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// A request that cannot be reset would capture every later job: it captures
// none, and the request stays for a job that can reset it.
TEST_F(Capture, ARequestThatCannotBeResetCapturesNothing) {
    // The scope spans both jobs, so the second one meets the same unchanged request and must also
    // run without capturing.
    plat::fault::Scope seam(plat::fault::Rule{plat::fault::Kind::RegistrySet,
                                              plat::fault::Side::Any, plat::fault::kEveryCall,
                                              plat::kErrorAccessDenied});
    for (int job = 0; job < 2; ++job) {
        ASSERT_NE(fixture.start(), nullptr) << job;
        EXPECT_FALSE(fixture.context().jobFlags.has(kCaptureMode)) << job;
        EXPECT_EQ(fixture.context().captureFile, nullptr) << job;
        fixture.close();
    }
    EXPECT_FALSE(std::filesystem::exists(capturePath));
    EXPECT_EQ(Clue(), 1u);
}

#ifndef _WIN32
// A capture key the spooler may read but not write opens for no mode at all,
// as the same key would on Windows: jobs run as usual and none is captured.
TEST_F(Capture, AKeyTheCallerCannotWriteCapturesNothing) {
    // Everything else the job uses is opened first, so that the read-only capture key is the one
    // obstacle left for the unprivileged run.
    kvtest::OpenToEveryone(fixture.registry().directory());
    kvtest::OpenToEveryone(fixture.dir().path());
    kvtest::OpenToEveryone(elsewhere.path());
    const std::string keyDirectory =
        fixture.registry().directory() + "/HKEY_LOCAL_MACHINE/SOFTWARE/KORVA/PRINTER/KVCLUE";
    kvtest::MakeReadOnly(keyDirectory);
    // The body gathers its findings as text and returns them, and the assertion is made outside
    // the unprivileged run. An empty string means that both jobs started and neither captured.
    std::string failures = kvtest::RunUnprivileged([&]() -> std::string {
        std::string found;
        for (int job = 0; job < 2; ++job) {
            if (!fixture.start())
                return "job " + std::to_string(job) + " did not start";
            if (fixture.context().jobFlags.has(kCaptureMode))
                found += "job " + std::to_string(job) + " is in capture mode; ";
            if (fixture.context().captureFile != nullptr)
                found += "job " + std::to_string(job) + " holds a capture file; ";
            fixture.close();
        }
        return found;
    });
    // Write access is restored before the remaining checks and the fixture's clean-up.
    kvtest::OpenToEveryone(keyDirectory);
    EXPECT_EQ(failures, "");
    EXPECT_FALSE(std::filesystem::exists(capturePath));
    EXPECT_EQ(Clue(), 1u);
}
#endif

TEST(DiagnosticModes, UnknownClueValuesMeanNoMode) {
    // The value is compared as a whole: 3 and 0x101 both have the lowest bit set, and 0x101 has a
    // low byte of 1, yet neither may count as the request 1. Such values are also left in the
    // registry, since no job has taken them.
    for (uint32_t clue : {0u, 3u, 0x101u, 0xFFFFFFFFu}) {
        JobFixture fixture(JobFixture::Start::Later);
        fixture.registry().setDword(RegistryRoot::captureKey(), "KVCLUE", clue);
        ASSERT_NE(fixture.start(), nullptr);
        EXPECT_EQ(fixture.context().jobFlags.load(), 0u) << clue;
        EXPECT_EQ(fixture.registry().dword(RegistryRoot::captureKey(), "KVCLUE"), clue);
    }
}

// This is an ordinary job without a capture request, so the argument checks hold outside capture
// mode. A null buffer is refused here together with a length of 1.
TEST(DiagnosticModes, WriteRefusesAMissingByteCountOrBuffer) {
    JobFixture fixture;
    ASSERT_TRUE(fixture.started());
    char byte = 0;
    uint32_t written = 0;
    EXPECT_EQ(DrvSplWritePrinter(fixture.handle(), &byte, 1, nullptr), 0);
    EXPECT_EQ(DrvSplWritePrinter(fixture.handle(), nullptr, 1, &written), 0);
}

} // namespace
