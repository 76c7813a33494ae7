// The spooler calls over the host's printer record: the size query and the
// real query of the level-2 records, and printer writes. The Windows build
// talks to the real spooler instead.
#ifndef _WIN32
#include "host_printer.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::u16string textAt(plat::WideText text) {
    return text ? std::u16string(reinterpret_cast<const char16_t *>(text)) : u"(null)";
}

bool inside(const std::vector<uint8_t> &buffer, plat::WideText text) {
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    return p >= buffer.data() && p < buffer.data() + buffer.size();
}

// Size query, one byte short, then the real query into a buffer of the size
// reported.
template <typename Query>
std::vector<uint8_t> queryRecord(Query query) {
    uint32_t needed = 0;
    plat::setLastError(0);
    EXPECT_EQ(query(nullptr, 0, &needed), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorInsufficientBuffer);
    EXPECT_GT(needed, 0u);
    std::vector<uint8_t> buffer(needed, 0xEE);
    uint32_t again = 0;
    plat::setLastError(0);
    EXPECT_EQ(query(buffer.data(), needed - 1, &again), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorInsufficientBuffer);
    EXPECT_EQ(again, needed);
    EXPECT_EQ(query(buffer.data(), needed, &again), 1);
    return buffer;
}

TEST(Spooler, PrinterRecordWithItsTexts) {
    kvtest::HostPrinter host;
    host.setPrinter("Büro Drucker \xF0\x9F\x96\xA8", "KV Driver", nullptr);
    std::vector<uint8_t> buffer = queryRecord([&](uint8_t *b, uint32_t size, uint32_t *needed) {
        return plat::getPrinterW(host.handle(), 2, b, size, needed);
    });
    ASSERT_GE(buffer.size(), sizeof(plat::PrinterInfo2));
    plat::PrinterInfo2 info;
    std::memcpy(&info, buffer.data(), sizeof info);
    EXPECT_EQ(textAt(info.printerName), u"Büro Drucker \U0001F5A8");
    EXPECT_EQ(textAt(info.driverName), u"KV Driver");
    EXPECT_EQ(info.comment, nullptr);
    EXPECT_EQ(info.serverName, nullptr);
    EXPECT_TRUE(inside(buffer, info.printerName));
    EXPECT_TRUE(inside(buffer, info.driverName));
    // record, then each text with its terminator, nothing more
    EXPECT_EQ(buffer.size(), sizeof info + 2 * (15 + 1) + 2 * (9 + 1));
}

TEST(Spooler, JobRecordWithItsTextsAndNumbers) {
    kvtest::HostPrinter host;
    kvtest::HostPrinter::Job job;
    job.document = "report.pdf";
    job.userName = "anna";
    job.priority = 7;
    job.totalPages = 12;
    host.setJob(job);
    std::vector<uint8_t> buffer = queryRecord([&](uint8_t *b, uint32_t size, uint32_t *needed) {
        return plat::getJobW(host.handle(), 33, 2, b, size, needed);
    });
    ASSERT_GE(buffer.size(), sizeof(plat::JobInfo2));
    plat::JobInfo2 info;
    std::memcpy(&info, buffer.data(), sizeof info);
    EXPECT_EQ(info.jobId, 33u);
    EXPECT_EQ(host.lastJobId(), 33u);
    EXPECT_EQ(textAt(info.printerName), u"KV Test Printer");
    EXPECT_EQ(textAt(info.userName), u"anna");
    EXPECT_EQ(textAt(info.document), u"report.pdf");
    EXPECT_TRUE(inside(buffer, info.document));
    EXPECT_EQ(info.priority, 7u);
    EXPECT_EQ(info.totalPages, 12u);
    EXPECT_EQ(std::memcmp(&info.submitted, &job.submitted, sizeof job.submitted), 0);
}

// A printer or job the host cannot describe fails without the "too small"
// answer, so the caller never allocates for it; so does any other level.
TEST(Spooler, QueriesTheHostCannotAnswer) {
    kvtest::HostPrinter host;
    host.setJobAvailable(false);
    uint32_t needed = 99;
    plat::setLastError(0);
    EXPECT_EQ(plat::getJobW(host.handle(), 1, 2, nullptr, 0, &needed), 0);
    EXPECT_NE(plat::getLastError(), plat::kErrorInsufficientBuffer);
    EXPECT_EQ(needed, 0u);

    host.setPrinterAvailable(false);
    needed = 99;
    EXPECT_EQ(plat::getPrinterW(host.handle(), 2, nullptr, 0, &needed), 0);
    EXPECT_NE(plat::getLastError(), plat::kErrorInsufficientBuffer);
    EXPECT_EQ(needed, 0u);

    host.setPrinterAvailable(true);
    EXPECT_EQ(plat::getPrinterW(host.handle(), 1, nullptr, 0, &needed), 0);
    EXPECT_NE(plat::getLastError(), plat::kErrorInsufficientBuffer);

    // a handle that is no printer record
    KvHostPrinter empty{};
    EXPECT_EQ(plat::getPrinterW(&empty, 2, nullptr, 0, &needed), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorInvalidHandle);
    EXPECT_EQ(plat::writePrinter(nullptr, "x", 1, &needed), 0);
}

TEST(Spooler, WritePrinterForwardsToTheHost) {
    kvtest::HostPrinter host;
    uint32_t written = 0;
    ASSERT_EQ(plat::writePrinter(host.handle(), "\x1B%-12345X", 9, &written), 1);
    EXPECT_EQ(written, 9u);
    host.setWriteLimit(4);
    ASSERT_EQ(plat::writePrinter(host.handle(), "@PJL", 4, &written), 1);
    ASSERT_EQ(plat::writePrinter(host.handle(), "abcdef", 6, &written), 1);
    EXPECT_EQ(written, 4u); // a short write is reported as such
    EXPECT_EQ(host.output(), std::string("\x1B%-12345X@PJLabcd"));

    host.failWrite(1);
    EXPECT_EQ(plat::writePrinter(host.handle(), "lost", 4, &written), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(plat::writePrinter(host.handle(), "ok", 2, &written), 1);
    host.failAllWrites(true);
    EXPECT_EQ(plat::writePrinter(host.handle(), "lost", 4, &written), 0);
    EXPECT_EQ(host.output(), std::string("\x1B%-12345X@PJLabcdok"));
    EXPECT_EQ(host.writeCalls(), 6u);
}

} // namespace
#endif
