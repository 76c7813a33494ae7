// Whole jobs whose settings name a driver outside the printer-driver
// directory: the job fails, shows the refusal once, loads no library, starts
// no program and leaves nothing behind.
#include "whole_job.h"

#include "fault.h"
#include "platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using jobtest::WholeJob;
using plat::fault::Kind;

// A string rather than the bare character, because adding a char to a literal such as ".." would
// be pointer arithmetic, not concatenation.
const std::string kSep(1, plat::kPathSeparator);

// The test's driver (ini and modules) copied into dir.
void CopyDriver(const WholeJob &job, const std::string &dir) {
    fs::create_directories(dir);
    for (const auto &entry : fs::directory_iterator(const_cast<WholeJob &>(job).driver().path()))
        fs::copy_file(entry.path(), fs::path(dir) / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
}

// The same place, reached from inside dir through ".." components.
std::string ThroughParent(const std::string &inside, const std::string &target) {
    // With inside "/tmp/d" and target "/tmp/o/driver.ini" the loop finds one separator behind the
    // root and adds one "..". The return adds the last one, since a path has one component more
    // than separators there, giving "/tmp/d/../../tmp/o/driver.ini". The root is cut from target,
    // so with drive letters both paths must be on the same drive.
    const size_t start = plat::kPathSeparator == '/' ? 1 : 3; // "/" or "X:\"
    std::string up = inside;
    for (size_t i = start; i < inside.size(); ++i)
        if (inside[i] == plat::kPathSeparator)
            up += kSep + "..";
    return up + kSep + ".." + kSep + target.substr(start);
}

// Empty when the backend gives no directory or one that does not fit the buffer with its end;
// callers must check for that.
std::string PlatformRoot() {
    char root[plat::kMaxPath] = {};
    const uint32_t n = plat::backendOps().getDriverDirectory(root, sizeof root);
    return n > 0 && n < sizeof root ? std::string(root) : std::string();
}

struct Outcome {
    bool failed = false;
    uint32_t loads = 0, starts = 0, boxes = 0;
    std::vector<std::string> left;
};

// A job of two pages with the settings naming iniPath.
Outcome RunWithIni(WholeJob &job, const std::string &iniPath) {
    Outcome o;
    // A job that does not start returns the defaults, and ExpectRefused rejects those: failed is
    // false and no box was counted.
    if (!job.start())
        return o;
    jobtest::Record record = job.record("S1");
    // Cleared first so that nothing of the path set before remains behind a shorter one; the zeros
    // also end the new path.
    std::memset(record.block() + DocSettings::kDriverIniPath, 0, DocSettings::kDriverIniPathSize);
    std::memcpy(record.block() + DocSettings::kDriverIniPath, iniPath.data(), iniPath.size());
    job.settings(record);
    job.page("A");
    job.page("B");
    job.endDoc();
    // The flag is read while the job is open, the counts and files only after the close, so that
    // they cover the whole job.
    o.failed = job.context().jobFlags.has(kJobFailed);
    job.close();
    o.loads = plat::fault::calls(Kind::ModuleLoad);
    o.starts = plat::fault::calls(Kind::Process);
    o.boxes = plat::fault::calls(Kind::MessageBox);
    o.left = job.leftFiles();
    return o;
}

void ExpectRefused(const Outcome &o, const std::string &what) {
    EXPECT_TRUE(o.failed) << what;
    EXPECT_EQ(o.loads, 0u) << what << ": a library was loaded";
    EXPECT_EQ(o.starts, 0u) << what << ": a program was started";
    EXPECT_EQ(o.boxes, 1u) << what << ": the refusal is shown once";
    EXPECT_EQ(o.left, std::vector<std::string>{}) << what;
}

TEST(DriverRootJobs, AnIniOutsideTheDriverDirectoryLoadsAndStartsNothing) {
    WholeJob job;
    kvtest::TempDir outside;
    CopyDriver(job, outside.path());
    ExpectRefused(RunWithIni(job, outside.file("driver.ini")), "outside");
}

TEST(DriverRootJobs, AnIniReachedThroughParentComponentsLoadsAndStartsNothing) {
    WholeJob job;
    kvtest::TempDir outside;
    CopyDriver(job, outside.path());
    // The path begins inside the driver directory as text but resolves to the copy outside it.
    const std::string ini = ThroughParent(job.driver().path(), outside.file("driver.ini"));
    // Proves that the path resolves, so that the refusal cannot come from a file that is not
    // found.
    ASSERT_TRUE(fs::exists(ini)) << ini;
    ExpectRefused(RunWithIni(job, ini), "through ..");
}

TEST(DriverRootJobs, AnIniInASiblingNamedLikeTheRootLoadsAndStartsNothing) {
    WholeJob job;
    const std::string root = PlatformRoot();
    ASSERT_FALSE(root.empty());
    // The root's own path is a plain text prefix of this one: for a root "/drv" it is "/drvx". A
    // check that compares prefixes without the separator would accept it.
    const std::string sibling = root + "x";
    {
        // The scope ends the TempDir before its parent is removed below.
        kvtest::TempDir dir(sibling);
        CopyDriver(job, dir.path());
        ExpectRefused(RunWithIni(job, dir.file("driver.ini")), "sibling");
    }
    std::error_code ec;
    fs::remove(sibling, ec); // when empty
}

TEST(DriverRootJobs, AnIniInsideNamingModulesOutsideLoadsAndStartsNothing) {
    WholeJob job;
    kvtest::TempDir outside;
    CopyDriver(job, outside.path());
    // The same ini with every module named outside, absolutely or upwards.
    const std::string ini = job.driver().file("elsewhere.ini");
    {
        std::ifstream in(job.driver().iniPath());
        // Closed, and so written out, at the end of this scope, before the job reads the ini.
        std::ofstream out(ini);
        bool up = false;
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) {
                // Values change in turn, starting with an absolute path. The next one drops the
                // driver directory and its separator from the front of ThroughParent's result,
                // which leaves a relative path such as "../../tmp/o/name". Lines without "=" are
                // copied as they are.
                const std::string target = outside.file(line.substr(eq + 1));
                line = line.substr(0, eq + 1) + (up ? ThroughParent(job.driver().path(), target)
                                                          .substr(job.driver().path().size() + 1)
                                                    : target);
                up = !up;
            }
            out << line << "\n";
        }
    }
    ExpectRefused(RunWithIni(job, ini), "modules outside");
}

} // namespace
