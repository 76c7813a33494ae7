// Files through the platform layer: dispositions and their last errors,
// desired access, share modes between opens and between processes, seeking,
// deleting and copying.
#include "file_util.h"
#include "platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace kvtest;

namespace {

// Twelve bytes, so a file that was truncated reads differently from one left alone. Tests write
// this before the call under test and compare with it afterwards.
constexpr const char *kOld = "old contents";

// One row describes one open. The error is compared on success too, because two dispositions
// succeed and still leave a non-zero last error. In left, an empty string means an existing file
// of zero bytes, while null means that no file may exist.
struct DispositionCase {
    const char *name;
    uint32_t disposition;
    bool exists;      // the file is there before the open
    bool opens;       // the open succeeds
    uint32_t error;   // last error after the open
    const char *left; // contents afterwards (null: no file)
};

// Each disposition appears twice, once with the file missing and once with it there.
// CreateAlwaysExisting and OpenAlwaysExisting both open and both report kErrorAlreadyExists; only
// the contents tell them apart, empty for the first and kOld for the second. A caller therefore
// can't take a non-zero last error as a failed open.
const DispositionCase kDispositions[] = {
    {"CreateNewMissing", plat::kCreateNew, false, true, 0, ""},
    {"CreateNewExisting", plat::kCreateNew, true, false, plat::kErrorFileExists, kOld},
    {"CreateAlwaysMissing", plat::kCreateAlways, false, true, 0, ""},
    {"CreateAlwaysExisting", plat::kCreateAlways, true, true, plat::kErrorAlreadyExists, ""},
    {"OpenExistingMissing", plat::kOpenExisting, false, false, plat::kErrorFileNotFound, nullptr},
    {"OpenExistingExisting", plat::kOpenExisting, true, true, 0, kOld},
    {"OpenAlwaysMissing", plat::kOpenAlways, false, true, 0, ""},
    {"OpenAlwaysExisting", plat::kOpenAlways, true, true, plat::kErrorAlreadyExists, kOld},
    {"TruncateExistingMissing", plat::kTruncateExisting, false, false, plat::kErrorFileNotFound,
     nullptr},
    {"TruncateExistingExisting", plat::kTruncateExisting, true, true, 0, ""},
};

class Dispositions : public ::testing::TestWithParam<DispositionCase> {};

// Runs one row: prepares the path, opens it sharing nothing, records the last error, closes, then
// looks at the contents from outside the handle.
TEST_P(Dispositions, OpenResultLastErrorAndContents) {
    const DispositionCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("f.bin");
    if (c.exists)
        WriteFile(path, kOld);
    // A value that no row expects. Rows with error 0 pass only if a successful open clears the
    // last error rather than leaving the old one.
    plat::setLastError(12345);
    FileHandle file(openFile(path, kReadWrite, plat::kShareNone, c.disposition));
    // Taken right after the open, before the expectations and the close below can run code that
    // changes it.
    uint32_t error = plat::getLastError();
    EXPECT_EQ(file.valid(), c.opens);
    EXPECT_EQ(error, c.error);
    // The handle shares nothing, so it has to go before ReadFile opens the same path. On Windows
    // that second open would otherwise be refused.
    file.reset();
    if (c.left)
        EXPECT_EQ(ReadFile(path), c.left);
    else
        EXPECT_FALSE(std::filesystem::exists(path));
}

// The name field becomes part of the test name, so within a table it must be unique and made of
// letters, digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Files, Dispositions, ::testing::ValuesIn(kDispositions),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Files, MissingDirectoryIsPathNotFound) {
    TempDir dir;
    std::string path = dir.file("no-such-dir") + plat::kPathSeparator + "f.bin";
    // The two creating dispositions are here because they create a file but not its parent
    // directory. A missing parent has its own error, apart from the kErrorFileNotFound that a
    // missing last component gives.
    for (uint32_t disposition : {plat::kOpenExisting, plat::kCreateAlways, plat::kCreateNew}) {
        FileHandle file(openFile(path, kReadWrite, plat::kShareNone, disposition));
        EXPECT_FALSE(file.valid());
        EXPECT_EQ(plat::getLastError(), plat::kErrorPathNotFound) << disposition;
    }
    // deleteFile draws the same line between a missing directory and a missing file;
    // DeleteWhileOpen covers the missing file.
    EXPECT_EQ(plat::deleteFile(path.c_str()), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorPathNotFound);
}

