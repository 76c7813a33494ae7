// A job deletes only the files it still owns: names whose files it has
// printed and deleted, or dropped, may belong to another job's files by the
// time it closes.
#include "file_bytes.h"
#include "ops_override.h"
#include "records/page_header.h"
#include "spool_bytes.h"
#include "whole_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using jobtest::Lines;
using jobtest::Record;
using jobtest::WholeJob;

using kvtest::Signature;

// Another job's page file under a name, its header naming a settings file.
void WriteForeignPage(const fs::path &path, const std::string &settings) {
    kvtest::WriteFile(path.string(),
                      kvtest::Bytes(kvtest::SignedPageHeader(settings)) + "another job's page");
}

// A whole page, its file's name kept: start, data, end.
int Page(WholeJob &job, const std::string &label, std::vector<fs::path> &files) {
    if (!job.startPage())
        return 0;
    files.emplace_back(job.context().pageFileName);
    const std::string data = label + "#" + std::string(4, '\0');
    if (!job.write(data.data(), static_cast<uint32_t>(data.size())))
        return 0;
    return job.endPage();
}

TEST(Ownership, FilesUnderPrintedPagesNamesSurviveTheClose) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    std::vector<fs::path> printed;
    ASSERT_EQ(Page(job, "A", printed), 1);
    ASSERT_EQ(Page(job, "B", printed), 1);
    job.endDoc();
    const fs::path dir = printed[0].parent_path();
    // the thread deleted both; another job of the driver takes the names
    kvtest::WriteFile((dir / "DSPFF00.tmp").string(), Signature() + "another job's settings");
    for (const fs::path &page : printed) {
        ASSERT_FALSE(fs::exists(page)) << page;
        WriteForeignPage(page, "DSPFF00.tmp");
    }
    job.close();
    for (const fs::path &page : printed)
        EXPECT_TRUE(fs::exists(page)) << page;
    EXPECT_TRUE(fs::exists(dir / "DSPFF00.tmp"));
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "P:B", "E"}));
    EXPECT_EQ(job.reports(), Lines{});
}

// A page end that fails drops the page file (and the job); the name it
// keeps is no longer the job's.
TEST(Ownership, AFileUnderADroppedPagesNameSurvivesTheClose) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.page("A"), 1);
    ASSERT_EQ(job.startPage(), 1);
    const std::string dropped = job.context().pageFileName;
    // inside the page the thread prints A before the job fails
    ASSERT_TRUE(jobtest::Eventually([&] { return job.frames().size() >= 2; }));
    job.failWritesTo(job.context().indexFile);
    EXPECT_EQ(job.endPage(), 0);
    job.failWritesTo(nullptr);
    EXPECT_TRUE(job.context().jobFlags.has(kJobFailed));
    ASSERT_FALSE(fs::exists(dropped));
    WriteForeignPage(dropped, "");
    job.endDoc();
    job.close();
    EXPECT_TRUE(fs::exists(dropped));
    // failed from the spooler side, the thread leaves the session as an abort does
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A"}));
    EXPECT_EQ(job.reports(), Lines{"504"});
}

// Every deletion of the job, from both threads, by path.
struct Deletions {
    std::atomic_flag busy = ATOMIC_FLAG_INIT; // the Windows runtime has no std::mutex
    std::map<std::string, int> paths;
};

int CountedDelete(const char *path) {
    Deletions &d = kvtest::DoubleState<Deletions>();
    while (d.busy.test_and_set(std::memory_order_acquire)) {
    }
    d.paths[path ? path : ""] += 1;
    d.busy.clear(std::memory_order_release);
    return kvtest::DoubleNext<Deletions>().deleteFile(path);
}

struct OnceCase {
    const char *name;
    Record (*first)(WholeJob &);
    Record (*second)(WholeJob &);
};

// A settings file that a sheet's other half may name again is kept for the
// end of the output; one deleted before that is not deleted there once more,
// when its name may be another file's.
const OnceCase kOnceCases[] = {
    {"HalvesExchangedInTwoSections",
     [](WholeJob &j) {
         return j.record("S1")
             .word(DocSettings::kModelId, jobtest::kModelExchange)
             .layout(1)
             .duplex();
     },
     [](WholeJob &j) {
         return j.record("S2")
             .word(DocSettings::kModelId, jobtest::kModelExchange)
             .layout(1)
             .duplex();
     }},
    {"ReverseInTwoSections", [](WholeJob &j) { return j.record("S1").reverse().layout(1); },
     [](WholeJob &j) { return j.record("S2", 18).layout(1); }},
    {"BookletInTwoSections", [](WholeJob &j) { return j.record("S1").booklet(1); },
     [](WholeJob &j) { return j.record("S2", 18).booklet(1); }},
    {"SystemCopies", [](WholeJob &j) { return j.record("S1").systemCopies(2); },
     [](WholeJob &j) { return j.record("S2", 18).systemCopies(2); }},
};

class DeletedOnce : public testing::TestWithParam<OnceCase> {};

TEST_P(DeletedOnce, EveryFileOfTheJobIsDeletedOnce) {
    WholeJob job;
    kvtest::Double<Deletions> deletions;
    deletions.table().deleteFile = CountedDelete;
    deletions.install();
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(GetParam().first(job)), 1);
    for (const char *label : {"A", "B", "C", "D", "E"})
        ASSERT_EQ(job.page(label), 1);
    ASSERT_EQ(job.settings(GetParam().second(job)), 1);
    for (const char *label : {"F", "G", "H"})
        ASSERT_EQ(job.page(label), 1);
    job.endDoc();
    job.close();
    EXPECT_EQ(job.reports(), Lines{});
    EXPECT_EQ(job.leftFiles(), std::vector<std::string>{});
    for (const auto &[path, times] : deletions.state().paths)
        EXPECT_EQ(times, 1) << path;
}

INSTANTIATE_TEST_SUITE_P(Jobs, DeletedOnce, testing::ValuesIn(kOnceCases),
                         [](const testing::TestParamInfo<OnceCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
