// Whole jobs on a machine that other users share: nothing another user can
// write stops a job or reaches its files, and one broken job does not flood
// the machine with message programs.
#include "config/error_report.h"
#include "file_bytes.h"
#include "records/doc_settings.h"
#include "spool/temp_dir.h"
#include "whole_job.h"

#ifdef _WIN32
#include "win32/backend.h"

#include <windows.h>
#else
#include "unprivileged.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using jobtest::Lines;
using jobtest::WholeJob;

// A job of three pages with no "TempFilePath": it takes a system place.
void RunThreePages(WholeJob &job) {
    job.fixture().registry().deleteValue(job.fixture().registry().driverKey(), kTempFilePathValue);
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    for (const char *label : {"A", "B", "C"})
        ASSERT_EQ(job.page(label), 1) << label;
    job.endDoc();
}

std::string WithoutTrailingSeparator(std::string path) {
    if (path.size() > 1 && path.back() == plat::kPathSeparator)
        path.pop_back();
    return path;
}

// Without "TempFilePath" the job takes the system temp path and prints
// there. On Windows that is GetTempPath2A's answer where the system has it:
// the Wine of these machines has not, and GetTempPathA's answer is taken.
TEST(OtherUsers, WithoutTempFilePathAJobPrintsInTheSystemTempPath) {
    WholeJob job;
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll && GetProcAddress(ntdll, "wine_get_version")) {
        EXPECT_EQ(plat::win32::findTempPath2(), nullptr);
    }
#else
    kvtest::TempDir base;
    kvtest::ScopedEnv tmp("TMPDIR", base.path());
#endif
    char temp[plat::kMaxPath] = {};
    const uint32_t length = plat::getTempPath(sizeof temp, temp);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof temp);
    RunThreePages(job);
    EXPECT_EQ(std::string(job.context().tempDir), WithoutTrailingSeparator(temp));
    job.close();
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "P:B", "P:C", "E"}));
    EXPECT_EQ(job.reports(), Lines{});
}

#ifndef _WIN32

namespace fs = std::filesystem;

// A directory every user may write, as /tmp is (sticky), named by $TMPDIR;
// the other system places name nothing the job could fall back on.
class SharedTemp {
public:
    SharedTemp() {
        fs::permissions(dir_.path(), fs::perms::all | fs::perms::sticky_bit);
        env_.push_back(std::make_unique<kvtest::ScopedEnv>("TMPDIR", dir_.path()));
        env_.push_back(std::make_unique<kvtest::ScopedEnv>("KVSPOOL_WINDOWS_DIR", missing()));
        env_.push_back(std::make_unique<kvtest::ScopedEnv>("KVSPOOL_SYSTEM_DIR", missing()));
    }
    const std::string &path() const { return dir_.path(); }
    std::string own() const { return dir_.file("kvspool-" + std::to_string(geteuid())); }
    std::string missing() const { return dir_.file("missing"); }
    void nameWindowsDirectory(const std::string &dir) {
        env_.push_back(std::make_unique<kvtest::ScopedEnv>("KVSPOOL_WINDOWS_DIR", dir));
    }

private:
    kvtest::TempDir dir_;
    std::vector<std::unique_ptr<kvtest::ScopedEnv>> env_;
};

// What a directory holds, each name with its size and owner.
std::vector<std::string> Holding(const std::string &dir) {
    std::vector<std::string> entries;
    for (const auto &entry : fs::directory_iterator(dir)) {
        struct stat st {};
        lstat(entry.path().c_str(), &st);
        entries.push_back(entry.path().filename().string() + " " + std::to_string(st.st_size) +
                          " " + std::to_string(st.st_uid));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Another user takes every spool name of the shared temp directory: the
// job's names are chosen in its own directory there, it prints, and not one
// of the other user's files is touched.
TEST(OtherUsers, SpoolNamesSquattedInTheSharedTempDirectoryStopNoJob) {
    WholeJob job; // its own directories made before $TMPDIR names the shared one
    SharedTemp shared;
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(kvtest::RunUnprivileged([&]() -> std::string {
                  char name[32];
                  for (unsigned n = 1; n <= 0xFFFF; ++n) {
                      std::snprintf(name, sizeof name, "/DSP%X.tmp", n);
                      const int fd = open((shared.path() + name).c_str(),
                                          O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
                      if (fd < 0)
                          return std::string("cannot make ") + name;
                      close(fd);
                  }
                  return "";
              }),
              "");
    const double squatting =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const std::vector<std::string> squatted = Holding(shared.path());
    ASSERT_EQ(squatted.size(), 0xFFFFu);

    RunThreePages(job);
    EXPECT_EQ(std::string(job.context().tempDir), shared.own());
    job.close();
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "P:B", "P:C", "E"}));
    EXPECT_EQ(job.reports(), Lines{});
    EXPECT_TRUE(fs::is_empty(shared.own()));
    fs::remove(shared.own());
    EXPECT_EQ(Holding(shared.path()), squatted);
    std::printf("65,535 spool names squatted in %.2f s\n", squatting);
}

