// The job banner record. The job control module receives a pointer to its
// job id field, so its layout is an interface (include/kvspool/modules.h
// gives it as the module sees it): the offsets beside the fields are those of
// a 32-bit target; on a 64-bit one the five pointers before the job id and
// the write-bytes operation widen in the same order, which puts the job id at
// 48, the write-bytes operation at 2080 and the replay path at 2088.
#pragma once

#include "kvspool/modules.h"
#include "platform.h"

#include <cstddef>
#include <cstdint>

struct OutputStream;

struct BannerParameters {
    OutputStream *stream;            // 0: the job's output stream
    const uint8_t *documentSettings; // 4: the job's documentSettings block
    void *formatOperation;           // 8: the stream's format operation
    void *writeStringOperation;      // 12: the stream's write-string operation
    const uint8_t *modelResource;    // 16: only while header or footer is written
    uint32_t reserved20;             // 20
    uint16_t reserved24;             // 24
    uint16_t unused26;               // 26
    uint32_t jobId;                  // 28: spooler job id
    uint32_t thirdFlags;             // 32: 0x1, 0x4 from the settings; 0x2 first half of a sheet
    char printerName[260];           // 36: from the spooler's job record
    char machineName[260];           // 296: two separators and the computer name
    char userName[260];              // 556
    char documentName[260];          // 816
    char driverName[260];            // 1076
    char unused1336[260];            // 1336
    char systemVersion[128];         // 1596
    char printerComment[260];        // 1724
    uint32_t priority;               // 1984
    plat::SystemTime localSubmitted; // 1988
    uint32_t totalPages;             // 2004: replaced by the printed total before the footer
    uint32_t copyCounter;            // 2008
    uint32_t settingsValue;          // 2012
    char settingsText1[8];           // 2016
    char settingsText2[16];          // 2024
    char settingsText3[16];          // 2040
    uint32_t deviceValue;            // 2056: low 16 bits used
    void *writeOperation;            // 2060: the stream's write-bytes operation
    char replayPath[260];            // 2064
};

// Third flag word bits
constexpr uint32_t kBannerHeaderBit = 0x1;
constexpr uint32_t kBannerFirstHalf = 0x2;
constexpr uint32_t kBannerBookletBit = 0x4;

static_assert(offsetof(BannerParameters, documentSettings) == KV_LAYOUT(4, 8));
static_assert(offsetof(BannerParameters, modelResource) == KV_LAYOUT(16, 32));
static_assert(offsetof(BannerParameters, jobId) == KV_LAYOUT(28, 48));
static_assert(offsetof(BannerParameters, thirdFlags) == KV_LAYOUT(32, 52));
static_assert(offsetof(BannerParameters, printerName) == KV_LAYOUT(36, 56));
static_assert(offsetof(BannerParameters, machineName) == KV_LAYOUT(296, 316));
static_assert(offsetof(BannerParameters, userName) == KV_LAYOUT(556, 576));
static_assert(offsetof(BannerParameters, documentName) == KV_LAYOUT(816, 836));
static_assert(offsetof(BannerParameters, driverName) == KV_LAYOUT(1076, 1096));
static_assert(offsetof(BannerParameters, systemVersion) == KV_LAYOUT(1596, 1616));
static_assert(offsetof(BannerParameters, printerComment) == KV_LAYOUT(1724, 1744));
static_assert(offsetof(BannerParameters, priority) == KV_LAYOUT(1984, 2004));
static_assert(offsetof(BannerParameters, localSubmitted) == KV_LAYOUT(1988, 2008));
static_assert(offsetof(BannerParameters, totalPages) == KV_LAYOUT(2004, 2024));
static_assert(offsetof(BannerParameters, copyCounter) == KV_LAYOUT(2008, 2028));
static_assert(offsetof(BannerParameters, settingsValue) == KV_LAYOUT(2012, 2032));
static_assert(offsetof(BannerParameters, settingsText1) == KV_LAYOUT(2016, 2036));
static_assert(offsetof(BannerParameters, settingsText2) == KV_LAYOUT(2024, 2044));
static_assert(offsetof(BannerParameters, settingsText3) == KV_LAYOUT(2040, 2060));
static_assert(offsetof(BannerParameters, deviceValue) == KV_LAYOUT(2056, 2076));
static_assert(offsetof(BannerParameters, writeOperation) == KV_LAYOUT(2060, 2080));
static_assert(offsetof(BannerParameters, replayPath) == KV_LAYOUT(2064, 2088));
static_assert(sizeof(BannerParameters) == KV_LAYOUT(2324, 2352));
