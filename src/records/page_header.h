// File formats of the spool files: the signature every one begins with, the
// header of a page file and the layout of a settings file. Byte-exact and the
// same on every target; they never hold a pointer.
#pragma once

#include "job_context.h"

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "spool files are written and read as little-endian in place");

constexpr uint32_t kSpoolSignatureSize = 16;
// "KORVAPrintDriver", without a terminator
inline constexpr uint8_t kSpoolFileSignature[kSpoolSignatureSize] = {
    'K', 'O', 'R', 'V', 'A', 'P', 'r', 'i', 'n', 't', 'D', 'r', 'i', 'v', 'e', 'r'};

constexpr uint32_t kSettingsFileNameSize = 40;

// The first 376 bytes of every page file; the page data follows it.
struct PageHeader {
    uint8_t signature[kSpoolSignatureSize];
    uint32_t reserved16;
    uint32_t overlaySwitch; // non-zero when the page overlay applies to this page
    uint8_t overlayBlock[kOverlayBlockSize];
    char settingsFileName[kSettingsFileNameSize]; // no directory
    uint16_t settingsValues[6];                   // settings words 776, 782, 784, twice
    uint8_t reserved364[8];
    uint32_t headerFlags;
};

static_assert(sizeof(PageHeader) == kPageHeaderSize);
static_assert(offsetof(PageHeader, signature) == 0);
static_assert(offsetof(PageHeader, reserved16) == 16);
static_assert(offsetof(PageHeader, overlaySwitch) == 20);
static_assert(offsetof(PageHeader, overlayBlock) == 24);
static_assert(offsetof(PageHeader, settingsFileName) == 312);
static_assert(offsetof(PageHeader, settingsValues) == 352);
static_assert(offsetof(PageHeader, reserved364) == 364);
static_assert(offsetof(PageHeader, headerFlags) == 372);

// headerFlags: the last settings change before the page only swapped the
// page dimensions, so page output looks at the page's settings again.
constexpr uint32_t kHeaderOrientationOnly = 0x1;

// The page flags: the last four bytes of the page data, little-endian. Only
// the second byte is read.
constexpr uint32_t kPageFlagsSize = 4;
constexpr uint32_t kPageFlagBlank = 0x0800;
constexpr uint32_t kPageFlagFirstPage1 = 0x0200;
constexpr uint32_t kPageFlagFirstPage2 = 0x0400;

// A settings file: the signature, then one settings block unchanged.
struct SettingsFile {
    uint8_t signature[kSpoolSignatureSize];
    uint8_t settings[kDocSettingsSize];
};

static_assert(sizeof(SettingsFile) == kSpoolSignatureSize + kDocSettingsSize);
static_assert(offsetof(SettingsFile, settings) == 16);
