// The check of the page indexes before the output thread starts, the first
// page header's overlay values, and the local copy of a remote overlay source.
#include "bare_job.h"
#include "file_bytes.h"
#include "ops_override.h"
#include "platform/fault.h"
#include "records/index_entry.h"
#include "records/page_header.h"
#include "records/text.h"
#include "spool/index_validation.h"
#include "spool_bytes.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using kvtest::IndexEntry;
using kvtest::Signature;
// Builds page files and spool indexes in a temp directory and checks what the index validation
// returns for them and leaves in the job. PageBytes makes a page file, WritePage stores it,
// SetIndex writes entries behind a signature and opens them as the job's first index, and Validate
// walks that index. The first page header met is kept in the job under kFirstHeaderChecked, so a
// test that wants a header taken again must clear that flag. RemoteOverlay adds a faked drive
// type, which makes the walk copy the overlay source into the job's directory.
std::string Byte(uint8_t b) {
    return std::string(1, static_cast<char>(b));
}

using kvtest::WriteFile;

using kvtest::ReadFile;

// A page file: its header with an overlay switch and source path, then data.
std::string PageBytes(uint32_t overlaySwitch, const std::string &source) {
    PageHeader header = kvtest::SignedPageHeader();
    header.overlaySwitch = overlaySwitch;
    header.overlayBlock[0] = 0x5A; // a byte of the block that is not the path
    // The extra byte is the terminator. Path and terminator together have to fit between
    // kOverlayPathOffset and the end of the block.
    std::memcpy(header.overlayBlock + kOverlayPathOffset, source.c_str(), source.size() + 1);
    return kvtest::Bytes(header) + "data";
}

// Each test starts with two good pages, a settings file and a file too short for a page header.
// SetIndex has to run before Validate, since the index handle starts out invalid.
class Validation : public ::testing::Test {
protected:
    Validation() {
        WritePage("DSPA.tmp", 0, "");
        WritePage("DSPB.tmp", 0, "");
        WriteFile(dir_.file("DSPS.tmp"), Signature() + std::string(kDocSettingsSize, '\0'));
        WriteFile(dir_.file("DSPshort.tmp"), Signature() + "short");
        // files that a name with a directory part would reach
        fs::create_directory(dir_.file("sub"));
        // This copy is a complete page: if the walk followed sub/DSPA.tmp the result would be 1,
        // so the 0 expected for such names shows that the name itself was refused.
        WriteFile(dir_.file("sub") + plat::kPathSeparator + "DSPA.tmp", PageBytes(0, ""));
        WriteFile(dir_.file("sub") + plat::kPathSeparator + "DSPS.tmp", Signature() + "s");
    }
    // the index is the fixture's own: the job does not close it
    ~Validation() override {
        // The destructor body runs before the members are destroyed, so job_ goes with a null
        // indexFile and the handle is closed once, here, while the directory still exists.
        job_->indexFile = nullptr;
        if (index_ != plat::kInvalidHandle)
            plat::closeHandle(index_);
    }

    void WritePage(const std::string &name, uint32_t overlaySwitch, const std::string &source) {
        WriteFile(dir_.file(name), PageBytes(overlaySwitch, source));
    }

    // The first index of the job holding these entries behind its signature.
    void SetIndex(const std::string &entries) {
        // the job closes its last index when it goes
        if (index_ != plat::kInvalidHandle)
            plat::closeHandle(index_);
        const std::string path = dir_.file("DSPI.tmp");
        // The old handle is closed before this rewrite because it was opened with kShareNone,
        // which on Windows refuses a second open of the same file.
        WriteFile(path, Signature() + entries);
        index_ = plat::createFile(path.c_str(), plat::kGenericRead | plat::kGenericWrite,
                                  plat::kShareNone, nullptr, plat::kOpenExisting, 0);
        job_->indexFile = index_;
        ASSERT_NE(index_, plat::kInvalidHandle);
        // The length counts the entry bytes and leaves out the signature in front of them.
        job_->indexLength = static_cast<uint32_t>(entries.size());
    }

