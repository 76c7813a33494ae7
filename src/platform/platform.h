// The one boundary between the core and the operating system.
//
// The operations are shaped after the Win32 services the core was designed
// against: handles, desired access, share modes, dispositions, last error,
// registry keys with typed values, file mappings and views, critical sections,
// modules with ordinals and resources. The win32 backend is a thin wrapper over
// the real services; the posix backend emulates their semantics and documents
// each place where it cannot (see the comments of its files).
//
// The core reaches the backend through one versioned table of function
// pointers (PlatformOps). Tests may install a table of their own that forwards
// to the backend and fails chosen calls (fault.h), so every failure path of
// the core is reachable without touching it.
//
// Constants carry a k prefix: the Win32 headers define the plain names as
// macros, and the win32 backend includes both.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define KV_STDCALL __stdcall
#else
#define KV_STDCALL
#endif

namespace plat {

// ---------------------------------------------------------------------------
// Handles and results

using Handle = void *; // file, mapping, thread, find handle
using Module = void *; // a loaded library
using HKey = void *;   // an open registry key
using Proc = void (*)(void);

inline Handle const kInvalidHandle = reinterpret_cast<Handle>(static_cast<intptr_t>(-1));

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif
constexpr uint32_t kMaxPath = 260; // path buffers: 259 characters and the terminator

// Last error values the core looks at
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorWriteFault = 29;
constexpr uint32_t kErrorReadFault = 30;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorBufferOverflow = 111;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorProcNotFound = 127;
constexpr uint32_t kErrorNegativeSeek = 131;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorEnvvarNotFound = 203;
constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kErrorDirectory = 267; // a directory name that is not a directory
constexpr uint32_t kErrorInvalidAddress = 487;
constexpr uint32_t kErrorFileInvalid = 1006;     // e.g. mapping an empty file
constexpr uint32_t kErrorMappedAlignment = 1132; // view offset not on a 64 KiB boundary
constexpr uint32_t kErrorUserMappedFile = 1224;  // truncating a file that has a mapping
constexpr uint32_t kErrorResourceTypeNotFound = 1813;
constexpr uint32_t kErrorResourceNameNotFound = 1814;
constexpr uint32_t kErrorInvalidPrinterName = 1801;

// ---------------------------------------------------------------------------
// Files

constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;

constexpr uint32_t kShareNone = 0;
constexpr uint32_t kShareRead = 0x1;
constexpr uint32_t kShareWrite = 0x2;
constexpr uint32_t kShareDelete = 0x4;

constexpr uint32_t kCreateNew = 1;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kOpenAlways = 4;
constexpr uint32_t kTruncateExisting = 5;

constexpr uint32_t kFileAttributeNormal = 0x80;
constexpr uint32_t kFileAttributeTemporary = 0x100;

constexpr uint32_t kFileBegin = 0;
constexpr uint32_t kFileCurrent = 1;
constexpr uint32_t kFileEnd = 2;

constexpr uint32_t kInvalidFileSize = 0xFFFFFFFFu;
constexpr uint32_t kInvalidSetFilePointer = 0xFFFFFFFFu;

// Mappings
constexpr uint32_t kPageReadonly = 0x02;
constexpr uint32_t kPageReadwrite = 0x04;
constexpr uint32_t kFileMapWrite = 0x2;
constexpr uint32_t kFileMapRead = 0x4;

// Drive types
constexpr uint32_t kDriveUnknown = 0;
constexpr uint32_t kDriveNoRootDir = 1;
constexpr uint32_t kDriveRemovable = 2;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kDriveRemote = 4;

// Security for the job's temp files: built once per job, applied to each new
// temp file by name and passed to its creation. Opaque to the core.
struct TempFileSecurity;

// One entry of a directory search.
struct FindData {
    char name[kMaxPath];   // file name without directory
    int64_t lastWriteTime; // seconds since 1970-01-01 UTC, like the C runtime's time()
};

// ---------------------------------------------------------------------------
// Registry

inline HKey const kHkeyCurrentUser = reinterpret_cast<HKey>(static_cast<uintptr_t>(0x80000001u));
inline HKey const kHkeyLocalMachine = reinterpret_cast<HKey>(static_cast<uintptr_t>(0x80000002u));

constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;

constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyWrite = 0x20006;
constexpr uint32_t kKeyReadWriteCreate = 0x2001F; // read, set value, create subkey
constexpr uint32_t kKeyAllAccess = 0xF003F;

// ---------------------------------------------------------------------------
// Threads and waits

using ThreadStart = uint32_t(KV_STDCALL *)(void *argument);

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 0x102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

// A re-entrant lock like the platform's critical section. Opaque.
struct CriticalSection;

// ---------------------------------------------------------------------------
// System information

// SYSTEMTIME: year, month, day of week, day, hour, minute, second, ms
struct SystemTime {
    uint16_t year;
    uint16_t month;
    uint16_t dayOfWeek;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};
static_assert(sizeof(SystemTime) == 16);

// OSVERSIONINFOEXA. size is 156 for the extended record, 148 for the basic
// one; the service refuses any other size.
struct OsVersionInfo {
    uint32_t size;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId; // 0 Win32s, 1 Windows 9x, 2 NT
    char csdVersion[128];
    uint16_t servicePackMajor;
    uint16_t servicePackMinor;
    uint16_t suiteMask;
    uint8_t productType;
    uint8_t reserved;
};
static_assert(sizeof(OsVersionInfo) == 156);
constexpr uint32_t kOsVersionInfoExSize = 156;
constexpr uint32_t kOsVersionInfoSize = 148;

// ---------------------------------------------------------------------------
// Spooler records at level 2, laid out as the platform's PRINTER_INFO_2W and
// JOB_INFO_2W (texts are UTF-16, pointers into the caller's buffer).

using WideText = const uint16_t *;

struct PrinterInfo2 {
    WideText serverName;
    WideText printerName;
    WideText shareName;
    WideText portName;
    WideText driverName;
    WideText comment;
    WideText location;
    void *devMode;
    WideText sepFile;
    WideText printProcessor;
    WideText datatype;
    WideText parameters;
    void *securityDescriptor;
    uint32_t attributes;
    uint32_t priority;
    uint32_t defaultPriority;
    uint32_t startTime;
    uint32_t untilTime;
    uint32_t status;
    uint32_t jobs;
    uint32_t averagePpm;
};

struct JobInfo2 {
    uint32_t jobId;
    WideText printerName;
    WideText machineName;
    WideText userName;
    WideText document;
    WideText notifyName;
    WideText datatype;
    WideText printProcessor;
    WideText parameters;
    WideText driverName;
    void *devMode;
    WideText status;
    void *securityDescriptor;
    uint32_t statusCode;
    uint32_t priority;
    uint32_t position;
    uint32_t startTime;
    uint32_t untilTime;
    uint32_t totalPages;
    uint32_t size;
    SystemTime submitted;
    uint32_t time;
    uint32_t pagesPrinted;
};

// ---------------------------------------------------------------------------
// The operations table. Every operation sets the calling thread's last error
// on failure, as the platform's own services do.

constexpr uint32_t kPlatformOpsVersion = 1;

struct PlatformOps {
    uint32_t version; // kPlatformOpsVersion
    uint32_t size;    // sizeof(PlatformOps)

