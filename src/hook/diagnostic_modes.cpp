#include "diagnostic_modes.h"

#include "config/error_report.h"
#include "job_handle.h"
#include "records/byte_view.h"
#include "records/text.h"
#include "registry_key.h"

#include <cstring>

namespace {

constexpr int32_t kRegistrySuccess = static_cast<int32_t>(plat::kErrorSuccess);

// "KVCLUE" as a number of at most four bytes; false when there is none.
bool ReadClue(plat::HKey key, uint32_t &clue) {
    uint8_t bytes[sizeof(uint32_t)] = {};
    uint32_t type = 0;
    uint32_t size = sizeof bytes;
    if (plat::regQueryValueEx(key, kCaptureModeValue, &type, bytes, &size) != kRegistrySuccess)
        return false;
    clue = LittleEndian32(bytes);
    return true;
}

// A capture request holds for one job only: false when it could not be reset,
// since a request that stays would capture every later job.
bool ConsumeClue(plat::HKey key) {
    const uint8_t none[sizeof(uint32_t)] = {};
    return plat::regSetValueEx(key, kCaptureModeValue, plat::kRegDword, none, sizeof none) ==
           kRegistrySuccess;
}

enum class CapturePath { None, Named, Refused };

// The capture path, terminated inside path. A stored text that does not end
// within the buffer would name another file once cut: it is refused.
CapturePath ReadCapturePath(plat::HKey key, char (&path)[plat::kMaxPath]) {
    std::memset(path, 0, sizeof path);
    uint32_t type = 0;
    uint32_t size = sizeof path;
    int32_t result = plat::regQueryValueEx(key, kCaptureFileValue, &type,
                                           reinterpret_cast<uint8_t *>(path), &size);
    if (result == static_cast<int32_t>(plat::kErrorMoreData))
        return CapturePath::Refused;
    if (result != kRegistrySuccess)
        return CapturePath::None;
    uint32_t length = TextLength(path, size < sizeof path ? size : sizeof path);
    if (length == sizeof path)
        return CapturePath::Refused;
    path[length] = '\0';
    return CapturePath::Named;
}

int OpenCaptureFile(JobContext &job, plat::HKey key) {
    char path[plat::kMaxPath];
    switch (ReadCapturePath(key, path)) {
    case CapturePath::None:
        // capture mode without a file: every write of the job fails
        return 1;
    case CapturePath::Refused:
        return 0;
    case CapturePath::Named:
        break;
    }
    plat::Handle file = plat::createFile(path, plat::kGenericWrite, plat::kShareNone, nullptr,
                                         plat::kCreateAlways, plat::kFileAttributeNormal);
    if (!IsOpen(file)) {
        job.captureFile = nullptr;
        return 0;
    }
    job.captureFile = file;
    return 1;
}

} // namespace

int ReadDiagnosticModes(JobContext &job) {
    RegistryKey key(kCaptureKey, plat::kKeyReadWriteCreate);
    if (!key)
        return 1;
    uint32_t clue = 0;
    if (!ReadClue(key.get(), clue))
        return 1;
    if (clue == kClueKeepFiles) {
        job.jobFlags.set(kKeepFilesMode);
        return 1;
    }
    if (clue != kClueCapture || !ConsumeClue(key.get()))
        return 1;
    job.jobFlags.set(kCaptureMode);
    return OpenCaptureFile(job, key.get());
}

int CaptureSpoolData(JobContext &job, const void *buffer, uint32_t count, uint32_t &written) {
    uint32_t done = 0;
    if (!IsOpen(job.captureFile) || !plat::writeFile(job.captureFile, buffer, count, &done)) {
        ReportJobError(job, kErrorTempFile);
        return 0;
    }
    written = done;
    return 1;
}

void CloseCaptureFile(JobContext &job) {
    CloseAndClear(job.captureFile);
}
