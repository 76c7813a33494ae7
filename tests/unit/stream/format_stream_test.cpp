// The format writer: every directive over an explicit argument run, the
// conversions at their extremes, and the variadic operation as a module calls it.
#include "stream_fixture.h"

#include "stream/format_stream.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using kvtest::SinkSpy;
using kvtest::SpyStream;

namespace {

// A packed argument run, built the way the module lays it out.
struct Args {
    std::vector<uint8_t> bytes;

    Args &w16(uint16_t v) { return put(v, 2); }
    Args &w32(uint32_t v) { return put(v, 4); }
    Args &text(const char *p) { return put(reinterpret_cast<uintptr_t>(p), sizeof p); }

    Args &put(uint64_t v, uint32_t width) {
        for (uint32_t i = 0; i < width; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
};

class Format : public SpyStream {
protected:
    std::string format(const char *text, const Args &args) {
        const uint8_t *at = args.bytes.data();
        EXPECT_EQ(FormatStreamBytes(stream, text, at, at + args.bytes.size()), 1);
        return held();
    }
    std::string held() const {
        return std::string(reinterpret_cast<const char *>(stream->buffer), stream->held);
    }
};

TEST_F(Format, Directives) {
    static const char kName[] = "LaserJet";
    struct Case {
        const char *text;
        Args args;
        std::string expected;
    };
    const Case cases[] = {
        {"plain text", {}, "plain text"},
        {"%%", {}, "%"},
        {"100%%x", {}, "100%x"},
        {"%c%c", Args().w32(65).w32(0), std::string("A\0", 2)},
        {"%c", Args().w32(0x12345641), "A"},
        {"%d", Args().w16(0x8000), "-32768"},
        {"%d", Args().w16(0x7FFF), "32767"},
        {"%d", Args().w16(0), "0"},
        {"%d", Args().w16(0xFFFF), "-1"},
        {"%u", Args().w16(0xFFFF), "65535"},
        {"%u", Args().w16(0), "0"},
        {"%ul", Args().w32(0xFFFFFFFFu), "4294967295"},
        {"%l", Args().w32(0x80000000u), "-2147483648"},
        {"%l", Args().w32(0x7FFFFFFFu), "2147483647"},
        {"%l", Args().w32(0), "0"},
        {"%T", Args().w32(1235), "1.24"},
        {"%T", Args().w32(static_cast<uint32_t>(-2000)), "-2"},
        // %d takes two bytes, so %l reads from the third byte on
        {"%d%l", Args().w16(7).w32(9), "79"},
        {"%u%ul%d", Args().w16(1).w32(2).w16(3), "123"},
        // after %u a byte other than l stays in the text
        {"%ux", Args().w16(42), "42x"},
        {"%u%%", Args().w16(42), "42%"},
        {"%u%l", Args().w16(4).w32(5), "45"},
        {"%s", Args().text(kName), "LaserJet"},
        {"[%s]%l", Args().text(nullptr).w32(8), "[]8"},
        {"%s=%l", Args().text(kName).w32(600), "LaserJet=600"},
        // unknown directives: both bytes skipped, no argument taken
        {"%x%l", Args().w32(3), "3"},
        {"%D%L%U%t%l", Args().w32(3), "3"},
        {"a%", {}, "a"},
        {"%", {}, ""},
        {"%u", Args().w16(6), "6"},
        // arguments the run does not hold read as zero
        {"%l %d %s.", {}, "0 0 ."},
    };
    for (const Case &c : cases) {
        stream->held = 0;
        EXPECT_EQ(format(c.text, c.args), c.expected) << '"' << c.text << '"';
    }
}

TEST_F(Format, NothingIsReadPastALoneTrailingPercent) {
    // the text ends at its terminator; a directive letter behind it in memory
    // must not be taken for one
    const char text[] = {'a', '%', '\0', 'l', '\0'};
    EXPECT_EQ(format(text, Args().w32(77)), "a");
}

TEST_F(Format, ConversionsAtTheirExtremes) {
    struct Case {
        int32_t (*put)(OutputStream *, int64_t);
        int64_t value;
        const char *expected;
    };
    const Case cases[] = {
        {[](OutputStream *s, int64_t v) { return PutSigned16(s, static_cast<int16_t>(v)); }, -32768,
         "-32768"},
        {[](OutputStream *s, int64_t v) { return PutSigned16(s, static_cast<int16_t>(v)); }, 32767,
         "32767"},
        {[](OutputStream *s, int64_t v) { return PutUnsigned16(s, static_cast<uint16_t>(v)); },
         65535, "65535"},
        {[](OutputStream *s, int64_t v) { return PutSigned32(s, static_cast<int32_t>(v)); },
         INT32_MIN, "-2147483648"},
        {[](OutputStream *s, int64_t v) { return PutSigned32(s, static_cast<int32_t>(v)); },
         INT32_MAX, "2147483647"},
        {[](OutputStream *s, int64_t v) { return PutSigned32(s, static_cast<int32_t>(v)); }, -10,
         "-10"},
        {[](OutputStream *s, int64_t v) { return PutUnsigned32(s, static_cast<uint32_t>(v)); },
         UINT32_MAX, "4294967295"},
        {[](OutputStream *s, int64_t v) { return PutUnsigned32(s, static_cast<uint32_t>(v)); },
         1000000, "1000000"},
    };
    for (const Case &c : cases) {
        stream->held = 0;
        EXPECT_EQ(c.put(stream, c.value), 1);
        EXPECT_EQ(held(), c.expected);
    }
}

TEST_F(Format, ThousandthsRoundToHundredthsAndCarry) {
    struct Case {
        int32_t v;
        const char *expected;
    };
    const Case cases[] = {
        {1500, "1.5"},
        {1234, "1.23"},
        {1235, "1.24"},
        {12345, "12.35"},
        {1005, "1.01"},
        {1100, "1.1"},
        {250, ".25"},
        {50, ".05"},
        {5, ".01"},
        {4, "0"},
        {1, "0"},
        {-4, "-0"},
        {-5, "-.01"},
        {-2000, "-2"},
        {1996, "2"},
        {-1996, "-2"},
        {999, "1"},
        {995, "1"},
        {994, ".99"},
        {9995, "10"},
        {0, "0"},
        {1000, "1"},
        {-250, "-.25"},
        {100, ".1"},
        {INT32_MAX, "2147483.65"},
        {INT32_MIN, "-2147483.65"},
        {-2147483000, "-2147483"},
    };
    for (const Case &c : cases) {
        stream->held = 0;
        EXPECT_EQ(PutThousandths(stream, c.v), 1);
        EXPECT_EQ(held(), c.expected) << c.v;
    }
}

TEST_F(Format, LongPlainTextFillsTheWholeBufferBeforeTheFirstFlush) {
    const std::string text(5000, 'x');
    EXPECT_EQ(FormatStreamBytes(stream, text.c_str(), nullptr, nullptr), 1);
    ASSERT_EQ(spy.calls.size(), 1u);
    EXPECT_EQ(spy.calls[0].n, 4096u);
    EXPECT_EQ(stream->held, 5000u - 4096u);
}

TEST_F(Format, SinkFailingMidwayDropsTheRestButReportsSuccess) {
    const std::string text = std::string(5000, 'x') + "%l";
    spy.script = {SinkSpy::kFail};
    EXPECT_EQ(FormatStreamBytes(stream, text.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(spy.calls.size(), 1u);
    EXPECT_EQ(stream->state & KV_STREAM_OPEN, 0u);
    EXPECT_EQ(FormatStream(stream, "more"), 0);
}

TEST_F(Format, UnusableStreamWritesNothing) {
    EXPECT_EQ(FormatStream(nullptr, "abc"), 0);
    EXPECT_EQ(FormatStreamBytes(nullptr, "abc", nullptr, nullptr), 0);
    EXPECT_EQ(FormatStream(stream, nullptr), 0);
    uint8_t *buffer = stream->buffer;
    stream->buffer = nullptr;
    EXPECT_EQ(FormatStream(stream, "abc"), 0);
    stream->buffer = buffer;
    EXPECT_EQ(stream->held, 0u);
}

// The variadic operation as a module calls it through the object's table.
TEST_F(Format, ThroughTheOperationTable) {
    static const char kUser[] = "anna";
#if defined(__i386__)
    // i686: the run lies packed on the stack; a 16-bit 7 and a 32-bit 9
    // packed into the first two 32-bit arguments
    EXPECT_EQ(stream->format(stream, "%d%l|", 0x00090007u, 0u), 1);
    EXPECT_EQ(stream->format(stream, "%s:%ul:%T:%c", kUser, 4000000000u, 1250u, 'Z'), 1);
    EXPECT_EQ(held(), "79|anna:4000000000:1.25:Z");
#else
    // elsewhere every argument is a 32-bit value or a pointer
    EXPECT_EQ(stream->format(stream, "%d%l|%u", 7u, 9u, 0x1FFFFu), 1);
    EXPECT_EQ(stream->format(stream, "%s:%ul:%T:%c:%d", kUser, 4000000000u, 1250u, 'Z', 0x8000u),
              1);
    EXPECT_EQ(held(), "79|65535anna:4000000000:1.25:Z:-32768");
#endif
}

} // namespace