// Asks for reading only and shares everything, so neither write access nor a share conflict can
// explain the refusal.
TEST(Files, DirectoryIsNoFile) {
    TempDir dir;
    FileHandle file(openFile(dir.path(), plat::kGenericRead, kShareAll, plat::kOpenExisting));
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(plat::getLastError(), plat::kErrorAccessDenied);
}

// With kFileFlagRegularFileOnly only a regular file of that very name opens:
// not what a link there names, nor a device or a directory.
TEST(Files, RegularFileOnlyOpensNothingElse) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string regular = dir.file("regular.bin");
    WriteFile(regular, kOld);
    struct Case {
        const char *name;
        std::string path;
        bool opens;
        // Expected result of the second, plain open of the same path. Where it differs from opens,
        // the flag alone made the difference, as with the link: refused with the flag, opened
        // without it.
        bool opensWithoutTheFlag;
    };
    // The rows hold paths only; the link's path is listed here before the link exists, and the
    // loop must not start until it has been created.
    std::vector<Case> cases = {
        {"a regular file", regular, true, true},
        {"a directory", dir.path(), false, false},
#ifdef _WIN32
        {"a device", "NUL", false, true},
#else
        {"a device", "/dev/null", false, false}, // the layer opens no device anyway
        {"a link to a regular file", dir.file("link.bin"), false, true},
#endif
    };
#ifndef _WIN32
    fs::create_symlink(regular, dir.file("link.bin"));
#endif
    for (const Case &c : cases) {
        FileHandle only(plat::createFile(
            c.path.c_str(), plat::kGenericRead | plat::kGenericWrite, plat::kShareNone, nullptr,
            plat::kOpenExisting, plat::kFileAttributeNormal | plat::kFileFlagRegularFileOnly));
        EXPECT_EQ(only.valid(), c.opens) << c.name;
        // Requires just that some error is set, so the rows may fail for different reasons without
        // fixing a code for each.
        if (!c.opens) {
            EXPECT_NE(plat::getLastError(), plat::kErrorSuccess) << c.name;
        }
        // This handle shares nothing. Kept open, it would make the plain open of the regular file
        // below fail with a sharing conflict and hide what the flag does.
        only.reset();
        FileHandle plain(plat::createFile(c.path.c_str(), plat::kGenericRead, kShareAll, nullptr,
                                          plat::kOpenExisting, plat::kFileAttributeNormal));
        EXPECT_EQ(plain.valid(), c.opensWithoutTheFlag) << c.name;
    }
    // The flagged opens asked for write access, so this confirms that opening with kOpenExisting
    // left the contents as they were.
    EXPECT_EQ(ReadFile(regular), kOld);
}

TEST(Files, HandleKeepsItsDesiredAccess) {
    TempDir dir;
    std::string path = dir.file("f.bin");
    WriteFile(path, kOld);
    char buffer[8];
    // Starts at a value no call here would produce, so the 0 checked after the refused write must
    // have been stored by writeFile itself.
    uint32_t done = 99;

    FileHandle reader(openFile(path, plat::kGenericRead, kShareAll, plat::kOpenExisting));
    ASSERT_TRUE(reader.valid());
    EXPECT_EQ(plat::writeFile(reader.get(), "x", 1, &done), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorAccessDenied);
    EXPECT_EQ(done, 0u);

    // Opens while reader is still open. That works because both handles share everything, and it
    // shows that access belongs to the handle: the reader can't write and the writer can't read
    // the same file.
    FileHandle writer(openFile(path, plat::kGenericWrite, kShareAll, plat::kOpenExisting));
    ASSERT_TRUE(writer.valid());
    EXPECT_EQ(plat::readFile(writer.get(), buffer, sizeof buffer, &done), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorAccessDenied);
    reader.reset();
    writer.reset();
    EXPECT_EQ(ReadFile(path), kOld);
}

