// The real spooler: a job on Wine's printer as Wine describes it (no user,
// no submission time, no priority), and the printer's bytes arriving at its
// port unchanged.
#include "hook/job_info.h"
#include "kvspool/hooks.h"
#include "platform.h"
#include "records/job_context.h"
#include "wine_printer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <windows.h>

namespace {

using kvtest::WinePrinter;

#define REQUIRE_PRINTER(printer)                                                                   \
    if (!(printer).ready())                                                                        \
    GTEST_SKIP() << (printer).why()

TEST(WinePrinter, JobInformationIsWhatWinesSpoolerReports) {
    WinePrinter printer("Wine job");
    REQUIRE_PRINTER(printer);
    auto job = std::make_unique<JobContext>();
    job->printerHandle = printer.handle();
    job->jobId = printer.jobId();
    job->jobLock = plat::createCriticalSection();
    plat::SystemTime before{};
    plat::getSystemTime(&before);
    GatherJobInfo(*job);
    plat::deleteCriticalSection(job->jobLock);

    const BannerParameters &banner = job->bannerParameters;
    EXPECT_STREQ(job->printerName, WinePrinter::kPrinterName);
    EXPECT_EQ(std::string(job->driverKey), std::string(kDriverKeyRoot) + WinePrinter::kDriverName);
    EXPECT_STREQ(banner.driverName, WinePrinter::kDriverName);
    EXPECT_STREQ(banner.printerComment, WinePrinter::kComment);
    EXPECT_STREQ(banner.printerName, WinePrinter::kPrinterName);
    EXPECT_STREQ(banner.documentName, "Wine job");
    // Wine's job record names no user and carries no submission time: the
    // job takes the current time instead
    EXPECT_STREQ(banner.userName, "");
    EXPECT_EQ(job->submittedTime.year, before.year);
    EXPECT_NE(job->submittedTime.month, 0);
}

TEST(WinePrinter, EveryByteWrittenReachesThePort) {
    WinePrinter printer;
    REQUIRE_PRINTER(printer);
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    bytes += std::string(70000, '\x1b'); // more than one spooler buffer
    bytes += "\r\n\x1a end";
    uint32_t written = 0;
    ASSERT_EQ(plat::writePrinter(printer.handle(), bytes.data(), 256, &written), 1);
    EXPECT_EQ(written, 256u);
    ASSERT_EQ(plat::writePrinter(printer.handle(), bytes.data() + 256,
                                 static_cast<uint32_t>(bytes.size() - 256), &written),
              1);
    EXPECT_EQ(written, bytes.size() - 256);
    EXPECT_EQ(printer.finish(), bytes);
}

// The hook as the spooler calls it: a job starts on Wine's printer and its
// close releases it.
TEST(WinePrinter, AJobStartsAndClosesOnWinesPrinter) {
    WinePrinter printer;
    REQUIRE_PRINTER(printer);
    KvHandle handle = DrvSplStartDoc(printer.handle(), printer.jobId());
    ASSERT_NE(handle, nullptr);
    auto &job = *static_cast<JobContext *>(handle);
    EXPECT_STREQ(job.printerName, WinePrinter::kPrinterName);
    EXPECT_NE(job.tempDir[0], '\0');
    EXPECT_FALSE(job.jobFlags.has(kJobFailed));
    std::string driverKey = job.driverKey;
    DrvSplClose(handle);
    // whatever the start kept under the driver's key goes with the test
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, driverKey.c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, driverKey.c_str());
}

} // namespace
