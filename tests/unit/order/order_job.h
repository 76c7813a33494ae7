// A job whose pages go through the ordering steps: a temp directory, both
// page indexes open, page files written with the page flags a test chooses,
// and the indexes read back as text (kvtest::DescribeIndex, spool_bytes.h).
#pragma once

#include "bare_job.h"
#include "records/job_context.h"
#include "temp_dir.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ordertest {

constexpr uint32_t kFlagsContent = 0;
constexpr uint32_t kFlagsBlank = 0x0800;

class OrderJob {
public:
    explicit OrderJob(uint32_t pagesPerSheet = 1, uint32_t jobFlags = 0, uint32_t jobFlags2 = 0);
    ~OrderJob();

    JobContext &job() { return *job_; }
    const kvtest::TempDir &dir() const { return dir_; }

    // A page file: the header, dataBytes of page data whose last four bytes
    // are the page flags (fewer than four: no room for them).
    void writePage(const std::string &name, uint32_t pageFlags, uint32_t dataBytes = 16);
    // A file of exactly these bytes.
    void writeFile(const std::string &name, const std::vector<uint8_t> &bytes);

    // Appends raw bytes to an index by target.
    void append(const std::vector<uint8_t> &bytes, uint32_t target);
    // The page entry of name, as a page end appends it where the page does
    // not complete a sheet, counted in the section.
    void appendPage(const std::string &name);

    // A page end as the page boundaries do it: a token of the page list
    // ("A" content, "a" blank, "!A" entry without a page file, "~A" a page
    // file too short for page flags), its entry, the counters, and the sheet
    // completion of a sheet or a booklet; the entry of a page that completes
    // a sheet goes in with the sheet's close. Returns the completion's result.
    int endPage(const std::string &token);
    // Every token of a space-separated page list; 0 at the first failure.
    int endPages(const std::string &tokens);
    // The document end's completion of the last sheet or booklet.
    int endDocument();

    std::string first();
    std::string second();

private:
    kvtest::TempDir dir_;
    kvtest::BareJob job_;
};

} // namespace ordertest