// Another user makes the job's own directory first (or a link in its
// place): it is refused, shown once, and the job prints in the next place;
// nothing reaches the other user's directory.
TEST(OtherUsers, AnOwnDirectoryAnotherUserMadeIsRefusedWithOneReport) {
    struct Case {
        const char *name;
        bool link; // a link to the other user's directory instead of the directory
    };
    for (const Case &c : {Case{"a directory open to all", false}, Case{"a link", true}}) {
        SCOPED_TRACE(c.name);
        WholeJob job; // its own directories made before $TMPDIR names the shared one
        kvtest::TempDir next;
        SharedTemp shared;
        shared.nameWindowsDirectory(next.path());
        const std::string own = shared.own(); // the job's, not the other user's
        const std::string theirs = c.link ? shared.path() + "/theirs" : own;
        ASSERT_EQ(kvtest::RunUnprivileged([&]() -> std::string {
                      if (mkdir(theirs.c_str(), 0777) != 0 || chmod(theirs.c_str(), 0777) != 0)
                          return "cannot make " + theirs;
                      if (c.link && symlink(theirs.c_str(), own.c_str()) != 0)
                          return "cannot link " + own;
                      return "";
                  }),
                  "");
        RunThreePages(job);
        EXPECT_EQ(std::string(job.context().tempDir), next.path());
        job.close();
        EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "P:B", "P:C", "E"}));
        EXPECT_EQ(plat::fault::calls(plat::fault::Kind::MessageBox), 1u);
        EXPECT_EQ(job.reports(), Lines{});
        EXPECT_TRUE(fs::is_empty(theirs));
        EXPECT_TRUE(fs::is_empty(next.path()));
        EXPECT_EQ(fs::is_symlink(own), c.link);
    }
}

// A form-replay job with the example form module, whose replay directory
// $KVFORM_DIR names a directory every user may write, without the sticky bit
// (the kernel's link protections play no part). Another user has planted a
// link to someone's file, or a file open to all, under the name the job's
// replay file takes: the job prints into a file of its own, and nothing is
// written through what was planted.
TEST(OtherUsers, APlantedReplayFileOrLinkIsNeverWrittenThrough) {
    struct Case {
        const char *name;
        bool link;
    };
    for (const Case &c : {Case{"a link", true}, Case{"a file open to all", false}}) {
        SCOPED_TRACE(c.name);
        WholeJob job;
        job.driver().addStandIn("Form3Module", "kvform");
        kvtest::TempDir shared;
        kvtest::TempDir elsewhere;
        fs::permissions(shared.path(), fs::perms::all);
        const std::string victim = elsewhere.file("victim");
        kvtest::WriteFile(victim, "the victim's own");
        const std::string planted = shared.file("kvform-0000002a.kvr");
        ASSERT_EQ(kvtest::RunUnprivileged([&]() -> std::string {
                      if (c.link)
                          return symlink(victim.c_str(), planted.c_str()) == 0 ? "" : "link";
                      const int fd = open(planted.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
                      if (fd < 0 || fchmod(fd, 0666) != 0)
                          return "file";
                      close(fd);
                      return "";
                  }),
                  "");
        kvtest::ScopedEnv place("KVFORM_DIR", shared.path());
        ASSERT_TRUE(job.start());
        jobtest::Record record = job.record("S1");
        record.formReplay()
            .dword(DocSettings::kReplayFormValue, 42)
            .word(DocSettings::kPaperId, 9)
            .word(DocSettings::kSecondPaperId, 9);
        ASSERT_EQ(job.settings(record), 1);
        const std::string replay = job.context().bannerParameters.replayPath;
        ASSERT_EQ(job.page("A"), 1);
        job.endDoc();
        job.close();
        EXPECT_EQ(job.reports(), Lines{});
        EXPECT_EQ(fs::path(replay).parent_path(),
                  fs::path(shared.file("kvspool-" + std::to_string(geteuid()))));
        const std::string bytes = kvtest::ReadFile(replay);
        ASSERT_GE(bytes.size(), 128u);
        const Lines frames = jobtest::Frames(bytes.substr(128));
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front(), "O:S1");
        EXPECT_EQ(kvtest::ReadFile(victim), "the victim's own");
        if (c.link) {
            EXPECT_TRUE(fs::is_symlink(planted));
        } else {
            EXPECT_EQ(fs::file_size(planted), 0u);
        }
    }
}

#endif

// A job whose job control module cannot be loaded fails every page end with
// 505 twice (the loading's own report and the page end's): the message
// program starts for the first only, and the job counts every one. (Under
// Wine a failed load takes some 16 ms: 200 pages there.)
TEST(OneReportPerCause, ABrokenModuleOverAThousandPagesStartsTheProgramOnce) {
#ifdef _WIN32
    constexpr int kPages = 200;
#else
    constexpr int kPages = 1000;
#endif
    WholeJob job;
    job.driver().setValue("JobConModule", "missing-module");
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    uint32_t failedEnds = 0;
    for (int page = 0; page < kPages; ++page) {
        ASSERT_EQ(job.startPage(), 1) << page;
        const std::string data = "P#" + std::string(4, '\0');
        uint32_t written = 0;
        ASSERT_EQ(job.write(data.data(), static_cast<uint32_t>(data.size()), &written), 1);
        failedEnds += job.endPage() == 0 ? 1 : 0;
    }
    job.endDoc();
    uint32_t times[kReportCodeCount] = {};
    ASSERT_TRUE(JobReportCounts(job.context(), times));
    job.close();
    EXPECT_GE(failedEnds, 1u);
    EXPECT_EQ(job.reports(), Lines{"505"});
    EXPECT_EQ(times[2], 2 * failedEnds); // 505
    EXPECT_EQ(times[0] + times[1] + times[3], 0u);
    EXPECT_TRUE(job.leftFiles().empty());
}

} // namespace
