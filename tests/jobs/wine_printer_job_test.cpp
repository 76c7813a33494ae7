// A whole job on Wine's printer: the real GetPrinterW, GetJobW and
// WritePrinter of Wine's spooler, the printer's bytes read back from its port.
#ifdef _WIN32

#include "driver_dir.h"
#include "fault.h"
#include "kvspool/hooks.h"
#include "ops_override.h"
#include "registry_root.h"
#include "temp_dir.h"
#include "whole_job.h"
#include "wine_printer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include <windows.h>

namespace {

using jobtest::Lines;
using jobtest::Record;

// The temp directory of jobs on Wine's printer, under its driver's key,
// for the life of the object.
class DriverTempDir {
public:
    // A failure to create the key passes silently here; the test notices it when it compares the
    // job's tempDir with this path. The size passed counts the terminating NUL, which a REG_SZ
    // value has to include.
    DriverTempDir() {
        key_ = std::string("SOFTWARE\\KORVA\\PRINTER\\") + kvtest::WinePrinter::kDriverName;
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) == ERROR_SUCCESS) {
            RegSetValueExA(key, "TempFilePath", 0, REG_SZ,
                           reinterpret_cast<const BYTE *>(dir_.path().c_str()),
                           static_cast<DWORD>(dir_.path().size() + 1));
            RegCloseKey(key);
        }
    }
    // The body runs before dir_ is destroyed, so the registry stops naming the directory while it
    // still exists.
    ~DriverTempDir() {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, key_.c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key_.c_str());
    }
    const kvtest::TempDir &dir() const { return dir_; }

private:
    kvtest::TempDir dir_;
    std::string key_;
};

TEST(WinePrinterJob, PrintsThroughTheRealSpooler) {
    kvtest::WinePrinter printer("kvspool whole job");
    // Skips before any registry key or driver directory is set up.
    if (!printer.ready())
        GTEST_SKIP() << printer.why();
    kvtest::RegistryRoot registry; // the capture key as this scope's
    // Built after registry and so destroyed before it: the key is written and deleted while that
    // scope is in force.
    DriverTempDir temp;
    kvtest::DriverDir driver;
    driver.addStandIn("JobConModule", "kvjobcon");
    driver.addModule("SplResourceModule", "spy_resources");
    driver.setValue("DispMsgModule", "kvmsgprog");
    kvtest::ProgramRecorder recorder;
    plat::fault::Scope seam;
    plat::fault::setClockDivisor(50);

    KvHandle job = DrvSplStartDoc(printer.handle(), printer.jobId());
    ASSERT_NE(job, nullptr);
    // The handle is the job's context itself, so these fields can be read only until DrvSplClose.
    auto &context = *static_cast<JobContext *>(job);
    EXPECT_STREQ(context.printerName, kvtest::WinePrinter::kPrinterName);
    EXPECT_EQ(std::string(context.tempDir), temp.dir().path());

    Record settings(driver, "S1");
    settings.layout(1);
    std::vector<uint8_t> record = settings.bytes();
    uint32_t written = 0;
    ASSERT_EQ(
        DrvSplWritePrinter(job, record.data(), static_cast<uint32_t>(record.size()), &written), 1);
    for (const char *label : {"A", "B", "C"}) {
        ASSERT_EQ(DrvSplStartPage(job), 1);
        // 3006 bytes for each page: the label, '#', 3000 dots, and four zero bytes that are the
        // page flags of a page with content.
        std::string data = std::string(label) + "#" + std::string(3000, '.') + std::string(4, '\0');
        ASSERT_EQ(
            DrvSplWritePrinter(job, data.data(), static_cast<uint32_t>(data.size()), &written), 1);
        ASSERT_EQ(DrvSplEndPage(job), 1);
    }
    DrvSplEndDoc(job);
    DrvSplClose(job);

    const std::string output = printer.finish();
    // Three pages go in and four come out: with this layout the job adds the blank page "B" after
    // "P:C", ahead of the closing "E".
    EXPECT_EQ(jobtest::Frames(output), (Lines{"O:S1", "P:A", "P:B", "P:C", "B", "E"}));
    // Searching backwards from position 0 can match only at the start, so the result is 0 or npos.
    EXPECT_EQ(output.rfind("\x1b\x01@KJL \n@KJL STARTJOB", 0), 0u);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(temp.dir().path()))
        left.push_back(entry.path().filename().string());
    // Comparing with an empty list, not just testing for emptiness, makes a failure print the
    // names of the leftover files.
    EXPECT_EQ(left, std::vector<std::string>{});
    // Reports are recorded instead of started, so an empty list means that the job reported no
    // error.
    EXPECT_TRUE(kvtest::ProgramRecorder::starts().empty());
}

} // namespace

#endif
