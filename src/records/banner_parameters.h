// The job banner record. The job control module receives a pointer to its
// job id field, so its layout is an interface: on a 32-bit target the offsets
// are fixed; elsewhere pointer fields widen in the same order.
#pragma once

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

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(BannerParameters, jobId) == 28);
static_assert(offsetof(BannerParameters, thirdFlags) == 32);
static_assert(offsetof(BannerParameters, printerName) == 36);
static_assert(offsetof(BannerParameters, machineName) == 296);
static_assert(offsetof(BannerParameters, userName) == 556);
static_assert(offsetof(BannerParameters, documentName) == 816);
static_assert(offsetof(BannerParameters, driverName) == 1076);
static_assert(offsetof(BannerParameters, systemVersion) == 1596);
static_assert(offsetof(BannerParameters, printerComment) == 1724);
static_assert(offsetof(BannerParameters, priority) == 1984);
static_assert(offsetof(BannerParameters, localSubmitted) == 1988);
static_assert(offsetof(BannerParameters, totalPages) == 2004);
static_assert(offsetof(BannerParameters, copyCounter) == 2008);
static_assert(offsetof(BannerParameters, settingsValue) == 2012);
static_assert(offsetof(BannerParameters, settingsText1) == 2016);
static_assert(offsetof(BannerParameters, settingsText2) == 2024);
static_assert(offsetof(BannerParameters, settingsText3) == 2040);
static_assert(offsetof(BannerParameters, deviceValue) == 2056);
static_assert(offsetof(BannerParameters, writeOperation) == 2060);
static_assert(offsetof(BannerParameters, replayPath) == 2064);
static_assert(sizeof(BannerParameters) == 2324);
#endif