    int Validate() { return ValidateIndex(*job_, index_, job_->indexLength); }

    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    JobContext &job() { return *job_; }
    const kvtest::TempDir &dir() const { return dir_; }

private:
    // dir_ has to stay declared before job_: job_ is initialised from its path, and on destruction
    // job_ is gone before the directory is.
    kvtest::TempDir dir_;
    kvtest::BareJob job_{dir_.path()};
    plat::Handle index_ = plat::kInvalidHandle;
};

struct IndexCase {
    const char *name;
    std::string entries;
    int result;
};

class IndexWalk : public Validation, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(IndexWalk, GivesTheStateOfTheLastPageExamined) {
    SetIndex(GetParam().entries);
    EXPECT_EQ(Validate(), GetParam().result);
}

const std::string kEnd = Byte(kEntryEndGroup);
// The length is given because the bytes contain zeros: built from the pointer alone, the string
// would end after two bytes instead of five.
const std::string kRepeat("\x05\x02\x00\x00\x00", 5);

// The result follows the last thing examined: missing settings and then a good page give 1, the
// other way round 0. A blank name sets the state to 0 but does not use up its group's one look, so
// BlankThenPage still examines DSPA.tmp and gives 1, while BlankGroupLast ends at 0. In
// NameWithoutEnd the literal is split after the 01 escape because a hex escape takes in the hex
// digits that follow, and the D of DSPB is one.
INSTANTIATE_TEST_SUITE_P(
    Entries, IndexWalk,
    ::testing::Values(
        IndexCase{"OnePage", IndexEntry(1, "DSPA.tmp") + kEnd, 1},
        IndexCase{"OpenGroup", IndexEntry(1, "DSPA.tmp"), 1},
        IndexCase{"PageFileMissing", IndexEntry(1, "DSPX.tmp") + kEnd, 0},
        IndexCase{"HeaderCutShort", IndexEntry(1, "DSPshort.tmp") + kEnd, 0},
        IndexCase{"SkippedPageCounts", IndexEntry(6, "DSPA.tmp") + kEnd, 1},
        // only the first page of a group is looked at
        IndexCase{"LaterPageOfGroupNotExamined",
                  IndexEntry(1, "DSPA.tmp") + IndexEntry(1, "DSPX.tmp") + kEnd, 1},
        IndexCase{"MissingFirstPageOfSecondGroup",
                  IndexEntry(1, "DSPA.tmp") + kEnd + IndexEntry(1, "DSPX.tmp") + kEnd, 0},
        IndexCase{"MissingSettingsThenPage",
                  IndexEntry(0xFC, "DSPX.tmp") + IndexEntry(1, "DSPA.tmp") + kEnd, 1},
        IndexCase{"PageThenMissingSettings",
                  IndexEntry(1, "DSPA.tmp") + kEnd + IndexEntry(0xFC, "DSPX.tmp"), 0},
        IndexCase{"SettingsPresent",
                  IndexEntry(0xFC, "DSPS.tmp") + IndexEntry(1, "DSPB.tmp") + kEnd, 1},
        IndexCase{"BlankThenPage", IndexEntry(1, "") + IndexEntry(1, "DSPA.tmp") + kEnd, 1},
        IndexCase{"BlankGroupLast", IndexEntry(1, "DSPA.tmp") + kEnd + IndexEntry(1, "") + kEnd, 0},
        IndexCase{"RepeatGroupStepped", IndexEntry(1, "DSPA.tmp") + kEnd + kRepeat + kEnd, 1},
        IndexCase{"CountOfType4Stepped",
                  IndexEntry(1, "DSPA.tmp") + kEnd + "\x04\xFF\xFF\xFF\xFF" + kEnd, 1},
        IndexCase{"EndOfJob", IndexEntry(1, "DSPA.tmp") + kEnd + Byte(kEntryEndJob), 1},
        IndexCase{"UnknownTypeLast", IndexEntry(1, "DSPA.tmp") + kEnd + Byte(0x02), 0},
        IndexCase{"UnknownTypeThenPage", Byte(0x03) + IndexEntry(1, "DSPA.tmp") + kEnd, 1},
        // damaged entries: never read past, never taken as a path
        IndexCase{"NameWithoutEnd",
                  IndexEntry(1, "DSPA.tmp") + kEnd +
                      "\x01"
                      "DSPB",
                  0},
        IndexCase{"CountCutShort", IndexEntry(1, "DSPA.tmp") + kEnd + "\x05\x01", 0},
        IndexCase{"PathInName", IndexEntry(1, "sub/DSPA.tmp") + kEnd, 0},
        IndexCase{"ParentInName", IndexEntry(1, "sub/../DSPA.tmp") + kEnd, 0},
        IndexCase{"BackslashInName", IndexEntry(1, "sub\\DSPA.tmp") + kEnd, 0},
        IndexCase{"SettingsNameWithPath",
                  IndexEntry(1, "DSPA.tmp") + kEnd + IndexEntry(0xFC, "sub/DSPS.tmp"), 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Validation, ReadsNoFurtherThanTheFileHolds) {
    SetIndex(IndexEntry(1, "DSPA.tmp") + kEnd);
    // a byte counter beyond the file (the file was cut on disk)
    EXPECT_EQ(ValidateIndex(job(), job().indexFile, 1u << 20), 1);
}

TEST_F(Validation, FailsWhenTheIndexCannotBeMappedOrTheBufferObtained) {
    SetIndex(IndexEntry(1, "DSPA.tmp") + kEnd);
    {
        // The seam fails the first mapping and lasts to the closing brace. The index is set up
        // before it, so the fault meets the validation and not the setup.
        plat::fault::Scope seam({plat::fault::Kind::MapView, plat::fault::Side::Any, 1, 0});
        EXPECT_EQ(Validate(), 0);
    }
    {
        plat::fault::Scope seam({plat::fault::Kind::Alloc, plat::fault::Side::Any, 1, 0});
        EXPECT_EQ(Validate(), 0);
    }
    EXPECT_EQ(Validate(), 1);
}

TEST_F(Validation, BothIndexesOnlyWhenTheyHoldEntries) {
    SetIndex(IndexEntry(1, "DSPA.tmp") + kEnd);
    EXPECT_EQ(ValidateIndexes(job()), 1);
    job().indexLength = 0;
    job().indexFile = nullptr; // an empty first index is not looked at
    EXPECT_EQ(ValidateIndexes(job()), 1);

    // the second index: a page file that is missing
    const std::string second = dir().file("DSPI2.tmp");
    WriteFile(second, Signature() + IndexEntry(1, "DSPX.tmp"));
    job().index2File = plat::createFile(second.c_str(), plat::kGenericRead, plat::kShareNone,
                                        nullptr, plat::kOpenExisting, 0);
    // Ten bytes cover the entry: its type byte, the eight characters of DSPX.tmp and the
    // terminator. The first index is still empty, so the 0 comes from the second.
    job().index2Length = 10;
    EXPECT_EQ(ValidateIndexes(job()), 0); // the job closes the second index
}

TEST_F(Validation, TakesTheFirstPageHeaderOnce) {
    WritePage("DSPO.tmp", 7, "overlay-one");
    WritePage("DSPP.tmp", 9, "overlay-two");
    SetIndex(IndexEntry(1, "DSPO.tmp") + kEnd + IndexEntry(1, "DSPP.tmp") + kEnd);
    EXPECT_EQ(Validate(), 1);
    EXPECT_TRUE(job().jobFlags.has(kFirstHeaderChecked));
    EXPECT_EQ(job().firstOverlaySwitch, 7u);
    EXPECT_EQ(job().firstOverlayBlock[0], 0x5A);
    EXPECT_STREQ(reinterpret_cast<char *>(job().firstOverlayBlock + kOverlayPathOffset),
                 "overlay-one");
    // a later pass keeps what the first one took
    WritePage("DSPO.tmp", 3, "overlay-three");
    EXPECT_EQ(Validate(), 1);
    EXPECT_EQ(job().firstOverlaySwitch, 7u);
}

TEST_F(Validation, HeaderThatCannotBeReadIsTakenAsZeros) {
    // Non-zero leftovers give the zeros below their meaning: they must have been written during
    // the failed pass. The flag is set too, so an unreadable header counts as checked.
    std::memset(job().firstOverlayBlock, 0x77, kOverlayBlockSize);
    job().firstOverlaySwitch = 1;
    SetIndex(IndexEntry(1, "DSPshort.tmp") + kEnd);
    EXPECT_EQ(Validate(), 0);
    EXPECT_TRUE(job().jobFlags.has(kFirstHeaderChecked));
    EXPECT_EQ(job().firstOverlaySwitch, 0u);
    EXPECT_EQ(job().firstOverlayBlock[0], 0);
}

// The platform's answer for drive types, chosen by the test: a location the
// platform reports remote stands in for a network drive on every target.
struct Drives {
    bool remote = true;
};
// The table slot takes a plain function, so the test's choice reaches it through DoubleState. The
// path is ignored: while remote is true, every location counts as remote.
uint32_t FakeDriveType(const char *) {
    return kvtest::DoubleState<Drives>().remote ? plat::kDriveRemote : plat::kDriveFixed;
}

class RemoteOverlay : public Validation {
protected:
    RemoteOverlay() {
        drives_.table().getDriveType = FakeDriveType;
        drives_.install();
        source_ = sourceDir_.file("form.ovl");
        WriteFile(source_, "overlay form bytes");
    }

    // Files of the temp directory other than the page files and the index.
    std::vector<std::string> Copies() const {
        std::vector<std::string> copies;
        // Names are filtered against a fixed list, so a test that adds a file of another name to
        // the directory has to extend the list, or the file counts as a copy.
        for (const std::string &name : Files())
            if (name != "DSPA.tmp" && name != "DSPB.tmp" && name != "DSPS.tmp" &&
                name != "DSPshort.tmp" && name != "DSPI.tmp" && name != "DSPO.tmp" && name != "sub")
                copies.push_back(name);
        return copies;
    }
    // Reads up to the first zero byte, so it needs a terminated path; the test that fills the
    // block without one does not call it.
    std::string RememberedPath() {
        return reinterpret_cast<const char *>(job().firstOverlayBlock + kOverlayPathOffset);
    }

    kvtest::Double<Drives> drives_;
    kvtest::TempDir sourceDir_;
    std::string source_;
};

TEST_F(RemoteOverlay, IsCopiedIntoTheTempDirectoryAndRemovedAtTheEnd) {
    WritePage("DSPO.tmp", 1, source_);
    SetIndex(IndexEntry(1, "DSPO.tmp") + kEnd);
    ASSERT_EQ(Validate(), 1);
    const std::vector<std::string> copies = Copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].substr(0, 3), "DSP");
    // The remembered header now names the copy instead of the source, while the switch and the
    // block's first byte stay as read from the page.
    EXPECT_EQ(RememberedPath(), dir().file(copies[0]));
    EXPECT_EQ(std::string(job().overlayCopyPath), dir().file(copies[0]));
    EXPECT_EQ(ReadFile(dir().file(copies[0])), "overlay form bytes");
    EXPECT_EQ(job().firstOverlaySwitch, 1u);
    EXPECT_EQ(job().firstOverlayBlock[0], 0x5A);

    RemoveOverlayCopy(job());
    EXPECT_TRUE(Copies().empty());
    EXPECT_TRUE(fs::exists(source_));
}

