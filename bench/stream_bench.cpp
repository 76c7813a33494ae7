// The stream's writes against a plain copy into a buffer of the same size.
#include "stream/format_stream.h"
#include "stream/output_stream.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

int32_t KV_CALL TakeAll(uintptr_t, const void *bytes, uint32_t n, uint32_t *written) {
    benchmark::DoNotOptimize(bytes);
    *written = n;
    return 1;
}

struct Stream {
    OutputStream *stream = nullptr;
    Stream() {
        OutputStreamParams params{};
        params.kindBits = KV_STREAM_KIND_PRINTER;
        params.outputHandle = &params;
        params.sinkCallback = TakeAll;
        CreateOutputStream(&params, &stream);
        stream->sinkContext = 1;
    }
    ~Stream() { DestroyOutputStream(stream); }
};

// The copy the stream makes for a small write: into a 4096-byte buffer,
// starting over when it is full. A write of 4096 bytes or more is copied
// into a buffer of its own size (the stream hands those to the sink as they are).
void MemcpyBaseline(benchmark::State &state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> data(n, 'x'), buffer(n < 4096 ? 4096 : n);
    uint32_t held = 0;
    for (auto _ : state) {
        if (n >= buffer.size() - held)
            held = 0;
        std::memcpy(buffer.data() + held, data.data(), n);
        held += n;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(MemcpyBaseline)->Arg(1)->Arg(16)->Arg(256)->Arg(8192);

void WriteStreamBytes(benchmark::State &state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> data(n, 'x');
    Stream s;
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteStream(s.stream, data.data(), n));
    state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(WriteStreamBytes)->Arg(1)->Arg(16)->Arg(256)->Arg(8192);

void PutStreamChars(benchmark::State &state) {
    Stream s;
    for (auto _ : state)
        benchmark::DoNotOptimize(PutStreamChar(s.stream, 'x'));
    state.SetBytesProcessed(state.iterations());
}
BENCHMARK(PutStreamChars);

void FormatStreamLine(benchmark::State &state) {
    Stream s;
    static const char kName[] = "LaserJet";
    for (auto _ : state)
        benchmark::DoNotOptimize(
            FormatStream(s.stream, "@PJL SET %s=%l RES=%T\r\n", kName, 600u, 1250u));
}
BENCHMARK(FormatStreamLine);

} // namespace
