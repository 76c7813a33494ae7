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
constexpr uint32_t kErrorNoMoreItems = 259;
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
constexpr uint32_t kFileFlagDeleteOnClose = 0x04000000; // Windows: gone with the last handle
// FILE_FLAG_OPEN_REPARSE_POINT: the name itself is opened, never what a link
// there names; with it the layer opens a regular file only (a link, device,
// pipe or directory fails).
constexpr uint32_t kFileFlagRegularFileOnly = 0x00200000;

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
// The operations table, generated from the one list of operations
// (platform_ops.def). Every operation sets the calling thread's last error on
// failure, as the platform's own services do.

// The version names one list of operations, for a table built against
// another list must not be installed. The members are only appended, never
// moved, retyped or removed; each group of additions raises the version: it
// appends a line to kPlatformOpsRevisions with the next version, the new count
// of operations and the list's new hash, which the compiler's error from
// SameOperationList names as its second argument (Listed). Each revision's hash
// covers the list's first `operations` lines, so a change to an earlier line
// fails as well.

namespace ops_list {

inline constexpr const char *kLines[] = {
#define KV_OP(result, name, parameters, arguments) #result " " #name " " #parameters,
#include "platform_ops.def"
};
inline constexpr size_t kCount = sizeof(kLines) / sizeof(kLines[0]);

// FNV-1a over the first count lines, each ended by a line feed
constexpr uint64_t Hash(size_t count) {
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](char c) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    };
    for (size_t i = 0; i < count && i < kCount; ++i) {
        for (const char *c = kLines[i]; *c; ++c)
            mix(*c);
        mix('\n');
    }
    return hash;
}

} // namespace ops_list

struct PlatformOpsRevision {
    uint32_t version;
    size_t operations;
    uint64_t listHash;
};

inline constexpr PlatformOpsRevision kPlatformOpsRevisions[] = {
    {3, 71, 3023300271541752638ull},
};
inline constexpr size_t kPlatformOpsRevisionCount =
    sizeof(kPlatformOpsRevisions) / sizeof(kPlatformOpsRevisions[0]);
inline constexpr PlatformOpsRevision kPlatformOpsLatest =
    kPlatformOpsRevisions[kPlatformOpsRevisionCount - 1];

constexpr uint32_t kPlatformOpsVersion = kPlatformOpsLatest.version;

constexpr bool RevisionsOnlyAppend() {
    for (size_t i = 0; i < kPlatformOpsRevisionCount; ++i) {
        const PlatformOpsRevision &r = kPlatformOpsRevisions[i];
        if (r.operations > ops_list::kCount || ops_list::Hash(r.operations) != r.listHash)
            return false;
        if (i > 0 && (r.version <= kPlatformOpsRevisions[i - 1].version ||
                      r.operations <= kPlatformOpsRevisions[i - 1].operations))
            return false;
    }
    return true;
}

template <uint64_t Recorded, uint64_t Listed>
constexpr bool SameOperationList() {
    static_assert(Recorded == Listed, "the operation list changed: append a revision (see above)");
    return true;
}

static_assert(RevisionsOnlyAppend(),
              "an operation of an earlier revision was moved, retyped or removed: only append");
static_assert(SameOperationList<kPlatformOpsLatest.listHash, ops_list::Hash(ops_list::kCount)>());
static_assert(kPlatformOpsLatest.operations == ops_list::kCount,
              "operations were added: append a revision with the next version");

struct PlatformOps {
    uint32_t version; // kPlatformOpsVersion
    uint32_t size;    // sizeof(PlatformOps)
    void *context;    // the owner of a table that is not a backend's; null in a backend's

#define KV_OP(result, name, parameters, arguments) result(*name) parameters;
#include "platform_ops.def"
};

// The backend's own table, and the one in force (the backend's unless a test
// installed another). install returns the table it replaced, or null (and
// changes nothing) for a table of another version or size; a null table puts
// the backend's back.
const PlatformOps &backendOps();
const PlatformOps &ops();
const PlatformOps *install(const PlatformOps *table);

// ---------------------------------------------------------------------------
// Thin wrappers: the core calls these. One per operation, of the same name.

#define KV_OP(result, name, parameters, arguments)                                                 \
    inline result name parameters {                                                                \
        return ops().name arguments;                                                               \
    }
#include "platform_ops.def"

// Shorter forms for the common cases
inline Handle createFileMapping(Handle f, uint32_t protection) {
    return createFileMapping(f, protection, 0, 0);
}
inline void *mapViewOfFile(Handle m, uint32_t access) {
    return mapViewOfFile(m, access, 0, 0, 0);
}
inline int32_t regOpenKeyEx(HKey root, const char *sub, uint32_t access, HKey *key) {
    return regOpenKeyEx(root, sub, 0, access, key);
}
inline Proc getProcAddress(Module m, uint16_t ordinal) {
    return getProcAddressByOrdinal(m, ordinal);
}
inline Proc getProcAddress(Module m, const char *name) {
    return getProcAddressByName(m, name);
}

} // namespace plat