TEST_F(RemoteOverlay, StaysInKeepFilesMode) {
    job().jobFlags.set(kKeepFilesMode);
    WritePage("DSPO.tmp", 1, source_);
    SetIndex(IndexEntry(1, "DSPO.tmp") + kEnd);
    ASSERT_EQ(Validate(), 1);
    RemoveOverlayCopy(job());
    EXPECT_EQ(Copies().size(), 1u);
}

TEST_F(RemoteOverlay, UnreachableSourceTurnsTheOverlayOff) {
    const std::string gone = sourceDir_.file("gone.ovl");
    WritePage("DSPO.tmp", 1, gone);
    SetIndex(IndexEntry(1, "DSPO.tmp") + kEnd);
    EXPECT_EQ(Validate(), 1); // not a failure of the validation
    EXPECT_EQ(job().firstOverlaySwitch, 0u);
    EXPECT_TRUE(Copies().empty());
    EXPECT_EQ(job().overlayCopyPath[0], '\0');
}

TEST_F(RemoteOverlay, NoCopyNameOrNoCopyTurnsTheOverlayOff) {
    for (plat::fault::Kind kind : {plat::fault::Kind::TempName, plat::fault::Kind::FileCopy}) {
        SCOPED_TRACE(plat::fault::kindName(kind));
        // Without this the second round would keep what the first one took, and the FileCopy fault
        // would not be reached.
        job().jobFlags.clear(kFirstHeaderChecked);
        WritePage("DSPO.tmp", 1, source_);
        SetIndex(IndexEntry(1, "DSPO.tmp") + kEnd);
        plat::fault::Scope seam({kind, plat::fault::Side::Any, 1, 0});
        EXPECT_EQ(Validate(), 1);
        EXPECT_EQ(job().firstOverlaySwitch, 0u);
        EXPECT_TRUE(Copies().empty());
        EXPECT_EQ(RememberedPath(), source_);
    }
}