    // last error of the calling thread
    uint32_t (*getLastError)();
    void (*setLastError)(uint32_t error);

    // memory: zero-filled blocks from the global heap; null on failure
    void *(*globalAlloc)(size_t bytes);
    void (*globalFree)(void *block);

    // files
    Handle (*createFile)(const char *path, uint32_t desiredAccess, uint32_t shareMode,
                         const TempFileSecurity *security, uint32_t disposition,
                         uint32_t flagsAndAttributes);
    int (*readFile)(Handle file, void *buffer, uint32_t count, uint32_t *read);
    int (*writeFile)(Handle file, const void *bytes, uint32_t count, uint32_t *written);
    uint32_t (*setFilePointer)(Handle file, int32_t distance, uint32_t method);
    uint32_t (*getFileSize)(Handle file, uint32_t *high);
    int (*closeHandle)(Handle handle); // files, mappings, threads
    int (*deleteFile)(const char *path);
    int (*copyFile)(const char *from, const char *to, int failIfExists);

    // mappings of a whole file and views of them
    Handle (*createFileMapping)(Handle file, uint32_t protection, uint32_t maxHigh,
                                uint32_t maxLow); // null on failure
    void *(*mapViewOfFile)(Handle mapping, uint32_t access, uint32_t offsetHigh, uint32_t offsetLow,
                           size_t bytes); // 0 bytes: the whole mapping
    int (*unmapViewOfFile)(const void *address);