TEST(Files, ReadsWritesAndReportsSize) {
    TempDir dir;
    std::string path = dir.file("f.bin");
    FileHandle file(openFile(path, kReadWrite, plat::kShareNone, plat::kCreateNew));
    ASSERT_TRUE(file.valid());
    // 70000 is above 65535, so a count or size cut to 16 bits would show, and the pattern reveals
    // bytes that land at the wrong offset.
    std::string bytes = patternBytes(70000);
    uint32_t done = 0;
    ASSERT_EQ(plat::writeFile(file.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), &done),
              1);
    EXPECT_EQ(done, bytes.size());
    // Non-zero beforehand, so the check proves that getFileSize stores the high half even when it
    // is 0.
    uint32_t high = 7;
    EXPECT_EQ(plat::getFileSize(file.get(), &high), bytes.size());
    EXPECT_EQ(high, 0u);

    // a read at the end succeeds with 0 bytes; a read across it gets the rest
    char buffer[100];
    // The write left the position at 70000, the end of the file, so this read starts there without
    // a seek.
    EXPECT_EQ(plat::readFile(file.get(), buffer, sizeof buffer, &done), 1);
    EXPECT_EQ(done, 0u);
    // Moves to 70000 - 30 = 69970. The next read asks for 100 bytes, finds 30 and reports success
    // with done at 30, so callers have to look at the count and not just at the result.
    ASSERT_EQ(plat::setFilePointer(file.get(), -30, plat::kFileEnd), bytes.size() - 30);
    EXPECT_EQ(plat::readFile(file.get(), buffer, sizeof buffer, &done), 1);
    ASSERT_EQ(done, 30u);
    EXPECT_EQ(std::string(buffer, 30), bytes.substr(bytes.size() - 30));
}

TEST(Files, SeekRules) {
    TempDir dir;
    std::string path = dir.file("f.bin");
    WriteFile(path, "0123456789");
    FileHandle file(openFile(path, kReadWrite, plat::kShareNone, plat::kOpenExisting));
    ASSERT_TRUE(file.valid());

    // The three origins in turn on a file of 10 bytes: 4 from the start, 4 + 2 = 6 from the
    // current position, 10 - 1 = 9 from the end.
    EXPECT_EQ(plat::setFilePointer(file.get(), 4, plat::kFileBegin), 4u);
    EXPECT_EQ(plat::setFilePointer(file.get(), 2, plat::kFileCurrent), 6u);
    EXPECT_EQ(plat::setFilePointer(file.get(), -1, plat::kFileEnd), 9u);

    // before the start: refused, and the position stays
    EXPECT_EQ(plat::setFilePointer(file.get(), -11, plat::kFileEnd), plat::kInvalidSetFilePointer);
    // The target was 10 - 11 = -1. The next call moves by 0 from the current position, which is
    // how the position is read back, and still finds 9.
    EXPECT_EQ(plat::getLastError(), plat::kErrorNegativeSeek);
    EXPECT_EQ(plat::setFilePointer(file.get(), 0, plat::kFileCurrent), 9u);

    // past the end: allowed; the file grows only with a write, the gap reads 0
    EXPECT_EQ(plat::setFilePointer(file.get(), 20, plat::kFileBegin), 20u);
    EXPECT_EQ(plat::getFileSize(file.get(), nullptr), 10u);
    uint32_t done = 0;
    // Written at offset 20, the one byte makes the size 21: ten digits, ten zero bytes for offsets
    // 10 to 19, then X. The size was still 10 after the seek alone.
    ASSERT_EQ(plat::writeFile(file.get(), "X", 1, &done), 1);
    EXPECT_EQ(plat::getFileSize(file.get(), nullptr), 21u);
    file.reset();
    EXPECT_EQ(ReadFile(path), std::string("0123456789") + std::string(10, '\0') + "X");
}

TEST(Files, InvalidHandlesAreRefused) {
    uint32_t done = 5;
    char byte = 0;
    // Both values count as no handle, matching FileHandle::valid(), which rejects the same two.
    // They part ways in closeHandle below, which fails for null and succeeds for kInvalidHandle.
    for (plat::Handle h : {plat::kInvalidHandle, static_cast<plat::Handle>(nullptr)}) {
        EXPECT_EQ(plat::readFile(h, &byte, 1, &done), 0);
        EXPECT_EQ(plat::getLastError(), plat::kErrorInvalidHandle);
        EXPECT_EQ(plat::writeFile(h, &byte, 1, &done), 0);
        EXPECT_EQ(plat::getFileSize(h, nullptr), plat::kInvalidFileSize);
    }
    EXPECT_EQ(plat::closeHandle(nullptr), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorInvalidHandle);
    // INVALID_HANDLE_VALUE is the current process on Windows: closing it does nothing
    EXPECT_EQ(plat::closeHandle(plat::kInvalidHandle), 1);
}

// Two opens of one file: the second succeeds only when each shares what the
// other does with the file.
struct ShareCase {
    const char *name;
    // Access is what an open wants to do, share is what it lets others do. Each side's access is
    // checked against the other side's share, so both pairs matter.
    uint32_t firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
};