TEST_F(RemoteOverlay, NothingIsCopiedWithoutSwitchOrFromALocalSource) {
    WritePage("DSPO.tmp", 0, source_);
    SetIndex(IndexEntry(1, "DSPO.tmp") + kEnd);
    EXPECT_EQ(Validate(), 1);
    EXPECT_TRUE(Copies().empty());
    EXPECT_EQ(RememberedPath(), source_);

    // The first half has a remote source but switch 0; this half has the switch on but a local
    // source. Either one alone prevents the copy.
    drives_.state().remote = false;
    job().jobFlags.clear(kFirstHeaderChecked);
    WritePage("DSPO.tmp", 1, source_);
    EXPECT_EQ(Validate(), 1);
    EXPECT_TRUE(Copies().empty());
    EXPECT_EQ(RememberedPath(), source_);
    EXPECT_EQ(job().firstOverlaySwitch, 1u);
}

TEST_F(RemoteOverlay, PathWithoutItsEndIsNotCopied) {
    std::string page = PageBytes(1, "");
    // PageBytes puts a terminator behind the path, so the finished bytes are overwritten here:
    // from the path offset to the end of the block no zero byte remains.
    std::memset(&page[24 + kOverlayPathOffset], 'p', kOverlayBlockSize - kOverlayPathOffset);
    WriteFile(dir().file("DSPO.tmp"), page);
    SetIndex(IndexEntry(1, "DSPO.tmp") + kEnd);
    EXPECT_EQ(Validate(), 1);
    EXPECT_TRUE(Copies().empty());
}

