/*
 * Drives a job through its page ends and document end by calling the ordering functions directly.
 * endPages splits a list into tokens for endPage, which writes the page file if there is one and
 * lists the entry, either alone through appendPage or together with the sheet's close through
 * EndSheet. The section counters in the job decide when a sheet or an explicit signature is
 * complete, so each listed page must be counted. endDocument comes after the last page and
 * completes what is still open.
 */
#include "order_job.h"

#include "order/booklet.h"
#include "order/reverse_order.h"
#include "order/sheet.h"
#include "order/sheet_entries.h"
#include "records/index_entry.h"
#include "records/page_header.h"
#include "records/text.h"
#include "spool/page_index.h"
#include "spool/spool_file.h"
#include "spool_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace ordertest {

// dir_ is declared before job_, so the directory exists when its path is passed on.
OrderJob::OrderJob(uint32_t pagesPerSheet, uint32_t jobFlags, uint32_t jobFlags2)
    : job_(dir_.path()) {
    job_->pagesPerSheet = pagesPerSheet;
    job_->jobFlags.set(jobFlags);
    job_->jobFlags2.set(jobFlags2);
    job_->indexFile = job_.createIndex(job_->indexFileName);
    job_->index2File = job_.createIndex(job_->index2FileName);
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_NE(job_->indexFile, plat::kInvalidHandle);
    EXPECT_NE(job_->index2File, plat::kInvalidHandle);
}

OrderJob::~OrderJob() = default;

void OrderJob::writeFile(const std::string &name, const std::vector<uint8_t> &bytes) {
    plat::Handle file =
        plat::createFile(dir_.file(name).c_str(), plat::kGenericWrite, plat::kShareNone, nullptr,
                         plat::kCreateAlways, plat::kFileAttributeNormal);
    ASSERT_NE(file, plat::kInvalidHandle);
    uint32_t written = 0;
    // An empty file is created without a write. Any other file takes exactly one, which tests that
    // fail the n-th write count on.
    if (!bytes.empty()) {
        EXPECT_TRUE(
            plat::writeFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written));
    }
    plat::closeHandle(file);
}

void OrderJob::writePage(const std::string &name, uint32_t pageFlags, uint32_t dataBytes) {
    std::vector<uint8_t> bytes(kPageHeaderSize + dataBytes, 0x55);
    std::copy(std::begin(kSpoolFileSignature), std::end(kSpoolFileSignature), bytes.begin());
    if (dataBytes >= kPageFlagsSize) {
        // The flags go in lowest byte first: 0x0800 ends the file with 00 08 00 00.
        for (uint32_t i = 0; i < kPageFlagsSize; ++i)
            bytes[bytes.size() - kPageFlagsSize + i] = static_cast<uint8_t>(pageFlags >> (8 * i));
    }
    writeFile(name, bytes);
}

void OrderJob::append(const std::vector<uint8_t> &bytes, uint32_t target) {
    ASSERT_EQ(AppendIndex(*job_, bytes.data(), static_cast<uint32_t>(bytes.size()), target), 1);
}

void OrderJob::appendPage(const std::string &name) {
    std::vector<uint8_t> entry{kEntryPage};
    entry.insert(entry.end(), name.begin(), name.end());
    entry.push_back(0);
    append(entry, kTargetByOrder);
    ++job_->sectionPages;
    ++job_->jobPages;
}

int OrderJob::endPage(const std::string &token) {
    std::string name = token;
    if (token[0] == '!') {
        name = token.substr(1);
    } else if (token[0] == '~') {
        name = token.substr(1);
        writePage(name, kFlagsBlank, 2);
    } else {
        bool blank = token[0] >= 'a' && token[0] <= 'z';
        writePage(name, blank ? kFlagsBlank : kFlagsContent);
    }
    JobContext &job = *job_;
    // The + 1 stands for this page, which is not counted yet: with two pages per sheet and one
    // listed, 1 + 0 + 1 completes the sheet.
    if (!job.jobFlags.has(kBooklet) &&
        (job.sectionPages + job.sectionBlanks + 1) % SheetSize(job) == 0) {
        // the page that completes a sheet goes in with its group end, as a
        // page end lists it
        HeldEntry held;
        held.bytes[0] = kEntryPage;
        std::memcpy(held.bytes + 1, name.c_str(), name.size() + 1);
        // The length covers the type byte, the name and its terminator, so "A" takes 3 bytes.
        held.length = static_cast<uint32_t>(name.size()) + 2;
        // EndSheet works with counters that already include the held page. If it returns without
        // having listed the entry, both are taken back, so the same page can be ended again.
        ++job.sectionPages;
        ++job.jobPages;
        const int ended = EndSheet(job, &held);
        if (!held.listed) {
            --job.sectionPages;
            --job.jobPages;
        }
        return ended;
    }
    appendPage(name);
    if (job.jobFlags.has(kBooklet)) {
        // In reverse order no signature is imposed early; all of them wait for endDocument.
        if (job.jobFlags.has(kExplicitSignature) && !job.jobFlags.has(kReverseOrder) &&
            (job.sectionPages + job.sectionBlanks) % (4 * SheetSize(job)) == 0)
            return ImposeBooklet(job);
        return 1;
    }
    return 1;
}

int OrderJob::endPages(const std::string &tokens) {
    std::istringstream in(tokens);
    std::string token;
    // An empty list succeeds, and the tokens after a failed one are not ended.
    while (in >> token)
        if (!endPage(token))
            return 0;
    return 1;
}

int OrderJob::endDocument() {
    JobContext &job = *job_;
    const int completed = job.jobFlags.has(kBooklet) ? ImposeBooklet(job) : FillSheet(job);
    if (!completed)
        return 0;
    // Only a reverse-order booklet is turned here. Without kBooklet, reverse-order sheets remain
    // in the second index after this call.
    return job.jobFlags.has(kReverseOrder) && job.jobFlags.has(kBooklet) ? TurnSecondIndex(job) : 1;
}

std::string OrderJob::first() {
    return kvtest::DescribeIndex(job_->indexFile, job_->indexLength);
}

std::string OrderJob::second() {
    return kvtest::DescribeIndex(job_->index2File, job_->index2Length);
}

} // namespace ordertest
