// What the tests and the spy job control module (spy_jobcon.cpp) agree on:
// the configuration that SpyJobconConfigure takes, the accessors it exports
// by name, and where the tests put the tag the spy records.
#pragma once

#include "kvspool/modules.h"

#include <cstdint>

extern "C" {
typedef void(KV_CALL *SpyPageCallback)(uint32_t call, void *context);

typedef struct SpyJobconConfig {
    uint32_t failOpenAt;   // the nth ordinal 1 call returns 0 (0: none)
    uint32_t failPageAt;   // the nth ordinal 4 call returns 0 (0: none)
    uint32_t failChangeAt; // the nth ordinal 5 call returns 0 (0: none)
    SpyPageCallback onPage;
    void *context;
} SpyJobconConfig;

typedef void(KV_CALL *SpyJobconResetFunction)(void);
typedef void(KV_CALL *SpyJobconConfigureFunction)(const SpyJobconConfig *config);
typedef uint32_t(KV_CALL *SpyJobconCallsFunction)(uint32_t ordinal);
typedef const char *(KV_CALL *SpyJobconLogFunction)(void);
}

// The tag: a text of at most kSpyTagSize bytes at this offset of the
// settings block, recorded as tag=<text>.
constexpr uint32_t kSpyTagOffset = 1280;
constexpr uint32_t kSpyTagSize = 16;