// Short forms that keep the rows of kShares readable; SR and SW also serve the deletion tests
// further down.
constexpr uint32_t R = plat::kGenericRead;
constexpr uint32_t W = plat::kGenericWrite;
constexpr uint32_t SR = plat::kShareRead;
constexpr uint32_t SW = plat::kShareWrite;
constexpr uint32_t SD = plat::kShareDelete;
constexpr uint32_t D = 0x10000; // DELETE

// Two rows to trace: in ReaderNotSharingWriteWithWriter the first open shares both ways, but the
// second doesn't share writing with a first that writes, so it fails. In
// DeleterWhereDeleteNotShared the second shares everything, but the first lacks SD, so it fails
// too. An open with access 0 gets past even a first open that shares nothing.
const ShareCase kShares[] = {
    {"NoneAgainstNone", R | W, 0, R, 0, false},
    {"NoneAgainstSharingAll", R, 0, R, SR | SW, false},
    {"SharingAllAgainstNone", R, SR | SW, R, 0, false},
    {"ReadersSharingRead", R, SR, R, SR, true},
    {"WriterWhereReadOnlyShared", R, SR, W, SR | SW, false},
    {"ReaderNotSharingWriteWithWriter", W, SR | SW, R, SR, false},
    {"ReaderAndWriterSharingBoth", R, SR | SW, W, SR | SW, true},
    {"WritersSharingWrite", W, SW, W, SW, true},
    {"NoDataAccessIsNeverRefused", R | W, 0, 0, 0, true},
    // the second tests read, delete and the write refusal, not write itself
    {"WriterSharingAllAgainstWriterSharingWrite", W, SR | SW | SD, W, SW, true},
    {"ReaderSharingAllAgainstWriterSharingWrite", R, SR | SW | SD, W, SW, false},
    {"DeleterWhereDeleteNotShared", R, SR | SW, D, SR | SW | SD, false},
    {"DeleterWhereDeleteShared", R, SR | SW | SD, D, SR | SW | SD, true},
};

