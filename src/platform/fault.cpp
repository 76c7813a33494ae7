#include "fault.h"

#include <atomic>
#include <cstring>
#include <new>

namespace plat::fault {

namespace {

constexpr uint32_t kSides = 3;
constexpr uint32_t kKinds = static_cast<uint32_t>(Kind::Count);

struct State {
    const PlatformOps *next = nullptr;     // where calls are forwarded
    const PlatformOps *previous = nullptr; // what install replaced
    Rule rules[kMaxRules] = {};
    uint32_t ruleCount = 0;
    std::atomic<uint32_t> counts[kKinds][kSides] = {};
    std::atomic<uint32_t> failures{0};
    std::atomic<uint32_t> divisor{1};
};

State state;
std::atomic<bool> installed{false};
thread_local bool outputSide = false;

const PlatformOps &next() {
    return *state.next;
}

// Counts the call and tells whether a rule fails it; a failed call leaves
// the rule's last error.
bool fails(Kind kind) {
    const uint32_t k = static_cast<uint32_t>(kind);
    const Side side = currentSide();
    const uint32_t onAny = state.counts[k][0].fetch_add(1, std::memory_order_relaxed) + 1;
    const uint32_t onSide =
        state.counts[k][static_cast<uint32_t>(side)].fetch_add(1, std::memory_order_relaxed) + 1;
    for (uint32_t i = 0; i < state.ruleCount; ++i) {
        const Rule &rule = state.rules[i];
        if (rule.kind != kind)
            continue;
        uint32_t n = 0;
        if (rule.side == Side::Any)
            n = onAny;
        else if (rule.side == side)
            n = onSide;
        else
            continue;
        if (rule.nth == kEveryCall || rule.nth == n) {
            state.failures.fetch_add(1, std::memory_order_relaxed);
            next().setLastError(rule.error);
            return true;
        }
    }
    return false;
}

// Error code of the rule that failed a registry call (they return it).
int32_t lastRegistryError() {
    return static_cast<int32_t>(next().getLastError());
}

struct ThreadStartRecord {
    ThreadStart start;
    void *argument;
};

uint32_t KV_STDCALL outputThreadTrampoline(void *argument) {
    ThreadStartRecord record = *static_cast<ThreadStartRecord *>(argument);
    delete static_cast<ThreadStartRecord *>(argument);
    outputSide = true;
    return record.start(record.argument);
}

// --- the seam's operations -------------------------------------------------

uint32_t sGetLastError() {
    return next().getLastError();
}
void sSetLastError(uint32_t e) {
    next().setLastError(e);
}

void *sGlobalAlloc(size_t n) {
    return fails(Kind::Alloc) ? nullptr : next().globalAlloc(n);
}
void sGlobalFree(void *p) {
    next().globalFree(p);
}

Handle sCreateFile(const char *path, uint32_t access, uint32_t share,
                   const TempFileSecurity *security, uint32_t disposition, uint32_t attributes) {
    if (fails(Kind::FileCreate))
        return kInvalidHandle;
    return next().createFile(path, access, share, security, disposition, attributes);
}
int sReadFile(Handle f, void *b, uint32_t n, uint32_t *r) {
    if (fails(Kind::FileRead)) {
        if (r)
            *r = 0;
        return 0;
    }
    return next().readFile(f, b, n, r);
}
int sWriteFile(Handle f, const void *b, uint32_t n, uint32_t *w) {
    if (fails(Kind::FileWrite)) {
        if (w)
            *w = 0;
        return 0;
    }
    return next().writeFile(f, b, n, w);
}
uint32_t sSetFilePointer(Handle f, int32_t d, uint32_t m) {
    return fails(Kind::FileSeek) ? kInvalidSetFilePointer : next().setFilePointer(f, d, m);
}
uint32_t sGetFileSize(Handle f, uint32_t *high) {
    return fails(Kind::FileSize) ? kInvalidFileSize : next().getFileSize(f, high);
}
int sCloseHandle(Handle h) {
    return next().closeHandle(h);
}
int sDeleteFile(const char *p) {
    return fails(Kind::FileDelete) ? 0 : next().deleteFile(p);
}
int sCopyFile(const char *from, const char *to, int failIfExists) {
    return fails(Kind::FileCopy) ? 0 : next().copyFile(from, to, failIfExists);
}

Handle sCreateFileMapping(Handle f, uint32_t protection, uint32_t high, uint32_t low) {
    return fails(Kind::MapCreate) ? nullptr : next().createFileMapping(f, protection, high, low);
}
void *sMapViewOfFile(Handle m, uint32_t access, uint32_t high, uint32_t low, size_t bytes) {
    return fails(Kind::MapView) ? nullptr : next().mapViewOfFile(m, access, high, low, bytes);
}
int sUnmapViewOfFile(const void *a) {
    return next().unmapViewOfFile(a);
}

uint32_t sGetTempFileName(const char *dir, const char *prefix, uint32_t unique, char *out) {
    return fails(Kind::TempName) ? 0 : next().getTempFileName(dir, prefix, unique, out);
}
uint32_t sGetTempPath(uint32_t size, char *out) {
    return fails(Kind::TempPath) ? 0 : next().getTempPath(size, out);
}
uint32_t sGetWindowsDirectory(char *out, uint32_t size) {
    return fails(Kind::SystemDir) ? 0 : next().getWindowsDirectory(out, size);
}
uint32_t sGetSystemDirectory(char *out, uint32_t size) {
    return fails(Kind::SystemDir) ? 0 : next().getSystemDirectory(out, size);
}
uint32_t sGetEnvironmentVariable(const char *name, char *out, uint32_t size) {
    return fails(Kind::SystemDir) ? 0 : next().getEnvironmentVariable(name, out, size);
}
uint32_t sGetDriveType(const char *root) {
    return fails(Kind::DriveType) ? kDriveUnknown : next().getDriveType(root);
}
uint32_t sGetDriverDirectory(char *out, uint32_t size) {
    return fails(Kind::DriverDir) ? 0 : next().getDriverDirectory(out, size);
}

Handle sFindFirstFile(const char *pattern, FindData *d) {
    return fails(Kind::FindFile) ? kInvalidHandle : next().findFirstFile(pattern, d);
}
int sFindNextFile(Handle s, FindData *d) {
    return fails(Kind::FindFile) ? 0 : next().findNextFile(s, d);
}
int sFindClose(Handle s) {
    return next().findClose(s);
}

TempFileSecurity *sBuildTempFileSecurity() {
    return fails(Kind::Security) ? nullptr : next().buildTempFileSecurity();
}
void sFreeTempFileSecurity(TempFileSecurity *s) {
    next().freeTempFileSecurity(s);
}
int sApplyTempFileSecurity(const TempFileSecurity *s, const char *path) {
    return fails(Kind::Security) ? 0 : next().applyTempFileSecurity(s, path);
}

int32_t sRegOpenKeyEx(HKey root, const char *sub, uint32_t options, uint32_t access, HKey *key) {
    if (fails(Kind::RegistryOpen))
        return lastRegistryError();
    return next().regOpenKeyEx(root, sub, options, access, key);
}
int32_t sRegCreateKeyEx(HKey root, const char *sub, uint32_t access, HKey *key) {
    if (fails(Kind::RegistryOpen))
        return lastRegistryError();
    return next().regCreateKeyEx(root, sub, access, key);
}
int32_t sRegQueryValueEx(HKey key, const char *name, uint32_t *type, uint8_t *data,
                         uint32_t *size) {
    if (fails(Kind::RegistryQuery))
        return lastRegistryError();
    return next().regQueryValueEx(key, name, type, data, size);
}
int32_t sRegSetValueEx(HKey key, const char *name, uint32_t type, const uint8_t *data,
                       uint32_t size) {
    if (fails(Kind::RegistrySet))
        return lastRegistryError();
    return next().regSetValueEx(key, name, type, data, size);
}
int32_t sRegDeleteValue(HKey key, const char *name) {
    if (fails(Kind::RegistrySet))
        return lastRegistryError();
    return next().regDeleteValue(key, name);
}
int32_t sRegDeleteKey(HKey root, const char *sub) {
    if (fails(Kind::RegistrySet))
        return lastRegistryError();
    return next().regDeleteKey(root, sub);
}
int32_t sRegCloseKey(HKey key) {
    return next().regCloseKey(key);
}

// A failed ini read behaves as an unreadable file: the default text, cut.
uint32_t sGetPrivateProfileString(const char *section, const char *key, const char *def, char *out,
                                  uint32_t size, const char *file) {
    if (!fails(Kind::Ini))
        return next().getPrivateProfileString(section, key, def, out, size, file);
    if (!out || size == 0)
        return 0;
    const char *text = def ? def : "";
    size_t n = std::strlen(text);
    if (n > size - 1)
        n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return static_cast<uint32_t>(n);
}

Module sLoadLibrary(const char *path) {
    return fails(Kind::ModuleLoad) ? nullptr : next().loadLibrary(path);
}
int sFreeLibrary(Module m) {
    return next().freeLibrary(m);
}
Proc sGetProcAddressByOrdinal(Module m, uint16_t ordinal) {
    return fails(Kind::ModuleProc) ? nullptr : next().getProcAddressByOrdinal(m, ordinal);
}
Proc sGetProcAddressByName(Module m, const char *name) {
    return fails(Kind::ModuleProc) ? nullptr : next().getProcAddressByName(m, name);
}
Handle sFindResource(Module m, uint16_t name, uint16_t type) {
    return fails(Kind::Resource) ? nullptr : next().findResource(m, name, type);
}
uint32_t sSizeofResource(Module m, Handle r) {
    return fails(Kind::Resource) ? 0 : next().sizeofResource(m, r);
}
const void *sLoadResource(Module m, Handle r) {
    return fails(Kind::Resource) ? nullptr : next().loadResource(m, r);
}

CriticalSection *sCreateCriticalSection() {
    return fails(Kind::Lock) ? nullptr : next().createCriticalSection();
}
void sDeleteCriticalSection(CriticalSection *l) {
    next().deleteCriticalSection(l);
}
void sEnterCriticalSection(CriticalSection *l) {
    next().enterCriticalSection(l);
}
void sLeaveCriticalSection(CriticalSection *l) {
    next().leaveCriticalSection(l);
}

Handle sCreateThread(ThreadStart start, void *argument, uint32_t *id) {
    if (fails(Kind::ThreadCreate))
        return nullptr;
    auto *record = new (std::nothrow) ThreadStartRecord{start, argument};
    if (!record) {
        next().setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    Handle thread = next().createThread(outputThreadTrampoline, record, id);
    if (!thread)
        delete record;
    return thread;
}
uint32_t sWaitForSingleObject(Handle h, uint32_t ms) {
    return fails(Kind::ThreadWait) ? kWaitFailed : next().waitForSingleObject(h, ms);
}
int sGetExitCodeThread(Handle h, uint32_t *code) {
    return next().getExitCodeThread(h, code);
}
void sSleep(uint32_t ms) {
    const uint32_t divisor = state.divisor.load(std::memory_order_relaxed);
    next().sleep(divisor > 1 ? ms / divisor : ms);
}

int sStartProgram(const char *const *args, uint32_t count) {
    return fails(Kind::Process) ? 0 : next().startProgram(args, count);
}

int sGetUserNameW(uint16_t *b, uint32_t *size) {
    return fails(Kind::UserName) ? 0 : next().getUserNameW(b, size);
}
int sGetComputerNameW(uint16_t *b, uint32_t *size) {
    return fails(Kind::ComputerName) ? 0 : next().getComputerNameW(b, size);
}
int sGetVersionEx(OsVersionInfo *info) {
    return fails(Kind::Version) ? 0 : next().getVersionEx(info);
}
void sGetSystemTime(SystemTime *utc) {
    next().getSystemTime(utc);
}
int sUtcToLocalTime(const SystemTime *utc, SystemTime *local) {
    return fails(Kind::LocalTime) ? 0 : next().utcToLocalTime(utc, local);
}
int64_t sTimeNow() {
    return next().timeNow();
}

void sMessageBox(const char *, const char *) {
    fails(Kind::MessageBox);
}

int sGetPrinterW(Handle p, uint32_t level, uint8_t *b, uint32_t size, uint32_t *needed) {
    return fails(Kind::SpoolerPrinter) ? 0 : next().getPrinterW(p, level, b, size, needed);
}
int sGetJobW(Handle p, uint32_t job, uint32_t level, uint8_t *b, uint32_t size, uint32_t *needed) {
    return fails(Kind::SpoolerJob) ? 0 : next().getJobW(p, job, level, b, size, needed);
}
int sWritePrinter(Handle p, const void *b, uint32_t n, uint32_t *w) {
    if (fails(Kind::SpoolerWrite)) {
        if (w)
            *w = 0;
        return 0;
    }
    return next().writePrinter(p, b, n, w);
}

int sWideToAnsi(const uint16_t *text, int length, char *out, int size) {
    return fails(Kind::TextConvert) ? 0 : next().wideToAnsi(text, length, out, size);
}
const char *sCharNext(const char *p) {
    return next().charNext(p);
}
const char *sCharPrev(const char *start, const char *p) {
    return next().charPrev(start, p);
}
int sSameFileName(const char *a, uint32_t aLength, const char *b, uint32_t bLength) {
    return next().sameFileName(a, aLength, b, bLength);
}

const PlatformOps kSeamTable = {
    kPlatformOpsVersion,
    sizeof(PlatformOps),
    sGetLastError,
    sSetLastError,
    sGlobalAlloc,
    sGlobalFree,
    sCreateFile,
    sReadFile,
    sWriteFile,
    sSetFilePointer,
    sGetFileSize,
    sCloseHandle,
    sDeleteFile,
    sCopyFile,
    sCreateFileMapping,
    sMapViewOfFile,
    sUnmapViewOfFile,
    sGetTempFileName,
    sGetTempPath,
    sGetWindowsDirectory,
    sGetSystemDirectory,
    sGetEnvironmentVariable,
    sGetDriveType,
    sGetDriverDirectory,
    sFindFirstFile,
    sFindNextFile,
    sFindClose,
    sBuildTempFileSecurity,
    sFreeTempFileSecurity,
    sApplyTempFileSecurity,
    sRegOpenKeyEx,
    sRegCreateKeyEx,
    sRegQueryValueEx,
    sRegSetValueEx,
    sRegDeleteValue,
    sRegDeleteKey,
    sRegCloseKey,
    sGetPrivateProfileString,
    sLoadLibrary,
    sFreeLibrary,
    sGetProcAddressByOrdinal,
    sGetProcAddressByName,
    sFindResource,
    sSizeofResource,
    sLoadResource,
    sCreateCriticalSection,
    sDeleteCriticalSection,
    sEnterCriticalSection,
    sLeaveCriticalSection,
    sCreateThread,
    sWaitForSingleObject,
    sGetExitCodeThread,
    sSleep,
    sStartProgram,
    sGetUserNameW,
    sGetComputerNameW,
    sGetVersionEx,
    sGetSystemTime,
    sUtcToLocalTime,
    sTimeNow,
    sMessageBox,
    sGetPrinterW,
    sGetJobW,
    sWritePrinter,
    sWideToAnsi,
    sCharNext,
    sCharPrev,
    sSameFileName,
};

void resetCounts() {
    for (auto &perKind : state.counts)
        for (auto &count : perKind)
            count.store(0, std::memory_order_relaxed);
    state.failures.store(0, std::memory_order_relaxed);
}

} // namespace

void install() {
    if (!installed.exchange(true)) {
        state.next = &ops();
        state.previous = plat::install(&kSeamTable);
    }
    state.ruleCount = 0;
    resetCounts();
}

void arm(const Rule *rules, uint32_t count) {
    install();
    if (count > kMaxRules)
        count = kMaxRules;
    for (uint32_t i = 0; i < count; ++i)
        state.rules[i] = rules[i];
    state.ruleCount = count;
}

void uninstall() {
    if (!installed.exchange(false))
        return;
    plat::install(state.previous == &backendOps() ? nullptr : state.previous);
    state.ruleCount = 0;
    state.divisor.store(1, std::memory_order_relaxed);
    resetCounts();
}

uint32_t calls(Kind kind, Side side) {
    return state.counts[static_cast<uint32_t>(kind)][static_cast<uint32_t>(side)].load(
        std::memory_order_relaxed);
}

uint32_t failures() {
    return state.failures.load(std::memory_order_relaxed);
}

void setClockDivisor(uint32_t divisor) {
    state.divisor.store(divisor ? divisor : 1, std::memory_order_relaxed);
}

Side currentSide() {
    return outputSide ? Side::Output : Side::Spooler;
}

const char *kindName(Kind kind) {
    static const char *const kNames[] = {
        "Alloc",        "FileCreate", "FileRead",       "FileWrite",     "FileSeek",
        "FileSize",     "FileDelete", "FileCopy",       "MapCreate",     "MapView",
        "TempName",     "TempPath",   "SystemDir",      "DriveType",     "DriverDir",
        "FindFile",     "Security",   "RegistryOpen",   "RegistryQuery", "RegistrySet",
        "Ini",          "ModuleLoad", "ModuleProc",     "Resource",      "Lock",
        "ThreadCreate", "ThreadWait", "Process",        "UserName",      "ComputerName",
        "Version",      "LocalTime",  "SpoolerPrinter", "SpoolerJob",    "SpoolerWrite",
        "TextConvert",  "MessageBox",
    };
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == kKinds);
    const uint32_t k = static_cast<uint32_t>(kind);
    return k < kKinds ? kNames[k] : "?";
}

} // namespace plat::fault
