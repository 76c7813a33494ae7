// A stream whose bytes go to a spy callback sink that records every call and
// takes, for each call, what its script says.
#pragma once

#include "stream/output_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kvtest {

struct SinkCall {
    const void *bytes;
    uint32_t n;
};

struct SinkSpy {
    static constexpr int64_t kTakeAll = -1;
    static constexpr int64_t kFail = -2;
    static constexpr int64_t kClaimMore = -3; // success, reports one byte more than given

    std::string taken;
    std::vector<SinkCall> calls;
    std::deque<int64_t> script; // one entry per call; kTakeAll once it runs out
    int64_t afterScript = kTakeAll;

    static int32_t KV_CALL sink(uintptr_t context, const void *bytes, uint32_t n,
                                uint32_t *written) {
        auto &spy = *reinterpret_cast<SinkSpy *>(context);
        spy.calls.push_back({bytes, n});
        int64_t step = spy.afterScript;
        if (!spy.script.empty()) {
            step = spy.script.front();
            spy.script.pop_front();
        }
        if (step == kFail)
            return 0;
        if (step == kClaimMore) {
            *written = n + 1;
            return 1;
        }
        const uint32_t take = step == kTakeAll || step > n ? n : static_cast<uint32_t>(step);
        spy.taken.append(static_cast<const char *>(bytes), take);
        *written = take;
        return 1;
    }
};

// A printer stream (no job lock) whose sink is the spy.
class SpyStream : public ::testing::Test {
protected:
    void SetUp() override {
        OutputStreamParams params{};
        params.kindBits = KV_STREAM_KIND_PRINTER;
        params.outputHandle = &params; // any non-null handle; the spy is the sink
        params.sinkCallback = SinkSpy::sink;
        ASSERT_EQ(CreateOutputStream(&params, &stream), 1);
        stream->sinkContext = reinterpret_cast<uintptr_t>(&spy);
    }
    void TearDown() override {
        if (stream != nullptr)
            DestroyOutputStream(stream);
    }
    // Destroys the stream now; the test sees what the final flush gave.
    int32_t destroy() {
        const int32_t status = DestroyOutputStream(stream);
        stream = nullptr;
        return status;
    }

    SinkSpy spy;
    OutputStream *stream = nullptr;
};

} // namespace kvtest
