/*
 * Runs the spool file functions against real files in a temp directory: creating with a signature,
 * opening behind it, mapping, deleting, taking paths apart and sweeping out stale files. The
 * fixture ties a bare job to that directory and to settings through which its reports can be seen.
 * Failures come from fault scopes, and other platform behaviour from doubles put into the table of
 * platform calls. Both last as long as the object that holds them, so the block a scope or double
 * stands in decides which calls it reaches.
 */
#include "spool/spool_file.h"

#include "bare_job.h"
#include "config/error_report.h"
#include "driver_dir.h"
#include "fault.h"
#include "file_bytes.h"
#include "ops_override.h"
#include "records/doc_settings.h"
#include "records/page_header.h"
#include "reports.h"
#include "settings_block.h"
#include "spool_bytes.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using plat::fault::Kind;
using plat::fault::Side;

// The expected start of a signed file. The size cases of the mapping test count on it being 16
// bytes long.
const std::string kSignature = kvtest::Signature();

using kvtest::ReadFile;
using kvtest::WriteFile;

// Lists whatever is in the directory, not just names of the spool form, so a leftover under
// another name is noticed too.
std::vector<std::string> Files(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// A job with a temp directory of its own and settings that name an ini file
// with a message program, so that reports can be seen.
class SpoolFiles : public ::testing::Test {
protected:
    // The stream is a temporary that is closed at the end of its statement, so the ini file is
    // complete before the settings name it.
    void SetUp() override {
        std::string ini = driver_.file("k.ini");
        std::ofstream(ini) << "[User Mode Printer Driver Information]\nDispMsgModule=msg\n";
        kvtest::SettingsEditor(job_->settingsInForce).driverIni(ini);
    }

    std::vector<std::string> reportedCodes() const { return kvtest::ReportedCodes(); }

    // No size is passed for name; the tests give it a buffer of plat::kMaxPath characters.
    plat::Handle create(char *name, SpoolSignature signature = SpoolSignature::With) {
        return CreateSpoolFile(*job_, name, kSpoolFilePrefix,
                               plat::kGenericRead | plat::kGenericWrite, signature);
    }

    kvtest::ProgramRecorder recorder_;
    // The order of these members matters: job_ is built from temp_.path(), so temp_ has to come
    // before it. Destruction runs the other way, so the job is gone before its directory is.
    kvtest::TempDir temp_;
    kvtest::DriverRootDir driver_;
    kvtest::BareJob job_{temp_.path()};
};

TEST_F(SpoolFiles, CreatesASignedFileInTheTempDirectory) {
    char name[plat::kMaxPath] = {};
    plat::Handle file = create(name);
    ASSERT_NE(file, plat::kInvalidHandle);
    fs::path made(name);
    EXPECT_EQ(made.parent_path(), fs::path(temp_.path()));
    EXPECT_EQ(made.filename().string().substr(0, 3), "DSP");
    EXPECT_EQ(made.extension(), ".tmp");
    uint32_t written = 0;
    // Written without a seek, so the place of these bytes in the file shows where creation left
    // the file position.
    ASSERT_TRUE(plat::writeFile(file, "data", 4, &written));
    plat::closeHandle(file);
    EXPECT_EQ(ReadFile(name), kSignature + "data"); // positioned behind the signature
    EXPECT_TRUE(job_->jobFlags2.has(kAclAttempted));
    EXPECT_NE(job_->tempFileAcl, nullptr);
#ifndef _WIN32
    // The mask keeps the nine permission bits. What remains must be 0600: read and write for the
    // owner, nothing for group or others.
    auto perms = fs::status(name).permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif

    char unsignedName[plat::kMaxPath] = {};
    plat::Handle plain = create(unsignedName, SpoolSignature::Without);
    ASSERT_NE(plain, plat::kInvalidHandle);
    plat::closeHandle(plain);
    EXPECT_EQ(ReadFile(unsignedName), "");
    EXPECT_TRUE(reportedCodes().empty());
}

// Counts the attempts to build the temp-file security, failing them when asked.
struct SecurityBuilds {
    // Set by the test through the constructor of the double; the replaced call reads it each time.
    bool fail;
    int count = 0;
};

TEST_F(SpoolFiles, BuildsTheSecurityOncePerJobAndGoesOnWithoutIt) {
    for (bool fail : {false, true}) {
        kvtest::Double<SecurityBuilds> ops(fail);
        // The table holds plain function pointers, so the lambda cannot capture anything and finds
        // its counter through DoubleState.
        ops.table().buildTempFileSecurity = []() -> plat::TempFileSecurity * {
            SecurityBuilds &builds = kvtest::DoubleState<SecurityBuilds>();
            ++builds.count;
            return builds.fail ? nullptr : plat::backendOps().buildTempFileSecurity();
        };
        ops.install();
        // A job of its own for each pass, because the attempt is remembered in the job. It is
        // declared after ops and so destroyed first, while the double is still in place.
        kvtest::BareJob job(temp_.path());
        for (int i = 0; i < 3; ++i) {
            char name[plat::kMaxPath] = {};
            plat::Handle file = CreateSpoolFile(*job, name, kSpoolFilePrefix, plat::kGenericWrite,
                                                SpoolSignature::With);
            ASSERT_NE(file, plat::kInvalidHandle) << fail;
            plat::closeHandle(file);
            EXPECT_EQ(ReadFile(name), kSignature);
        }
        // Three files and one build, in the failing pass too: a failed attempt counts as made and
        // is not repeated for the next file.
        EXPECT_EQ(ops.state().count, 1);
        EXPECT_EQ(job->tempFileAcl == nullptr, fail);
    }
}

TEST_F(SpoolFiles, AFailedCreationReports504AndLeavesNoFile) {
    struct Case {
        Kind kind;
        bool reported;
    } cases[] = {
        {Kind::TempName, false}, // no name: nothing to report, nothing created
        {Kind::FileCreate, true},
        {Kind::FileWrite, true}, // the signature cannot be written
    };
    for (const Case &c : cases) {
        // Without this a report from the case before would still be there, and the exact lists
        // below would not hold.
        kvtest::ClearReports(*job_);
        plat::fault::Scope fault({c.kind, Side::Any, 1, plat::kErrorDiskFull});
        // Filled beforehand, so that the empty name expected after a failure has to be written by
        // the call.
        char name[plat::kMaxPath] = "stale";
        EXPECT_EQ(create(name), plat::kInvalidHandle) << plat::fault::kindName(c.kind);
        EXPECT_STREQ(name, "");
        // A file made before the failing step has to be deleted again. One left behind here would
        // fail the later cases as well, since they share the directory.
        EXPECT_TRUE(Files(temp_.path()).empty()) << plat::fault::kindName(c.kind);
        EXPECT_EQ(reportedCodes(),
                  c.reported ? std::vector<std::string>{"504"} : std::vector<std::string>{});
    }
}

TEST_F(SpoolFiles, OpensPastTheSignature) {
    std::string path = temp_.file("DSP1.tmp");
    WriteFile(path, kSignature + "settings");
    plat::Handle file = OpenSpoolFile(path.c_str(), plat::kGenericRead, plat::kShareNone, nullptr,
                                      plat::kOpenExisting, plat::kFileAttributeTemporary, nullptr);
    ASSERT_NE(file, plat::kInvalidHandle);
    char rest[16] = {};
    uint32_t read = 0;
    ASSERT_TRUE(plat::readFile(file, rest, sizeof rest, &read));
    EXPECT_EQ(std::string(rest, read), "settings");
    plat::closeHandle(file);

    // Ten bytes are too few for the signature, so this file must be refused just like the missing
    // one.
    std::string shortFile = temp_.file("DSP2.tmp");
    WriteFile(shortFile, kSignature.substr(0, 10));
    std::string missing = temp_.file("DSP3.tmp");
    for (const std::string &p : {shortFile, missing})
        EXPECT_EQ(OpenSpoolFile(p.c_str(), plat::kGenericRead, plat::kShareNone, nullptr,
                                plat::kOpenExisting, plat::kFileAttributeTemporary, nullptr),
                  plat::kInvalidHandle)
            << p;
    {
        // The file is a good one here; only reading its signature fails.
        plat::fault::Scope fault({Kind::FileRead, Side::Any, 1, plat::kErrorReadFault});
        EXPECT_EQ(OpenSpoolFile(path.c_str(), plat::kGenericRead, plat::kShareNone, nullptr,
                                plat::kOpenExisting, plat::kFileAttributeTemporary, nullptr),
                  plat::kInvalidHandle);
    }
    // the failed open closed its handle: a file opened without sharing is free again
    file = OpenSpoolFile(path.c_str(), plat::kGenericRead, plat::kShareNone, nullptr,
                         plat::kOpenExisting, plat::kFileAttributeTemporary, nullptr);
    EXPECT_NE(file, plat::kInvalidHandle);
    plat::closeHandle(file);
}

// Records whether each unmap found its view.
struct Unmaps {
    // Holds what the real unmap returned, in the order of the calls.
    std::vector<int> results;
};

// The sizes lie around the 16 bytes of the signature: 15 cuts it short, 16 is the signature alone
// and 17 adds one byte. Mapping starts to work at 17, as there must be something behind the
// signature to show.
TEST_F(SpoolFiles, MapsOnlyFilesWithBytesBehindTheSignature) {
    kvtest::Double<Unmaps> ops;
    ops.table().unmapViewOfFile = [](const void *address) {
        int result = plat::backendOps().unmapViewOfFile(address);
        kvtest::DoubleState<Unmaps>().results.push_back(result);
        return result;
    };
    ops.install();
    for (size_t size : {size_t{0}, size_t{15}, size_t{16}, size_t{17}, size_t{4096}}) {
        std::string path = temp_.file("DSP" + std::to_string(size) + ".tmp");
        std::string bytes = (kSignature + std::string(size, 'z')).substr(0, size);
        // Marks the first byte behind the signature; the rest are 'z', so a view that starts one
        // byte late does not show an 'A'.
        if (size > 16)
            bytes[16] = 'A';
        WriteFile(path, bytes);
        plat::Handle file = plat::createFile(path.c_str(), plat::kGenericRead, plat::kShareNone,
                                             nullptr, plat::kOpenExisting, 0);
        ASSERT_NE(file, plat::kInvalidHandle);
        plat::Handle mapping = MapSpoolFile(file, plat::kPageReadonly);
        EXPECT_EQ(mapping != nullptr, size > 16) << size;
        if (mapping) {
            uint8_t *at = ViewSpoolFile(mapping, plat::kFileMapRead);
            ASSERT_NE(at, nullptr);
            EXPECT_EQ(at[0], 'A'); // the first byte behind the signature
            // Takes the pointer as ViewSpoolFile gave it, which already lies behind the signature.
            // The result recorded by the double tells whether the address that reached the real
            // unmap was one it accepts.
            UnviewSpoolFile(at);
            plat::closeHandle(mapping);
        }
        {
            // The inner block ends the view, and with it the mapping, before the file is closed.
            SpoolView view(file);
            EXPECT_EQ(static_cast<bool>(view), size > 16);
            // The size leaves out the signature: 17 gives 1 and 4096 gives 4080.
            EXPECT_EQ(view.size(), size > 16 ? size - 16 : 0) << size;
            if (view) {
                EXPECT_EQ(view.data()[0], 'A');
            }
        }
        plat::closeHandle(file);
    }
    // Null is accepted and unmaps nothing; a call passed on would add a fifth result to the list.
    UnviewSpoolFile(nullptr);
    // two sizes mapped, each unmapped once by hand and once by its view
    EXPECT_EQ(ops.state().results, (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(SpoolFiles, RefusesToMapAFileOf4GiBOrMoreOrOfUnknownSize) {
    std::string path = temp_.file("DSPbig.tmp");
    WriteFile(path, kSignature + "x");
    plat::Handle file = plat::createFile(path.c_str(), plat::kGenericRead, plat::kShareNone,
                                         nullptr, plat::kOpenExisting, 0);
    ASSERT_NE(file, plat::kInvalidHandle);
    {
        kvtest::OpsOverride ops;
        // The high half of 1 makes the size 4 GiB + 100 bytes. Code that looked at the low half
        // alone would take it for a file of 100 bytes and map it. The real file has 17.
        ops.table().getFileSize = [](plat::Handle, uint32_t *high) -> uint32_t {
            *high = 1;
            return 100;
        };
        ops.install();
        EXPECT_EQ(MapSpoolFile(file, plat::kPageReadonly), nullptr);
        EXPECT_FALSE(SpoolView(file));
    }
    // Each step on the way to a view fails in turn: the size, the mapping, the view itself. The
    // view must come out false each time.
    for (Kind kind : {Kind::FileSize, Kind::MapCreate, Kind::MapView}) {
        plat::fault::Scope fault(
            {kind, Side::Any, plat::fault::kEveryCall, plat::kErrorAccessDenied});
        EXPECT_FALSE(SpoolView(file)) << plat::fault::kindName(kind);
    }
    plat::closeHandle(file);
}

// While the flag is set a deletion answers 1 as if it had been done, though the file stays. The
// last call shows that 0 means the deletion failed, here because the file is already gone.
TEST_F(SpoolFiles, KeepFilesModeKeepsEveryFile) {
    std::string path = temp_.file("DSP1.tmp");
    WriteFile(path, kSignature);
    job_->jobFlags.set(kKeepFilesMode);
    EXPECT_EQ(DeleteSpoolFile(*job_, path.c_str()), 1);
    EXPECT_TRUE(fs::exists(path));
    job_->jobFlags.clear(kKeepFilesMode);
    EXPECT_EQ(DeleteSpoolFile(*job_, path.c_str()), 1);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(DeleteSpoolFile(*job_, path.c_str()), 0);
}

TEST(SpoolPaths, BareNamesAndJoinedPaths) {
    const std::string sep(1, plat::kPathSeparator);
    struct Case {
        std::string path, bare;
    } cases[] = {
        {sep + "tmp" + sep + "DSP1A.tmp", "DSP1A.tmp"},
        {"DSP1A.tmp", "DSP1A.tmp"},
        {"dir" + sep, ""},
        {"", ""},
#ifdef _WIN32
        {"C:\\Temp\\DSP1A.tmp", "DSP1A.tmp"},
        {"C:DSP1A.tmp", "DSP1A.tmp"},
        {"C:\\Temp/DSP1A.tmp", "DSP1A.tmp"},
#endif
    };
    for (const Case &c : cases) {
        // Holds a text beforehand, so that the empty results have to be written and are not just
        // found there.
        char out[plat::kMaxPath] = "x";
        BareFileName(out, c.path.c_str());
        EXPECT_EQ(std::string(out), c.bare) << c.path;
    }

    // The eight characters beyond plat::kMaxPath are there to show a write past the limit that
    // JoinPath has to keep.
    char out[plat::kMaxPath + 8];
    ASSERT_EQ(JoinPath(out, "dir", "DSP1.tmp"), 1);
    EXPECT_EQ(std::string(out), "dir" + sep + "DSP1.tmp");
    std::string dir(250, 'd');
    std::memset(out, '#', sizeof out);
    // 250 for the directory, one separator and 8 for the name make 259, and the terminator fills
    // the last place. One character more leaves no room for it and is refused.
    EXPECT_EQ(JoinPath(out, dir.c_str(), "12345678"), 1); // 259 characters
    EXPECT_EQ(JoinPath(out, dir.c_str(), "123456789"), 0);
    // Checked after both calls, so neither the longest path that fits nor the refused one wrote
    // beyond the limit.
    EXPECT_EQ(out[plat::kMaxPath], '#');
}

// Sets a file's last write time to a number of seconds since 1970.
void SetWriteTime(const std::string &path, int64_t seconds) {
    // The file clock may count from another start than the system clock, so the seconds are turned
    // into a system time first and then converted.
    auto system = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(system));
}

struct Clock {
    int64_t now;
};

TEST_F(SpoolFiles, CleanupRemovesOnlyOldSignedFilesNobodyHolds) {
    // The time is read once and then stands still. A file aged exactly kStaleFileAge keeps that
    // age however long the test takes, which lets the cases tell day from day + 1.
    kvtest::Double<Clock> ops(plat::timeNow());
    ops.table().timeNow = []() { return kvtest::DoubleState<Clock>().now; };
    ops.install();
    const int64_t day = kStaleFileAge;
    struct File {
        const char *name;
        std::string bytes;
        int64_t age;
        bool stays;
    } files[] = {
        {"DSP1.tmp", kSignature + "page", day + 1, false},
        {"DSP2.tmp", kSignature, 2 * day, false},
        {"DSP3.tmp", "not a spool file at all", 2 * day, true},
        {"DSP4.tmp", kSignature.substr(0, 8), 2 * day, true},
        {"DSP5.tmp", kSignature, day, true}, // exactly a day: not yet
        {"DSP6.tmp", kSignature, 10, true},
        {"DSP7.tmp", kSignature, -day, true}, // written in the future
        {"XYZ1.tmp", kSignature, 2 * day, true},
        {"DSP8.txt", kSignature, 2 * day, true},
        {"DSP9.tmp", kSignature, 2 * day, true}, // held open below
    };
    for (const File &f : files) {
        WriteFile(temp_.file(f.name), f.bytes);
        // A negative age gives a time later than now.
        SetWriteTime(temp_.file(f.name), ops.state().now - f.age);
    }
    // Opened without sharing and kept open during the cleanup; this file has the age, name and
    // signature of one that would go.
    plat::Handle held = plat::createFile(temp_.file("DSP9.tmp").c_str(), plat::kGenericRead,
                                         plat::kShareNone, nullptr, plat::kOpenExisting, 0);
    ASSERT_NE(held, plat::kInvalidHandle);
    CleanStaleFiles(*job_, kSpoolFilePrefix);
    plat::closeHandle(held);
    for (const File &f : files)
        EXPECT_EQ(fs::exists(temp_.file(f.name)), f.stays) << f.name;
    EXPECT_TRUE(reportedCodes().empty());
}

// Each kind breaks one step of the cleanup: the search, the opening, the reading of the signature,
// the deletion. The file must outlive each of them, and none may be reported.
TEST_F(SpoolFiles, CleanupIgnoresFailures) {
    std::string path = temp_.file("DSP1.tmp");
    WriteFile(path, kSignature);
    // Far beyond the limit, so the real clock will do here.
    SetWriteTime(path, plat::timeNow() - 3 * kStaleFileAge);
    for (Kind kind : {Kind::FindFile, Kind::FileCreate, Kind::FileRead, Kind::FileDelete}) {
        plat::fault::Scope fault(
            {kind, Side::Any, plat::fault::kEveryCall, plat::kErrorAccessDenied});
        CleanStaleFiles(*job_, kSpoolFilePrefix);
        EXPECT_TRUE(fs::exists(path)) << plat::fault::kindName(kind);
    }
    // no temp directory, or one too long for the pattern: nothing is searched
    job_->tempDir[0] = '\0';
    {
        plat::fault::Scope counting;
        CleanStaleFiles(*job_, kSpoolFilePrefix);
        EXPECT_EQ(plat::fault::calls(Kind::FindFile), 0u);
    }
    // Fills all but the last byte, which leaves no room for a separator and a search pattern
    // behind the directory.
    std::memset(job_->tempDir, 'd', sizeof job_->tempDir - 1);
    CleanStaleFiles(*job_, kSpoolFilePrefix);
    // With the directory back and no fault in force the same file is removed, so it was the
    // failures above that kept it and not its age or content.
    std::strcpy(job_->tempDir, temp_.path().c_str());
    CleanStaleFiles(*job_, kSpoolFilePrefix);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(reportedCodes().empty());
}

} // namespace
