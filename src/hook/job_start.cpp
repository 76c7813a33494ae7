#include "job_start.h"

#include "job_info.h"
#include "records/global_block.h"
#include "records/text.h"
#include "registry_key.h"
#include "spool/spool_file.h"
#include "spool/temp_dir.h"

#include <cstring>

namespace {

constexpr char kLastEraseTime[] = "LastEraseTime";
constexpr char kStaleFilePrefix[] = "DSP";

// Cuts one separator off the end of dir, found by stepping back one character
// so that the trail byte of a double-byte character never counts; a lone
// separator, the root, stays.
void DropTrailingSeparator(char *dir) {
    size_t length = std::strlen(dir);
    if (length < 2)
        return;
    char *last = const_cast<char *>(plat::charPrev(dir, dir + length));
    if (last + 1 == dir + length && *last == plat::kPathSeparator)
        *last = '\0';
}

// A place the platform names, taken only when it fits the buffer whole.
template <typename Fetch>
void TakeSystemPlace(char (&dir)[plat::kMaxPath], Fetch fetch) {
    uint32_t length = fetch(dir, plat::kMaxPath);
    if (length == 0 || length >= plat::kMaxPath)
        dir[0] = '\0';
    else
        dir[length] = '\0';
}

// The same probe as the temp-directory selection's.
bool CanHoldTempFiles(const char *dir) {
    return dir[0] != '\0' && IsWritableDirectory(dir) != 0;
}

// The system temp path, else the Windows directory: what the job falls back
// on when the selection finds nothing.
bool ChooseProvisionalTempDir(JobContext &job, RefusedTempPlace &refused) {
    TakeSystemPlace(job.tempDir,
                    [&](char *out, uint32_t size) { return SystemTempPath(out, size, &refused); });
    DropTrailingSeparator(job.tempDir);
    if (!CanHoldTempFiles(job.tempDir))
        job.tempDir[0] = '\0';
    if (job.tempDir[0] == '\0') {
        TakeSystemPlace(job.tempDir, [&](char *out, uint32_t size) {
            return WindowsDirectory(out, size, &refused);
        });
    }
    return job.tempDir[0] != '\0';
}

void ChooseFinalTempDir(JobContext &job, RefusedTempPlace &refused) {
    char chosen[plat::kMaxPath] = {};
    const char *driverKey = job.driverKey[0] != '\0' ? job.driverKey : nullptr;
    if (!SelectTempDirectory(driverKey, chosen, sizeof chosen, &refused))
        return;
    chosen[plat::kMaxPath - 1] = '\0';
    if (chosen[0] == '\0')
        return;
    std::memcpy(job.tempDir, chosen, sizeof chosen);
    DropTrailingSeparator(job.tempDir);
}

// Once per job, however many candidates met it: the administrator learns
// which directory another user holds.
void ReportRefusedPlace(const RefusedTempPlace &refused) {
    char text[plat::kMaxPath + 128] = {};
    CopyText(text, sizeof text, "Refused the temp directory \"");
    AppendText(text, sizeof text, refused.path);
    AppendText(text, sizeof text,
               "\": it is not a directory of this user's own that no one else may write.");
    plat::messageBox(text, "KORVA");
}

// The stored erase time: absent unless it holds a whole SYSTEMTIME.
struct StoredTime {
    bool present = false;
    uint32_t type = plat::kRegBinary;
    plat::SystemTime time{};
};

bool ReadStoredTime(plat::HKey key, StoredTime &stored) {
    uint32_t size = 0;
    uint32_t type = plat::kRegBinary;
    int32_t result = plat::regQueryValueEx(key, kLastEraseTime, &type, nullptr, &size);
    if (result == static_cast<int32_t>(plat::kErrorFileNotFound))
        return true;
    if (result != static_cast<int32_t>(plat::kErrorSuccess))
        return false;
    if (size < sizeof(plat::SystemTime))
        return true;
    // Read whole: a buffer smaller than the value would leave its bytes undefined.
    GlobalBlock data(size);
    if (!data)
        return false;
    uint32_t read = size;
    if (plat::regQueryValueEx(key, kLastEraseTime, &type, data.bytes(), &read) !=
            static_cast<int32_t>(plat::kErrorSuccess) ||
        read < sizeof(plat::SystemTime))
        return false;
    std::memcpy(&stored.time, data.bytes(), sizeof stored.time);
    stored.type = type;
    stored.present = true;
    return true;
}

void WriteStoredTime(plat::HKey key, uint32_t type, const plat::SystemTime &time) {
    plat::regSetValueEx(key, kLastEraseTime, type, reinterpret_cast<const uint8_t *>(&time),
                        sizeof time);
}

} // namespace

int CompareDates(const plat::SystemTime &a, const plat::SystemTime &b) {
    const uint16_t left[] = {a.year, a.month, a.day};
    const uint16_t right[] = {b.year, b.month, b.day};
    for (int i = 0; i < 3; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

void ApplyCleanupDateRule(JobContext &job) {
    if (job.driverKey[0] == '\0')
        return;
    RegistryKey key(job.driverKey, plat::kKeyReadWriteCreate);
    if (!key)
        return;
    StoredTime stored;
    if (!ReadStoredTime(key.get(), stored))
        return;
    if (!stored.present) {
        WriteStoredTime(key.get(), plat::kRegBinary, job.submittedTime);
        return;
    }
    int order = CompareDates(stored.time, job.submittedTime);
    if (order > 0) {
        WriteStoredTime(key.get(), stored.type, job.submittedTime);
    } else if (order < 0) {
        WriteStoredTime(key.get(), stored.type, job.submittedTime);
        CleanStaleFiles(job, kStaleFilePrefix);
    }
}

int PrepareJob(JobContext &job) {
    GatherJobInfo(job);
    RefusedTempPlace refused;
    const bool provisional = ChooseProvisionalTempDir(job, refused);
    if (provisional)
        ChooseFinalTempDir(job, refused);
    if (refused.met())
        ReportRefusedPlace(refused);
    if (!provisional) {
        plat::messageBox("Fatal Error", "KORVA");
        return 0;
    }
    ApplyCleanupDateRule(job);
    return 1;
}
