// A small module for the platform tests: entry points by ordinal and by name,
// and a resource table. The Windows build exports the same ordinals through
// testmod.def and carries the same resources in testmod.rc.
#include "kvspool/modules.h"

#include <cstdint>

extern "C" {

KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal1(void) {
    return 101;
}
KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal2(void) {
    return 102;
}
KV_MODULE_EXPORT uint32_t KV_CALL KvOrdinal20(void) {
    return 120;
}
KV_MODULE_EXPORT uint32_t KV_CALL KvTestNamed(uint32_t x) {
    return x * 7;
}

} // extern "C"

#ifndef _WIN32
namespace {

// The bytes of the .rc entries: 16-bit little-endian words.
const uint8_t kModel1[] = {0x56, 0x4B, 0x01, 0x00, 0x02, 0x01};
const uint8_t kModel2[] = {0x56, 0x4B, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF};
const uint8_t kPaperTable[] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0};

} // namespace

extern "C" KV_MODULE_EXPORT const KvResource KvResources[] = {
    {514, 1, sizeof kModel1, kModel1},
    {514, 2, sizeof kModel2, kModel2},
    {513, 1025, sizeof kPaperTable, kPaperTable},
    {0, 0, 0, nullptr},
};
#endif
