// The output stream and its format writer under arbitrary texts, argument
// bytes and sink behaviour. The input is a list of stream operations; the
// bytes the sink takes must be a prefix of what the operations ask for, and
// all of it when the sink never refused.
#include "fuzz_input.h"
#include "stream/format_stream.h"
#include "stream/output_stream.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

struct Sink {
    std::string taken;
    kvfuzz::FuzzInput *script = nullptr; // how much each call takes
    bool refused = false;

    static int32_t KV_CALL write(uintptr_t context, const void *bytes, uint32_t n,
                                 uint32_t *written) {
        auto &sink = *reinterpret_cast<Sink *>(context);
        const uint8_t step = sink.script->byte();
        uint32_t take = n;
        if (step == 0xFF) {
            sink.refused = true;
            return 0;
        }
        if (step >= 0xF0) // a partial write; the stream must come back for the rest
            take = n / (step - 0xEE);
        if (take == 0 && n != 0)
            sink.refused = true; // taking nothing again and again makes the stream give up
        sink.taken.append(static_cast<const char *>(bytes), take);
        *written = take;
        return 1;
    }
};

std::string Decimal(int64_t v) {
    return std::to_string(v);
}

std::string Thousandths(int32_t v) {
    const uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    if (m == 0)
        return "0";
    uint32_t f = (m % 1000 + 5) / 10, i = m / 1000;
    if (f == 100) {
        f = 0;
        ++i;
    }
    std::string out = v < 0 ? "-" : "";
    if (i != 0)
        out += std::to_string(i);
    if (f != 0) {
        out += '.';
        out += static_cast<char>('0' + f / 10);
        if (f % 10 != 0)
            out += static_cast<char>('0' + f % 10);
    }
    if (i == 0 && f == 0)
        out += '0';
    return out;
}

// Builds the packed arguments the text asks for, with real pointers for %s
// (texts kept in `texts`), and what the writer must make of them. The run
// is cut after `keep` directives; what is cut reads as 0.
std::string Expand(const std::string &text, kvfuzz::FuzzInput &in, uint32_t keep,
                   std::vector<uint8_t> &arguments, std::deque<std::string> &texts) {
    std::string out;
    uint32_t directive = 0;
    auto take = [&](uint32_t width) {
        uint64_t v = 0;
        const bool present = directive++ < keep;
        for (uint32_t b = 0; b < width; ++b) {
            const uint8_t byte = present ? in.byte() : 0;
            if (present)
                arguments.push_back(byte);
            v |= static_cast<uint64_t>(byte) << (8 * b);
        }
        return v;
    };
    for (size_t at = 0; at < text.size();) {
        if (text[at] != '%') {
            out += text[at++];
            continue;
        }
        if (at + 1 >= text.size())
            break;
        const char d = text[at + 1];
        at += 2;
        switch (d) {
        case '%':
            out += '%';
            break;
        case 'c':
            out += static_cast<char>(take(4) & 0xFF);
            break;
        case 'd':
            out += Decimal(static_cast<int16_t>(take(2)));
            break;
        case 'u':
            if (at < text.size() && text[at] == 'l') {
                ++at;
                out += Decimal(static_cast<uint32_t>(take(4)));
            } else {
                out += Decimal(static_cast<uint16_t>(take(2)));
            }
            break;
        case 'l':
            out += Decimal(static_cast<int32_t>(take(4)));
            break;
        case 'T':
            out += Thousandths(static_cast<int32_t>(take(4)));
            break;
        case 's': {
            if (directive++ >= keep)
                break; // cut: a null pointer
            const bool null = in.flag();
            const char *p = nullptr;
            if (!null) {
                texts.push_back(in.text());
                p = texts.back().c_str();
                out += texts.back();
            }
            const auto bits = reinterpret_cast<uintptr_t>(p);
            for (uint32_t b = 0; b < sizeof p; ++b)
                arguments.push_back(static_cast<uint8_t>(bits >> (8 * b)));
            break;
        }
        default:
            break;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kvfuzz::FuzzInput in(data, size);
    const std::vector<uint8_t> sinkScript = in.run();
    kvfuzz::FuzzInput script(sinkScript.data(), sinkScript.size());

    Sink sink;
    sink.script = &script;
    OutputStreamParams params{};
    params.kindBits = KV_STREAM_KIND_PRINTER;
    params.outputHandle = &params;
    params.sinkCallback = Sink::write;
    OutputStream *stream = nullptr;
    if (CreateOutputStream(&params, &stream) != 1)
        return 0;
    stream->sinkContext = reinterpret_cast<uintptr_t>(&sink);

    std::string expected;
    std::deque<std::string> texts; // %s points into these
    for (int op = 0; op < 64 && !in.empty(); ++op) {
        switch (in.byte() % 8) {
        case 0: { // a format text with its arguments
            const std::string text = in.text();
            std::vector<uint8_t> arguments;
            const uint32_t keep = in.byte();
            expected += Expand(text, in, keep, arguments, texts);
            FormatStreamBytes(stream, text.c_str(), arguments.data(),
                              arguments.data() + arguments.size());
            break;
        }
        case 1: { // plain bytes, up to a few buffers' worth
            const std::vector<uint8_t> bytes = in.run(true);
            uint32_t repeat = 1 + in.below(4);
            for (uint32_t r = 0; r < repeat; ++r) {
                WriteStream(stream, bytes.data(), static_cast<uint32_t>(bytes.size()));
                expected.append(bytes.begin(), bytes.end());
            }
            break;
        }
        case 2: {
            const uint8_t c = in.byte();
            PutStreamChar(stream, c);
            expected += static_cast<char>(c);
            break;
        }
        case 3: {
            const std::string text = in.text();
            WriteStreamString(stream, text.c_str());
            expected += text;
            break;
        }
        case 4:
            FlushStream(stream);
            break;
        case 5:
            BeginStreamBlock(stream);
            break;
        case 6:
            EndStreamBlock(stream);
            break;
        case 7:
            RestartStreamBlock(stream);
            break;
        }
    }
    DestroyOutputStream(stream);

    // what left the stream is what was asked for, in order, and all of it
    // unless the sink refused
    if (sink.taken.size() > expected.size() ||
        expected.compare(0, sink.taken.size(), sink.taken) != 0 ||
        (!sink.refused && sink.taken != expected)) {
        std::fprintf(stderr, "stream output differs: %zu bytes taken, %zu asked for\n",
                     sink.taken.size(), expected.size());
        std::abort();
    }
    return 0;
}
