// A job deletes only the files it still owns: names whose files it has
// printed and deleted, or dropped, may belong to another job's files by the
// time it closes.
#include "file_bytes.h"
#include "records/index_entry.h"
#include "records/page_header.h"
#include "whole_job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using jobtest::Lines;
using jobtest::WholeJob;

std::string Signature() {
    return std::string(reinterpret_cast<const char *>(kSpoolFileSignature), kSpoolSignatureSize);
}

// Another job's page file under a name, its header naming a settings file.
void WriteForeignPage(const fs::path &path, const std::string &settings) {
    PageHeader header{};
    std::memcpy(header.signature, kSpoolFileSignature, kSpoolSignatureSize);
    std::memcpy(header.settingsFileName, settings.c_str(), settings.size() + 1);
    kvtest::WriteFile(path.string(),
                      std::string(reinterpret_cast<const char *>(&header), sizeof header) +
                          "another job's page");
}

// The page names the first index lists.
std::vector<std::string> ListedPages(const std::string &index) {
    const std::string bytes = kvtest::ReadFile(index).substr(kSpoolSignatureSize);
    std::vector<std::string> names;
    for (size_t at = 0; at < bytes.size(); ++at) {
        if (static_cast<uint8_t>(bytes[at]) != kEntryPage)
            continue;
        const size_t end = bytes.find('\0', at + 1);
        if (end == std::string::npos)
            break;
        if (end > at + 1)
            names.push_back(bytes.substr(at + 1, end - at - 1));
        at = end;
    }
    return names;
}

TEST(Ownership, FilesUnderPrintedPagesNamesSurviveTheClose) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.page("A"), 1);
    ASSERT_EQ(job.page("B"), 1);
    job.endDoc();
    const fs::path dir = fs::path(job.context().indexFileName).parent_path();
    const std::vector<std::string> printed = ListedPages(job.context().indexFileName);
    ASSERT_EQ(printed.size(), 2u);
    // the thread deleted both; another job of the driver takes the names
    kvtest::WriteFile((dir / "DSPFF00.tmp").string(), Signature() + "another job's settings");
    for (const std::string &name : printed) {
        ASSERT_FALSE(fs::exists(dir / name)) << name;
        WriteForeignPage(dir / name, "DSPFF00.tmp");
    }
    job.close();
    for (const std::string &name : printed)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::exists(dir / "DSPFF00.tmp"));
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "P:B", "E"}));
    EXPECT_EQ(job.reports(), Lines{});
}

// A page end that fails drops the page file; the name it keeps is no longer
// the job's.
TEST(Ownership, AFileUnderADroppedPagesNameSurvivesTheClose) {
    WholeJob job;
    ASSERT_TRUE(job.start());
    ASSERT_EQ(job.settings(job.record("S1")), 1);
    ASSERT_EQ(job.page("A"), 1);
    ASSERT_EQ(job.startPage(), 1);
    const std::string dropped = job.context().pageFileName;
    job.failWritesTo(job.context().indexFile);
    EXPECT_EQ(job.endPage(), 0);
    job.failWritesTo(nullptr);
    ASSERT_FALSE(fs::exists(dropped));
    WriteForeignPage(dropped, "");
    job.endDoc();
    job.close();
    EXPECT_TRUE(fs::exists(dropped));
    EXPECT_EQ(job.frames(), (Lines{"O:S1", "P:A", "E"}));
    EXPECT_EQ(job.reports(), Lines{"504"});
}

} // namespace
