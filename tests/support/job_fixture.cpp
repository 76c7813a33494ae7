/*
 * Sets up a registry, temp directory and printer for one job, then starts and closes it through
 * the driver hooks.
 */
#include "job_fixture.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kvtest {

JobFixture::JobFixture(Start when, uint32_t jobId) : jobId_(jobId) {
    printer_.setPrinter("KV Test Printer", registry_.driverName().c_str(), "a printer for tests");
    registry_.setString(registry_.driverKey(), "TempFilePath", dir_.path());
    if (when == Start::Now)
        start();
}

// Runs before the members are destroyed, so the job closes while its printer, directory and
// registry still exist.
JobFixture::~JobFixture() {
    close();
}

KvHandle JobFixture::start() {
    close();
    handle_ = DrvSplStartDoc(printer_.handle(), jobId_);
    return handle_;
}

void JobFixture::close() {
    if (handle_)
        DrvSplClose(handle_);
    // Cleared so that a second close() does nothing.
    handle_ = nullptr;
}

std::vector<std::string> JobFixture::files() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec, a directory that cannot be opened gives an empty list instead of an exception.
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path(), ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace kvtest