    // temp names and system places
    uint32_t (*getTempFileName)(const char *dir, const char *prefix, uint32_t unique,
                                char *out); // out holds kMaxPath
    uint32_t (*getTempPath)(uint32_t size, char *out);
    uint32_t (*getWindowsDirectory)(char *out, uint32_t size);
    uint32_t (*getSystemDirectory)(char *out, uint32_t size);
    uint32_t (*getEnvironmentVariable)(const char *name, char *out, uint32_t size);
    uint32_t (*getDriveType)(const char *rootPath);
    // the printer-driver directory: the one place the driver's libraries and
    // programs may come from; the size protocol of getSystemDirectory
    uint32_t (*getDriverDirectory)(char *out, uint32_t size);

    // directory search by pattern (a directory, a separator, a name with * and ?)
    Handle (*findFirstFile)(const char *pattern, FindData *found); // kInvalidHandle if none
    int (*findNextFile)(Handle search, FindData *found);
    int (*findClose)(Handle search);

    // security of the job's temp files
    TempFileSecurity *(*buildTempFileSecurity)(); // null when it cannot be built
    void (*freeTempFileSecurity)(TempFileSecurity *security);
    int (*applyTempFileSecurity)(const TempFileSecurity *security, const char *path);

    // registry: results are Win32 error codes (kErrorSuccess on success)
    int32_t (*regOpenKeyEx)(HKey root, const char *subKey, uint32_t options, uint32_t access,
                            HKey *key);
    int32_t (*regCreateKeyEx)(HKey root, const char *subKey, uint32_t access, HKey *key);
    int32_t (*regQueryValueEx)(HKey key, const char *name, uint32_t *type, uint8_t *data,
                               uint32_t *size);
    int32_t (*regSetValueEx)(HKey key, const char *name, uint32_t type, const uint8_t *data,
                             uint32_t size);
    int32_t (*regDeleteValue)(HKey key, const char *name);
    int32_t (*regDeleteKey)(HKey root, const char *subKey); // a key without subkeys
    int32_t (*regCloseKey)(HKey key);

    // ini files, with the rules of GetPrivateProfileStringA
    uint32_t (*getPrivateProfileString)(const char *section, const char *key,
                                        const char *defaultText, char *out, uint32_t size,
                                        const char *file);

    // modules, entry points and resources
    Module (*loadLibrary)(const char *path);
    int (*freeLibrary)(Module module);
    Proc (*getProcAddressByOrdinal)(Module module, uint16_t ordinal);
    Proc (*getProcAddressByName)(Module module, const char *name);
    Handle (*findResource)(Module module, uint16_t name, uint16_t type); // null if missing
    uint32_t (*sizeofResource)(Module module, Handle resource);
    const void *(*loadResource)(Module module, Handle resource); // loaded and locked

    // critical sections (re-entrant); creation allocates and initialises
    CriticalSection *(*createCriticalSection)();
    void (*deleteCriticalSection)(CriticalSection *lock); // deletes and frees
    void (*enterCriticalSection)(CriticalSection *lock);
    void (*leaveCriticalSection)(CriticalSection *lock);

    // threads
    Handle (*createThread)(ThreadStart start, void *argument, uint32_t *threadId); // null
    uint32_t (*waitForSingleObject)(Handle thread, uint32_t milliseconds);
    int (*getExitCodeThread)(Handle thread, uint32_t *exitCode);
    void (*sleep)(uint32_t milliseconds);

    // starts a program directly (never through a shell) and does not wait for it:
    // arguments[0] is the program's full path, count the number of tokens
    int (*startProgram)(const char *const *arguments, uint32_t count);

    // user, machine, version and time
    int (*getUserNameW)(uint16_t *buffer, uint32_t *size);     // size in characters
    int (*getComputerNameW)(uint16_t *buffer, uint32_t *size); // size in characters
    int (*getVersionEx)(OsVersionInfo *info);
    void (*getSystemTime)(SystemTime *utc);
    int (*utcToLocalTime)(const SystemTime *utc, SystemTime *local); // current time zone
    int64_t (*timeNow)();                                            // seconds since 1970-01-01 UTC

    // the one message box: no owner window, OK button only
    void (*messageBox)(const char *text, const char *caption);

    // the print spooler, on the printer handle the job was started with
    int (*getPrinterW)(Handle printer, uint32_t level, uint8_t *buffer, uint32_t size,
                       uint32_t *needed);
    int (*getJobW)(Handle printer, uint32_t jobId, uint32_t level, uint8_t *buffer, uint32_t size,
                   uint32_t *needed);
    int (*writePrinter)(Handle printer, const void *bytes, uint32_t count, uint32_t *written);