#ifndef _WIN32
// The posix backend names network places by $KVSPOOL_REMOTE_DIRS: the real
// drive-type query, with no fake in between.
TEST_F(Validation, RemoteDirectoryOfThePosixBackend) {
    kvtest::TempDir remote;
    const std::string source = remote.file("form.ovl");
    WriteFile(source, "remote bytes");
    const char *old = std::getenv("KVSPOOL_REMOTE_DIRS");
    // setenv may invalidate the pointer from getenv, so the value is copied first; old itself
    // later just tells an unset variable from an empty one.
    const std::string saved = old ? old : "";
    setenv("KVSPOOL_REMOTE_DIRS", remote.path().c_str(), 1);
    WritePage("DSPO.tmp", 1, source);
    SetIndex(IndexEntry(1, "DSPO.tmp") + kEnd);
    EXPECT_EQ(Validate(), 1);
    // The environment is restored before the ASSERT below, which could leave the test early and
    // let the changed value reach later tests.
    if (old)
        setenv("KVSPOOL_REMOTE_DIRS", saved.c_str(), 1);
    else
        unsetenv("KVSPOOL_REMOTE_DIRS");
    const std::string copy = job().overlayCopyPath;
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(ReadFile(copy), "remote bytes");
    RemoveOverlayCopy(job());
    EXPECT_FALSE(fs::exists(copy));
}
#endif

} // namespace