class ShareModes : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ShareModes, SecondOpen) {
    const ShareCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("f.bin");
    WriteFile(path, kOld);
    FileHandle first(openFile(path, c.firstAccess, c.firstShare, plat::kOpenExisting));
    ASSERT_TRUE(first.valid());
    // Uses kOpenExisting on a file that is there, so a refusal can come only from the access and
    // share values of the row.
    FileHandle second(openFile(path, c.secondAccess, c.secondShare, plat::kOpenExisting));
    EXPECT_EQ(second.valid(), c.secondOpens);
    if (!c.secondOpens) {
        EXPECT_EQ(plat::getLastError(), plat::kErrorSharingViolation);
        // once the first is closed the same open succeeds
        first.reset();
        // Repeats the refused open with the same arguments. Its success shows that the first
        // handle caused the conflict and that closing it gives up its claim.
        second.reset(openFile(path, c.secondAccess, c.secondShare, plat::kOpenExisting));
        EXPECT_TRUE(second.valid());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ShareModes, ::testing::ValuesIn(kShares),
                         [](const auto &info) { return std::string(info.param.name); });

// Both dispositions would empty the file. The share check has to come before the truncation, or a
// refused open would still destroy the contents.
TEST(Files, RefusedOpenLeavesTheFileAlone) {
    TempDir dir;
    std::string path = dir.file("f.bin");
    WriteFile(path, kOld);
    FileHandle holder(openFile(path, plat::kGenericRead, plat::kShareNone, plat::kOpenExisting));
    ASSERT_TRUE(holder.valid());
    for (uint32_t disposition : {plat::kCreateAlways, plat::kTruncateExisting}) {
        // Shares everything itself, so the conflict comes from the holder's kShareNone.
        FileHandle second(openFile(path, kReadWrite, kShareAll, disposition));
        EXPECT_FALSE(second.valid());
        EXPECT_EQ(plat::getLastError(), plat::kErrorSharingViolation);
    }
    holder.reset();
    EXPECT_EQ(ReadFile(path), kOld);
}

TEST(Files, DeleteWhileOpen) {
    TempDir dir;
    std::string path = dir.file("f.bin");
    WriteFile(path, kOld);

    // Shares reading and writing but not deletion; that missing share is what refuses deleteFile.
    FileHandle holder(openFile(path, plat::kGenericRead, SR | SW, plat::kOpenExisting));
    ASSERT_TRUE(holder.valid());
    EXPECT_EQ(plat::deleteFile(path.c_str()), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorSharingViolation);
    holder.reset();
    EXPECT_EQ(ReadFile(path), kOld);

    holder.reset(openFile(path, plat::kGenericRead, kShareAll, plat::kOpenExisting));
    ASSERT_TRUE(holder.valid());
    // Deletion succeeds while the holder is still open, since this time it shares deletion. The
    // path is checked only after the holder closes, because on Windows the name can last until the
    // last handle is gone.
    EXPECT_EQ(plat::deleteFile(path.c_str()), 1);
    holder.reset();
    EXPECT_FALSE(std::filesystem::exists(path));

    EXPECT_EQ(plat::deleteFile(path.c_str()), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorFileNotFound);
}

// A page as the output side handles it: opened for its header (reading and
// writing, no sharing, temporary), closed, and deleted once printed. Whatever
// happens between the close and the deletion, the deletion answers as a
// deletion of any closed file does.
struct ClosedPageCase {
    const char *name;
    // Nothing, the two held cases and Removed are played out by a second thread in actMeanwhile;
    // OtherOpen is done by the deleting thread itself in the test body.
    enum Between {
        Nothing,
        HeldWithoutDeleteShare,
        HeldWithDeleteShare,
        Removed,
        OtherOpen
    } between;
    // The return value expected from deleteFile, 1 or 0, kept as an int so it compares directly.
    int deleted;
    uint32_t error; // when not deleted
    // Whether the path exists once the holder has closed. It is not the opposite of deleted: for
    // RemovedByAnother the deletion fails and yet no file remains.
    bool remains;
};

const ClosedPageCase kClosedPages[] = {
    {"Nothing", ClosedPageCase::Nothing, 1, 0, false},
    {"HeldWithoutDeleteShare", ClosedPageCase::HeldWithoutDeleteShare, 0,
     plat::kErrorSharingViolation, true},
    {"HeldWithDeleteShare", ClosedPageCase::HeldWithDeleteShare, 1, 0, false},
    {"RemovedByAnother", ClosedPageCase::Removed, 0, plat::kErrorFileNotFound, false},
    {"AnotherFileOpenedFirst", ClosedPageCase::OtherOpen, 1, 0, false},
};

class ClosedPages : public ::testing::TestWithParam<ClosedPageCase> {};

// What another thread does between the close and the deletion: it leaves
// the deleting thread's own calls as they are.
struct Meanwhile {
    // Points at the test parameter. The whole struct lives on the test's stack, and the test reads
    // it only after waiting for the thread, so it needs no lock.
    const ClosedPageCase *c;
    std::string path;
    bool openedAlone = false;
    // An open handle handed back to the test, which takes ownership of it by wrapping it in a
    // FileHandle. It stays invalid in the cases that hold nothing.
    plat::Handle holder = plat::kInvalidHandle;
};

// Has the signature createThread expects and gets the Meanwhile as its argument. It reports
// through the struct, not through gtest assertions or its return value.
uint32_t KV_STDCALL actMeanwhile(void *argument) {
    auto &m = *static_cast<Meanwhile *>(argument);
    // closed means closed: an open that shares nothing gets in
    FileHandle alone(openFile(m.path, plat::kGenericRead, plat::kShareNone, plat::kOpenExisting));
    m.openedAlone = alone.valid();
    // Must close before the branches below: this handle shares nothing, so the holding opens would
    // be refused while it lasts.
    alone.reset();
    if (m.c->between == ClosedPageCase::HeldWithoutDeleteShare)
        m.holder = openFile(m.path, plat::kGenericRead, SR | SW, plat::kOpenExisting);
    else if (m.c->between == ClosedPageCase::HeldWithDeleteShare)
        m.holder = openFile(m.path, plat::kGenericRead, kShareAll, plat::kOpenExisting);
    else if (m.c->between == ClosedPageCase::Removed)
        std::filesystem::remove(m.path);
    return 0;
}

TEST_P(ClosedPages, DeleteAfterTheHeaderRead) {
    const ClosedPageCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("page.tmp");
    const std::string other = dir.file("other.tmp");
    WriteFile(path, kOld);
    WriteFile(other, kOld);
    FileHandle page(plat::createFile(path.c_str(), kReadWrite, plat::kShareNone, nullptr,
                                     plat::kOpenExisting, plat::kFileAttributeTemporary));
    ASSERT_TRUE(page.valid());
    // The close under test. From here on the layer must treat the page like any other closed file,
    // although it was opened as temporary and without sharing.
    page.reset();
    Meanwhile meanwhile{&c, path};
    plat::Handle thread = plat::createThread(actMeanwhile, &meanwhile, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread has to end before meanwhile is read, and before the deletion, so that each case
    // has its state in place by then.
    EXPECT_EQ(plat::waitForSingleObject(thread, plat::kInfinite), plat::kWaitObject0);
    plat::closeHandle(thread);
    // Takes over the thread's handle and keeps it open across deleteFile; the held cases depend on
    // that.
    FileHandle holder(meanwhile.holder);
    EXPECT_TRUE(meanwhile.openedAlone);
    FileHandle otherFile;
    // Opens a different file on the deleting thread, between the close of the page and its
    // deletion, to show that this doesn't change the answer for the page.
    if (c.between == ClosedPageCase::OtherOpen)
        otherFile.reset(openFile(other, plat::kGenericRead, kShareAll, plat::kOpenExisting));
    EXPECT_EQ(plat::deleteFile(path.c_str()), c.deleted);
    if (!c.deleted) {
        EXPECT_EQ(plat::getLastError(), c.error);
    }
    // Closed before the existence check so that, where deletion was shared, a deletion held up by
    // the open handle has completed.
    holder.reset();
    EXPECT_EQ(std::filesystem::exists(path), c.remains);
    if (c.remains) {
        EXPECT_EQ(ReadFile(path), kOld);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ClosedPages, ::testing::ValuesIn(kClosedPages),
                         [](const auto &info) { return std::string(info.param.name); });

class Copy : public ::testing::Test {
protected:
    // Must stay the first member: from and to are initialized by calling dir.file(), and members
    // are initialized in order of declaration.
    TempDir dir;
    std::string from = dir.file("from.bin");
    std::string to = dir.file("to.bin");
    // more than one buffer of the copy loop, not a multiple of it
    std::string bytes = patternBytes(40000);
};

TEST_F(Copy, CopiesEveryByte) {
    WriteFile(from, bytes);
    // The last argument 1 means fail if the target exists. It doesn't here, as the fixture only
    // makes up the two paths and writes neither file.
    ASSERT_EQ(plat::copyFile(from.c_str(), to.c_str(), 1), 1);
    EXPECT_EQ(ReadFile(to), bytes);
    EXPECT_EQ(ReadFile(from), bytes);
}

TEST_F(Copy, ExistingTarget) {
    WriteFile(from, bytes);
    WriteFile(to, kOld);
    // With 1 an existing target is refused and keeps its 12 bytes; the same copy with 0 below
    // replaces them with all 40000.
    EXPECT_EQ(plat::copyFile(from.c_str(), to.c_str(), 1), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorFileExists);
    EXPECT_EQ(ReadFile(to), kOld);

    ASSERT_EQ(plat::copyFile(from.c_str(), to.c_str(), 0), 1);
    EXPECT_EQ(ReadFile(to), bytes);
}

TEST_F(Copy, Failures) {
    // The source hasn't been written yet. The failed copy must not leave an empty target behind,
    // so the source has to be found before the target is created.
    EXPECT_EQ(plat::copyFile(from.c_str(), to.c_str(), 0), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorFileNotFound);
    EXPECT_FALSE(std::filesystem::exists(to));

    WriteFile(from, bytes);
    std::string impossible = dir.file("no-such-dir") + plat::kPathSeparator + "to.bin";
    EXPECT_EQ(plat::copyFile(from.c_str(), impossible.c_str(), 0), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorPathNotFound);

    // onto itself: refused without losing the source
    EXPECT_EQ(plat::copyFile(from.c_str(), from.c_str(), 0), 0);
    EXPECT_EQ(ReadFile(from), bytes);

    // a target held open without sharing is not touched
    WriteFile(to, kOld);
    // The holder only reads, but since it shares nothing the copy can't open the target for
    // writing. Last argument 0 permits replacing a file, not overriding a share mode.
    FileHandle holder(openFile(to, plat::kGenericRead, plat::kShareNone, plat::kOpenExisting));
    ASSERT_TRUE(holder.valid());
    EXPECT_EQ(plat::copyFile(from.c_str(), to.c_str(), 0), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorSharingViolation);
    holder.reset();
    EXPECT_EQ(ReadFile(to), kOld);
}

#ifndef _WIN32

// A child process that opens the file with the given access and share mode,
// reports the result on a pipe and holds the file until the parent writes.
class Child {
public:
    // Returns only after the child has reported or ended, so the caller knows whether the child
    // holds the file when its next statement runs. No sleep or retry is needed.
    Child(const std::string &path, uint32_t access, uint32_t share) {
        // report carries one byte from child to parent. release runs the other way and carries no
        // data: closing its write end is the signal.
        int report[2];
        int release[2];
        if (pipe(report) != 0 || pipe(release) != 0)
            return;
        // If fork fails, pid_ is -1 and the parent's code still runs. With report[1] closed there,
        // the read gets end of file instead of blocking, and opened() stays false.
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            // The child must drop its own copy of the write end. While it held one, its read on
            // release[0] would never see end of file and the child would not exit.
            close(release[1]);
            // A plain handle without a FileHandle: _exit runs no destructors, so the file is held
            // until the process ends.
            plat::Handle h = openFile(path, access, share, plat::kOpenExisting);
            char result = h != plat::kInvalidHandle ? 'y' : 'n';
            if (write(report[1], &result, 1) != 1)
                _exit(2);
            char any;
            (void)!read(release[0], &any, 1);
            // _exit rather than exit, so the child doesn't run the exit handlers or flush the
            // buffered output it inherited from the test program.
            _exit(0);
        }
        // Without this close the read below could wait forever if the child died before reporting,
        // since the parent itself would keep the pipe open.
        close(report[1]);
        close(release[0]);
        release_ = release[1];
        char result = 0;
        if (read(report[0], &result, 1) == 1)
            opened_ = result == 'y';
        close(report[0]);
    }
    ~Child() { finish(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // True from a successful fork until finish(). Tests assert it before opened(), because
    // opened() is also false when no child ran at all.
    bool started() const { return pid_ > 0; }
    bool opened() const { return opened_; }
    // lets the child end and reaps it; its open ends with it
    void finish() {
        // Both steps reset their member to -1, so finish() can be called by a test and again by
        // the destructor. The close must come before waitpid: the child exits only once its read
        // ends, and waiting first would hang.
        if (release_ >= 0) {
            close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool opened_ = false;
};

TEST(Files, ShareModeNoneAcrossProcesses) {
    TempDir dir;
    std::string path = dir.file("f.bin");
    WriteFile(path, kOld);

    // a file another process holds without sharing cannot be opened
    {
        Child holder(path, kReadWrite, plat::kShareNone);
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(holder.opened());
        // Wants only to read, and still fails because the child shares nothing. Deletion is
        // refused across processes in the same way.
        FileHandle file(openFile(path, plat::kGenericRead, plat::kShareNone, plat::kOpenExisting));
        EXPECT_FALSE(file.valid());
        EXPECT_EQ(plat::getLastError(), plat::kErrorSharingViolation);
        EXPECT_EQ(plat::deleteFile(path.c_str()), 0);
        // Returns after the child has been reaped, so its hold on the file is gone before the next
        // open.
        holder.finish();
        file.reset(openFile(path, plat::kGenericRead, plat::kShareNone, plat::kOpenExisting));
        EXPECT_TRUE(file.valid());
    }

    // and the other way round; readers that share reading get in
    FileHandle file(openFile(path, plat::kGenericRead, plat::kShareRead, plat::kOpenExisting));
    ASSERT_TRUE(file.valid());
    // The roles swap: the parent holds the file, sharing reading. This child shares nothing, so it
    // is refused although it only wants to read.
    Child refused(path, plat::kGenericRead, plat::kShareNone);
    ASSERT_TRUE(refused.started());
    EXPECT_FALSE(refused.opened());
    // This child inherits the parent's write end of refused's release pipe. Destruction in reverse
    // order ends reader first, which lets refused see end of file; finishing refused while reader
    // still runs would block in waitpid.
    Child reader(path, plat::kGenericRead, plat::kShareRead);
    ASSERT_TRUE(reader.started());
    EXPECT_TRUE(reader.opened());
}

TEST(Files, TempFilesAreTheOwnersOnly) {
    namespace fs = std::filesystem;
    constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
    TempDir dir;
    std::string plain = dir.file("plain.bin");
    // Passes no security argument, since openFile hands over null. Owner-only permissions are what
    // the layer gives a new file by default.
    FileHandle file(openFile(plain, kReadWrite, plat::kShareNone, plat::kCreateNew));
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(fs::status(plain).permissions(), kOwnerOnly);

    plat::TempFileSecurity *security = plat::buildTempFileSecurity();
    ASSERT_NE(security, nullptr);
    std::string existing = dir.file("existing.bin");
    WriteFile(existing, kOld);
    // Opens the file to everybody first, so the owner-only result below must come from
    // applyTempFileSecurity.
    fs::permissions(existing, fs::perms::all);
    EXPECT_EQ(plat::applyTempFileSecurity(security, existing.c_str()), 1);
    EXPECT_EQ(fs::status(existing).permissions(), kOwnerOnly);
    std::string missing = dir.file("no-such-dir") + "/f.bin";
    EXPECT_EQ(plat::applyTempFileSecurity(security, missing.c_str()), 0);
    plat::freeTempFileSecurity(security);
}

// Files the job creates are the owner's to read and write whatever the
// umask takes away, and never anybody else's.
TEST(Files, TempFilesAreTheOwnersUnderEveryUmask) {
    namespace fs = std::filesystem;
    constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
    // Octal masks. A plain create with mode 0600 survives masks up to 0177, but 0277 would leave
    // 0400, 0477 would leave 0200 and 0777 nothing. Those last three show that the layer sets the
    // mode apart from the umask.
    for (mode_t mask : {0000, 0022, 0077, 0177, 0277, 0477, 0777}) {
        SCOPED_TRACE(mask);
        // Created before the umask changes, so the directory keeps permissions that let the files
        // be made in it.
        TempDir dir;
        // The umask belongs to the whole process. Up to the call that restores it there is no
        // ASSERT, as an early return would leave the mask in force for later tests.
        const mode_t previous = umask(mask);
        plat::TempFileSecurity *security = plat::buildTempFileSecurity();
        char name[plat::kMaxPath] = {};
        const uint32_t number = plat::getTempFileName(dir.path().c_str(), "kv", 0, name);
        // The null check stands in for the ASSERT on security, which has to wait until the umask
        // is restored.
        const int applied = security ? plat::applyTempFileSecurity(security, name) : 0;
        // kOpenAlways accepts the file already present under this name, while the second open
        // creates a new one. Between them they cover tightening an existing file and creating one
        // with the right mode.
        FileHandle named(plat::createFile(name, kReadWrite, plat::kShareNone, security,
                                          plat::kOpenAlways, plat::kFileAttributeTemporary));
        const std::string fresh = dir.file("fresh.bin");
        FileHandle created(plat::createFile(fresh.c_str(), kReadWrite, plat::kShareNone, security,
                                            plat::kCreateNew, plat::kFileAttributeTemporary));
        umask(previous);
        ASSERT_NE(security, nullptr);
        EXPECT_NE(number, 0u);
        EXPECT_EQ(applied, 1);
        EXPECT_TRUE(named.valid());
        EXPECT_TRUE(created.valid());
        EXPECT_EQ(fs::status(name).permissions(), kOwnerOnly);
        EXPECT_EQ(fs::status(fresh).permissions(), kOwnerOnly);
        plat::freeTempFileSecurity(security);
    }
}

// The emulation's own guard: a file with a view of it in this process is not
// cut under the view (Windows refuses it too, for every process).
TEST(Files, MappedFileIsNotCut) {
    TempDir dir;
    std::string path = dir.file("f.bin");
    WriteFile(path, kOld);
    FileHandle file(openFile(path, plat::kGenericRead, kShareAll, plat::kOpenExisting));
    ASSERT_TRUE(file.valid());
    plat::Handle mapping = plat::createFileMapping(file.get(), plat::kPageReadonly);
    ASSERT_NE(mapping, nullptr);
    void *view = plat::mapViewOfFile(mapping, plat::kFileMapRead);
    ASSERT_NE(view, nullptr);
    // Only the view remains from here on. The refusal below shows that the view itself protects
    // the file, without an open mapping handle.
    plat::closeHandle(mapping);
    // kCreateAlways would cut the file to zero length. Both handles share everything, so the view
    // and not the share modes refuses it, with an error of its own.
    FileHandle cutter(openFile(path, kReadWrite, kShareAll, plat::kCreateAlways));
    EXPECT_FALSE(cutter.valid());
    EXPECT_EQ(plat::getLastError(), plat::kErrorUserMappedFile);
    EXPECT_EQ(std::memcmp(view, kOld, std::strlen(kOld)), 0);
    EXPECT_EQ(plat::unmapViewOfFile(view), 1);
    // The same open succeeds once the view is gone, even though the first file handle is still
    // open.
    cutter.reset(openFile(path, kReadWrite, kShareAll, plat::kCreateAlways));
    EXPECT_TRUE(cutter.valid());
}

#endif

} // namespace