    // texts in the ANSI code page (UTF-8 on POSIX)
    int (*wideToAnsi)(const uint16_t *text, int length, char *out, int size); // like
    // WideCharToMultiByte: length -1 for a terminated text; size 0 asks for the size needed
    const char *(*charNext)(const char *position);
    const char *(*charPrev)(const char *start, const char *position);
    // whether two texts of the ANSI code page name the same file as the file
    // system compares names: after conversion to UTF-16 and without case on
    // Windows, byte for byte on POSIX; lengths in bytes
    int (*sameFileName)(const char *a, uint32_t aLength, const char *b, uint32_t bLength);
};

// The backend's own table, and the one in force (the backend's unless a test
// installed another). install returns the table it replaced.
const PlatformOps &backendOps();
const PlatformOps &ops();
const PlatformOps *install(const PlatformOps *table);

// ---------------------------------------------------------------------------
// Thin wrappers: the core calls these.

inline uint32_t getLastError() {
    return ops().getLastError();
}
inline void setLastError(uint32_t e) {
    ops().setLastError(e);
}
inline void *globalAlloc(size_t n) {
    return ops().globalAlloc(n);
}
inline void globalFree(void *p) {
    ops().globalFree(p);
}

inline Handle createFile(const char *path, uint32_t access, uint32_t share,
                         const TempFileSecurity *security, uint32_t disposition,
                         uint32_t attributes) {
    return ops().createFile(path, access, share, security, disposition, attributes);
}
inline int readFile(Handle f, void *b, uint32_t n, uint32_t *r) {
    return ops().readFile(f, b, n, r);
}
inline int writeFile(Handle f, const void *b, uint32_t n, uint32_t *w) {
    return ops().writeFile(f, b, n, w);
}
inline uint32_t setFilePointer(Handle f, int32_t d, uint32_t m) {
    return ops().setFilePointer(f, d, m);
}
inline uint32_t getFileSize(Handle f, uint32_t *high) {
    return ops().getFileSize(f, high);
}
inline int closeHandle(Handle h) {
    return ops().closeHandle(h);
}
inline int deleteFile(const char *p) {
    return ops().deleteFile(p);
}
inline int copyFile(const char *from, const char *to, int failIfExists) {
    return ops().copyFile(from, to, failIfExists);
}

inline Handle createFileMapping(Handle f, uint32_t protection) {
    return ops().createFileMapping(f, protection, 0, 0);
}
inline void *mapViewOfFile(Handle m, uint32_t access) {
    return ops().mapViewOfFile(m, access, 0, 0, 0);
}
inline int unmapViewOfFile(const void *a) {
    return ops().unmapViewOfFile(a);
}

inline uint32_t getTempFileName(const char *dir, const char *prefix, uint32_t unique, char *out) {
    return ops().getTempFileName(dir, prefix, unique, out);
}
inline uint32_t getTempPath(uint32_t size, char *out) {
    return ops().getTempPath(size, out);
}
inline uint32_t getWindowsDirectory(char *out, uint32_t size) {
    return ops().getWindowsDirectory(out, size);
}
inline uint32_t getSystemDirectory(char *out, uint32_t size) {
    return ops().getSystemDirectory(out, size);
}
inline uint32_t getEnvironmentVariable(const char *name, char *out, uint32_t size) {
    return ops().getEnvironmentVariable(name, out, size);
}
inline uint32_t getDriveType(const char *root) {
    return ops().getDriveType(root);
}
inline uint32_t getDriverDirectory(char *out, uint32_t size) {
    return ops().getDriverDirectory(out, size);
}

inline Handle findFirstFile(const char *pattern, FindData *d) {
    return ops().findFirstFile(pattern, d);
}
inline int findNextFile(Handle s, FindData *d) {
    return ops().findNextFile(s, d);
}
inline int findClose(Handle s) {
    return ops().findClose(s);
}

inline TempFileSecurity *buildTempFileSecurity() {
    return ops().buildTempFileSecurity();
}
inline void freeTempFileSecurity(TempFileSecurity *s) {
    ops().freeTempFileSecurity(s);
}
inline int applyTempFileSecurity(const TempFileSecurity *s, const char *path) {
    return ops().applyTempFileSecurity(s, path);
}

inline int32_t regOpenKeyEx(HKey root, const char *sub, uint32_t access, HKey *key) {
    return ops().regOpenKeyEx(root, sub, 0, access, key);
}
inline int32_t regCreateKeyEx(HKey root, const char *sub, uint32_t access, HKey *key) {
    return ops().regCreateKeyEx(root, sub, access, key);
}
inline int32_t regQueryValueEx(HKey key, const char *name, uint32_t *type, uint8_t *data,
                               uint32_t *size) {
    return ops().regQueryValueEx(key, name, type, data, size);
}
inline int32_t regSetValueEx(HKey key, const char *name, uint32_t type, const uint8_t *data,
                             uint32_t size) {
    return ops().regSetValueEx(key, name, type, data, size);
}
inline int32_t regDeleteValue(HKey key, const char *name) {
    return ops().regDeleteValue(key, name);
}
inline int32_t regDeleteKey(HKey root, const char *sub) {
    return ops().regDeleteKey(root, sub);
}
inline int32_t regCloseKey(HKey key) {
    return ops().regCloseKey(key);
}

inline uint32_t getPrivateProfileString(const char *section, const char *key, const char *def,
                                        char *out, uint32_t size, const char *file) {
    return ops().getPrivateProfileString(section, key, def, out, size, file);
}

inline Module loadLibrary(const char *path) {
    return ops().loadLibrary(path);
}
inline int freeLibrary(Module m) {
    return ops().freeLibrary(m);
}
inline Proc getProcAddress(Module m, uint16_t ordinal) {
    return ops().getProcAddressByOrdinal(m, ordinal);
}
inline Proc getProcAddress(Module m, const char *name) {
    return ops().getProcAddressByName(m, name);
}
inline Handle findResource(Module m, uint16_t name, uint16_t type) {
    return ops().findResource(m, name, type);
}
inline uint32_t sizeofResource(Module m, Handle r) {
    return ops().sizeofResource(m, r);
}
inline const void *loadResource(Module m, Handle r) {
    return ops().loadResource(m, r);
}

inline CriticalSection *createCriticalSection() {
    return ops().createCriticalSection();
}
inline void deleteCriticalSection(CriticalSection *l) {
    ops().deleteCriticalSection(l);
}
inline void enterCriticalSection(CriticalSection *l) {
    ops().enterCriticalSection(l);
}
inline void leaveCriticalSection(CriticalSection *l) {
    ops().leaveCriticalSection(l);
}

inline Handle createThread(ThreadStart start, void *arg, uint32_t *id) {
    return ops().createThread(start, arg, id);
}
inline uint32_t waitForSingleObject(Handle h, uint32_t ms) {
    return ops().waitForSingleObject(h, ms);
}
inline int getExitCodeThread(Handle h, uint32_t *code) {
    return ops().getExitCodeThread(h, code);
}
inline void sleep(uint32_t ms) {
    ops().sleep(ms);
}

inline int startProgram(const char *const *args, uint32_t count) {
    return ops().startProgram(args, count);
}

inline int getUserNameW(uint16_t *b, uint32_t *size) {
    return ops().getUserNameW(b, size);
}
inline int getComputerNameW(uint16_t *b, uint32_t *size) {
    return ops().getComputerNameW(b, size);
}
inline int getVersionEx(OsVersionInfo *info) {
    return ops().getVersionEx(info);
}
inline void getSystemTime(SystemTime *utc) {
    ops().getSystemTime(utc);
}
inline int utcToLocalTime(const SystemTime *utc, SystemTime *local) {
    return ops().utcToLocalTime(utc, local);
}
inline int64_t timeNow() {
    return ops().timeNow();
}
inline void messageBox(const char *text, const char *caption) {
    ops().messageBox(text, caption);
}

inline int getPrinterW(Handle p, uint32_t level, uint8_t *b, uint32_t size, uint32_t *needed) {
    return ops().getPrinterW(p, level, b, size, needed);
}
inline int getJobW(Handle p, uint32_t job, uint32_t level, uint8_t *b, uint32_t size,
                   uint32_t *needed) {
    return ops().getJobW(p, job, level, b, size, needed);
}
inline int writePrinter(Handle p, const void *b, uint32_t n, uint32_t *w) {
    return ops().writePrinter(p, b, n, w);
}

inline int wideToAnsi(const uint16_t *text, int length, char *out, int size) {
    return ops().wideToAnsi(text, length, out, size);
}
inline const char *charNext(const char *p) {
    return ops().charNext(p);
}
inline const char *charPrev(const char *start, const char *p) {
    return ops().charPrev(start, p);
}
inline int sameFileName(const char *a, uint32_t aLength, const char *b, uint32_t bLength) {
    return ops().sameFileName(a, aLength, b, bLength);
}

} // namespace plat
