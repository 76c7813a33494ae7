// The output stream: creation, buffering at the 4096-byte boundary, partial
// and failing sinks, blocks, switches and destruction.
#include "file_bytes.h"
#include "resource_ledger.h"
#include "stream_fixture.h"
#include "temp_dir.h"

#include "fault.h"
#include "platform.h"

#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

using kvtest::SinkSpy;
using kvtest::SpyStream;
namespace fault = plat::fault;

namespace {

// Drives the output stream through its functions and checks what reaches the sink, what stays in
// the buffer and what the state bits say afterwards. Bytes supplies patterned data, and SinkSpy
// records its calls and follows a script of how much to take. Data goes from a write into a
// 4096-byte buffer and on to a callback, the printer or a file; large writes skip the buffer. A
// failed sink clears the open bit, and the stream then refuses further work. The callback is used
// when sinkContext is non-zero too, so tests set the context after creation.
std::string Bytes(uint32_t n, char first = 'a') {
    std::string s(n, '\0');
    // The pattern has a period of 23, which divides neither 4096 nor 1000, so a chunk sent from
    // the wrong offset changes the letters: after 4096 bytes the next one is 'c', not 'a'.
    for (uint32_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(first + i % 23);
    return s;
}

// --- creation --------------------------------------------------------------

TEST(CreateOutputStream, NoOutputHandleAllocatesNothing) {
    // A seam without a fault still counts calls, which is how the last line can see that no
    // allocation was tried.
    fault::Scope seam;
    OutputStreamParams params{};
    params.kindBits = KV_STREAM_KIND_PRINTER;
    OutputStream *stream = nullptr;
    EXPECT_EQ(CreateOutputStream(&params, &stream), -1);
    EXPECT_EQ(CreateOutputStream(nullptr, &stream), -1);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(fault::calls(fault::Kind::Alloc), 0u);
}

TEST(CreateOutputStream, EitherAllocationFailingGivesMinusFive) {
    // Creation makes two allocations, so failing the first and then the second covers both; the
    // out pointer stays null even when the first one had succeeded.
    for (uint32_t nth : {1u, 2u}) {
        fault::Scope seam({fault::Kind::Alloc, fault::Side::Any, nth, plat::kErrorNotEnoughMemory});
        OutputStreamParams params{};
        params.outputHandle = &params;
        OutputStream *stream = nullptr;
        EXPECT_EQ(CreateOutputStream(&params, &stream), -5) << "allocation " << nth;
        EXPECT_EQ(stream, nullptr);
    }
}

TEST(CreateOutputStream, StateFollowsKindBits) {
    struct Case {
        uint32_t kindBits;
        uint32_t state;
    };
    const Case cases[] = {{0, 0x1},
                          {KV_STREAM_KIND_PRINTER, 0x40000001u},
                          {KV_STREAM_KIND_FILE, 0x80000001u},
                          {3, 0xC0000001u}};
    // Bit 0 is set in each state and the kinds add the top two bits: for 3 that is 0x40000000 +
    // 0x80000000 + 1 = 0xC0000001.
    for (const Case &c : cases) {
        OutputStreamParams params{};
        params.kindBits = c.kindBits;
        params.outputHandle = &params;
        params.jobLock = const_cast<Case *>(&c);
        params.sinkCallback = SinkSpy::sink;
        OutputStream *stream = nullptr;
        ASSERT_EQ(CreateOutputStream(&params, &stream), 1);
        EXPECT_EQ(stream->state, c.state);
        EXPECT_EQ(stream->outputHandle, &params);
        EXPECT_EQ(stream->capacity, 4096u);
        EXPECT_EQ(stream->held, 0u);
        EXPECT_NE(stream->buffer, nullptr);
        EXPECT_EQ(stream->jobLock, &c);
        EXPECT_EQ(stream->sinkCallback, &SinkSpy::sink);
        // The context starts as 0 even though a callback was given; whoever wants the callback
        // used has to fill it in after creation.
        EXPECT_EQ(stream->sinkContext, 0u);
        EXPECT_EQ(DestroyOutputStream(stream), 1);
    }
}

TEST(CreateOutputStream, FillsTheOperationTableInOrder) {
    OutputStreamParams params{};
    params.outputHandle = &params;
    OutputStream *stream = nullptr;
    ASSERT_EQ(CreateOutputStream(&params, &stream), 1);
    // the module calls through these slots by position
    const void *const expected[] = {
        reinterpret_cast<const void *>(&CreateOutputStream),
        reinterpret_cast<const void *>(&DestroyOutputStream),
        reinterpret_cast<const void *>(&DestroyOutputStream),
        reinterpret_cast<const void *>(&WriteStream),
        reinterpret_cast<const void *>(&WriteStreamString),
        reinterpret_cast<const void *>(&PutStreamChar),
        nullptr, // the format operation: checked by calling it below
        reinterpret_cast<const void *>(&FlushStream),
        reinterpret_cast<const void *>(&BeginStreamBlock),
        reinterpret_cast<const void *>(&EndStreamBlock),
        reinterpret_cast<const void *>(&RestartStreamBlock),
    };
    // Reading by position instead of by member name checks the order itself. Eleven pointers run
    // from create to restartBlock: with 4-byte pointers that is (64 - 24) / 4 + 1 = 11, with
    // 8-byte ones (120 - 40) / 8 + 1 = 11.
    const auto *table = reinterpret_cast<const uint8_t *>(&stream->create);
    for (uint32_t i = 0; i < 11; ++i) {
        const void *slot = nullptr;
        std::memcpy(&slot, table + i * sizeof(void *), sizeof slot);
        EXPECT_NE(slot, nullptr) << "slot " << i;
        if (expected[i] != nullptr) {
            EXPECT_EQ(slot, expected[i]) << "slot " << i;
        }
    }
    EXPECT_EQ(reinterpret_cast<const void *>(stream->switchToFile),
              reinterpret_cast<const void *>(&SwitchStreamToFile));
    EXPECT_EQ(reinterpret_cast<const void *>(stream->switchToPrinter),
              reinterpret_cast<const void *>(&SwitchStreamToPrinter));
    // the reserved area stays zero
    for (uint8_t b : stream->reserved68)
        ASSERT_EQ(b, 0);
    EXPECT_EQ(stream->format(stream, "%l", 12), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(stream->buffer), stream->held), "12");
    stream->held = 0; // this stream has no sink
    EXPECT_EQ(DestroyOutputStream(stream), 1);
}

// The object's layout is the interface with the job control module: the
// documented offsets on 32-bit targets, the same order widened on 64-bit.
TEST(OutputStreamLayout, OffsetsForThePointerWidth) {
    struct Field {
        const char *name;
        size_t offset, at32, at64;
    };
    // The reserved area keeps its 1336 bytes at both widths, so the offset behind it follows by
    // addition: 68 + 1336 = 1404 and 128 + 1336 = 1464. Resizing a field moves those behind it,
    // and the module would then look in the wrong places.
    const Field fields[] = {
        {"outputHandle", offsetof(OutputStream, outputHandle), 0, 0},
        {"capacity", offsetof(OutputStream, capacity), 4, 8},
        {"held", offsetof(OutputStream, held), 8, 12},
        {"buffer", offsetof(OutputStream, buffer), 16, 24},
        {"state", offsetof(OutputStream, state), 20, 32},
        {"create", offsetof(OutputStream, create), 24, 40},
        {"restartBlock", offsetof(OutputStream, restartBlock), 64, 120},
        {"reserved68", offsetof(OutputStream, reserved68), 68, 128},
        {"sinkCallback", offsetof(OutputStream, sinkCallback), 1404, 1464},
        {"sinkContext", offsetof(OutputStream, sinkContext), 1408, 1472},
        {"switchToFile", offsetof(OutputStream, switchToFile), 1416, 1488},
        {"switchToPrinter", offsetof(OutputStream, switchToPrinter), 1420, 1496},
        {"switchCount", offsetof(OutputStream, switchCount), 1424, 1504},
        {"jobLock", offsetof(OutputStream, jobLock), 1428, 1512},
        {"reserved1432", offsetof(OutputStream, reserved1432), 1432, 1520},
        {"size", sizeof(OutputStream), 1436, 1528},
        {"params.outputHandle", offsetof(OutputStreamParams, outputHandle), 12, 16},
        {"params.sinkCallback", offsetof(OutputStreamParams, sinkCallback), 24, 32},
        {"params.jobLock", offsetof(OutputStreamParams, jobLock), 28, 40},
        {"params.size", sizeof(OutputStreamParams), 36, 56},
    };
    // The loop below treats a width other than 4 as 64-bit, so a different width has to stop the
    // build here.
    static_assert(sizeof(void *) == 4 || sizeof(void *) == 8);
    for (const Field &f : fields)
        EXPECT_EQ(f.offset, sizeof(void *) == 4 ? f.at32 : f.at64) << f.name;
    EXPECT_EQ(sizeof(OutputStream::reserved68), 1336u);
}

// --- buffering -------------------------------------------------------------

TEST_F(SpyStream, WriteOfExactlyCapacityGoesStraightToTheSink) {
    const std::string data = Bytes(4096);
    EXPECT_EQ(WriteStream(stream, data.data(), 4096), 1);
    ASSERT_EQ(spy.calls.size(), 1u);
    EXPECT_EQ(spy.calls[0].bytes, data.data()); // the caller's bytes, not a copy
    EXPECT_EQ(spy.calls[0].n, 4096u);
    EXPECT_EQ(stream->held, 0u);
    EXPECT_EQ(spy.taken, data);
}

TEST_F(SpyStream, WriteThatWouldFillTheBufferFlushesFirst) {
    // 4000 + 96 is exactly 4096, and a write is buffered while the sum stays below the capacity,
    // so the 4000 bytes go out first and the 96 are held. PutStreamChar draws the line one byte
    // later and fills the buffer to its end.
    const std::string first = Bytes(4000), second = Bytes(96, 'A');
    EXPECT_EQ(WriteStream(stream, first.data(), 4000), 1);
    EXPECT_TRUE(spy.calls.empty());
    EXPECT_EQ(stream->held, 4000u);
    EXPECT_EQ(WriteStream(stream, second.data(), 96), 1);
    ASSERT_EQ(spy.calls.size(), 1u);
    EXPECT_EQ(spy.calls[0].n, 4000u);
    EXPECT_EQ(stream->held, 96u);
    EXPECT_EQ(destroy(), 1);
    EXPECT_EQ(spy.taken, first + second);
}

TEST_F(SpyStream, LargeWriteBehindHeldBytesFlushesThemThenBypasses) {
    // 100 + 5000 does not fit, and 5000 alone exceeds the buffer: the held bytes go out first to
    // keep the order, then the caller's memory is handed over directly.
    const std::string head = Bytes(100), big = Bytes(5000, 'B');
    WriteStream(stream, head.data(), 100);
    EXPECT_EQ(WriteStream(stream, big.data(), 5000), 1);
    ASSERT_EQ(spy.calls.size(), 2u);
    EXPECT_EQ(spy.calls[0].n, 100u);
    EXPECT_EQ(spy.calls[1].bytes, big.data());
    EXPECT_EQ(stream->held, 0u);
    EXPECT_EQ(spy.taken, head + big);
}

TEST_F(SpyStream, PutStreamCharFillsAllOfTheBufferBeforeFlushing) {
    const std::string data = Bytes(4095);
    // 4095 stays one below the capacity, so this write is held in full and the next character is
    // the one that reaches 4096.
    WriteStream(stream, data.data(), 4095);
    EXPECT_EQ(PutStreamChar(stream, 0x1234u), 1); // the low byte is written
    EXPECT_EQ(stream->held, 4096u);
    EXPECT_TRUE(spy.calls.empty());
    EXPECT_EQ(PutStreamChar(stream, 'z'), 1);
    ASSERT_EQ(spy.calls.size(), 1u);
    EXPECT_EQ(spy.calls[0].n, 4096u);
    EXPECT_EQ(stream->held, 1u);
    EXPECT_EQ(spy.taken, data + "\x34");
}

TEST_F(SpyStream, EmptyWritesSucceedWithoutCallingTheSink) {
    // A null pointer is accepted with a length of 0, whereas WriteStreamString refuses a null
    // string; that refusal leaves the stream open, as the write after it shows.
    EXPECT_EQ(WriteStream(stream, nullptr, 0), 1);
    EXPECT_EQ(WriteStreamString(stream, ""), 1);
    EXPECT_EQ(FlushStream(stream), 1);
    EXPECT_TRUE(spy.calls.empty());
    EXPECT_EQ(WriteStreamString(stream, nullptr), 0);
    EXPECT_EQ(WriteStreamString(stream, "PJL\n"), 1);
    EXPECT_EQ(stream->held, 4u); // without the terminator
}

TEST_F(SpyStream, PartialSinkIsCalledAgainAtOnceWithTheRest) {
    const std::string data = Bytes(3000);
    WriteStream(stream, data.data(), 3000);
    // The numbers are what the sink takes per call; once they run out it takes everything. Of 3000
    // offered it takes 1000, then 1 of 2000, then 0 of 1999, and the fourth call takes the
    // remaining 1999.
    spy.script = {1000, 1, 0};
    EXPECT_EQ(FlushStream(stream), 1);
    ASSERT_EQ(spy.calls.size(), 4u);
    const uint32_t offered[] = {3000, 2000, 1999, 1999};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(spy.calls[i].n, offered[i]) << i;
    EXPECT_EQ(spy.calls[1].bytes, stream->buffer + 1000);
    EXPECT_EQ(spy.taken, data);
    EXPECT_EQ(stream->held, 0u);

    // the bypass of a large write goes on the same way
    const std::string big = Bytes(9000, 'C');
    spy.script = {4096, 4096};
    EXPECT_EQ(WriteStream(stream, big.data(), 9000), 1);
    EXPECT_EQ(spy.calls.back().bytes, big.data() + 8192);
    EXPECT_EQ(spy.taken, data + big);
}

// --- sink failures ---------------------------------------------------------

// Each way into the sink, failing there, closes the stream and fails the
// operation; afterwards nothing reaches the sink again. Every case starts
// with 1096 bytes held.
TEST(OutputStreamFailure, SinkFailureClosesTheStreamFromEveryOperation) {
    using Operation = int32_t (*)(OutputStream *, const std::string &);
    struct Case {
        const char *name;
        std::deque<int64_t> script;
        Operation operation; // null: the destruction
        int32_t expected;
    };
    // With 1096 bytes held, 3000 more make exactly 4096 and force the flush. The 5000-byte write
    // reaches the sink three times: the held bytes are taken, then 100 of the large block, then
    // comes the call that fails.
    const Case cases[] = {
        {"flush",
         {SinkSpy::kFail},
         [](OutputStream *s, const std::string &) { return FlushStream(s); },
         0},
        {"write over the capacity",
         {SinkSpy::kFail},
         [](OutputStream *s, const std::string &d) { return WriteStream(s, d.data(), 3000); },
         0},
        {"large write past the buffer",
         {SinkSpy::kTakeAll, 100, SinkSpy::kFail},
         [](OutputStream *s, const std::string &d) { return WriteStream(s, d.data(), 5000); },
         0},
        {"char into a full buffer",
         {SinkSpy::kFail},
         [](OutputStream *s, const std::string &d) {
             // 1096 + 2999 = 4095 is still buffered, x fills the last place, and y needs the flush
             // that fails.
             WriteStream(s, d.data(), 2999);
             PutStreamChar(s, 'x'); // the 4096th byte still fits
             return PutStreamChar(s, 'y');
         },
         0},
        {"string over the capacity",
         {SinkSpy::kFail},
         [](OutputStream *s, const std::string &d) { return WriteStreamString(s, d.c_str()); },
         0},
        {"sink claiming more than given",
         {SinkSpy::kClaimMore},
         [](OutputStream *s, const std::string &) { return FlushStream(s); },
         0},
        {"end of block",
         {SinkSpy::kFail},
         [](OutputStream *s, const std::string &) {
             // Ending a block that was not begun returns -1 without a flush, so without this call
             // the expected value would come without the sink being reached.
             BeginStreamBlock(s);
             return EndStreamBlock(s);
         },
         -1},
        {"switch to file",
         {SinkSpy::kFail},
         [](OutputStream *s, const std::string &) { return SwitchStreamToFile(s); },
         0},
        {"destroy", {SinkSpy::kFail}, nullptr, -1},
    };
    const std::string data = Bytes(5000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutputStreamParams params{};
        params.outputHandle = &params;
        params.sinkCallback = SinkSpy::sink;
        OutputStream *s = nullptr;
        ASSERT_EQ(CreateOutputStream(&params, &s), 1);
        SinkSpy spy;
        s->sinkContext = reinterpret_cast<uintptr_t>(&spy);
        WriteStream(s, data.data(), 1096);
        // The script is set after the 1096 bytes are written; they fit in the buffer, so the first
        // scripted answer goes to the operation under test.
        spy.script = c.script;
        // Destruction ends the object's life, so this case cannot go on to the checks below; the
        // single call shows that the failed flush is not tried again.
        if (c.operation == nullptr) {
            EXPECT_EQ(DestroyOutputStream(s), c.expected);
            EXPECT_EQ(spy.calls.size(), 1u);
            continue;
        }
        EXPECT_EQ(c.operation(s, data), c.expected);
        EXPECT_EQ(s->state & KV_STREAM_OPEN, 0u);
        const size_t callsAtFailure = spy.calls.size();

        EXPECT_EQ(WriteStream(s, data.data(), 10), 0);
        // Refused although it is empty: on an open stream the same length returns 1, so a closed
        // stream is noticed even when there is nothing to write. The 5000 bytes below cover the
        // path that bypasses the buffer.
        EXPECT_EQ(WriteStream(s, data.data(), 0), 0);
        EXPECT_EQ(WriteStream(s, data.data(), 5000), 0);
        EXPECT_EQ(PutStreamChar(s, 'x'), 0);
        EXPECT_EQ(WriteStreamString(s, "text"), 0);
        EXPECT_EQ(FlushStream(s), 0);
        EXPECT_EQ(s->format(s, "abc%l", 1), 0);
        EXPECT_EQ(BeginStreamBlock(s), -1);
        EXPECT_EQ(EndStreamBlock(s), -1);
        EXPECT_EQ(RestartStreamBlock(s), -1);
        EXPECT_EQ(SwitchStreamToFile(s), 0);
        EXPECT_EQ(SwitchStreamToPrinter(s), 0);
        // The destruction reports the earlier failure with -1 and offers nothing to the sink, as
        // the unchanged call count confirms.
        EXPECT_EQ(DestroyOutputStream(s), -1);
        EXPECT_EQ(spy.calls.size(), callsAtFailure);
    }
}

// A sink that reports success and takes nothing would be called forever:
// after kSinkStallLimit such calls in a row the stream gives up and closes.
TEST_F(SpyStream, SinkTakingNothingIsGivenUpAfterABoundedNumberOfCalls) {
    WriteStream(stream, "abc", 3);
    spy.afterScript = 0;
    EXPECT_EQ(FlushStream(stream), 0);
    EXPECT_EQ(spy.calls.size(), kSinkStallLimit);
    EXPECT_EQ(stream->state & KV_STREAM_OPEN, 0u);
}

TEST_F(SpyStream, SinkThatTakesNothingNowAndThenStillFinishes) {
    WriteStream(stream, "abcdef", 6);
    std::deque<int64_t> script;
    // One call short of the limit, so the stream is still open when 2 bytes are taken. The second
    // run of zeros is just as long; a count carried over from the first run would reach the limit
    // there and fail the flush.
    for (uint32_t i = 0; i + 1 < kSinkStallLimit; ++i)
        script.push_back(0);
    script.push_back(2); // progress resets the count
    for (uint32_t i = 0; i + 1 < kSinkStallLimit; ++i)
        script.push_back(0);
    spy.script = script;
    EXPECT_EQ(FlushStream(stream), 1);
    EXPECT_EQ(spy.taken, "abcdef");
}

// --- blocks and switches ---------------------------------------------------

TEST_F(SpyStream, Blocks) {
    EXPECT_EQ(EndStreamBlock(stream), -1); // outside a block: no flush
    WriteStream(stream, "abc", 3);
    EXPECT_TRUE(spy.calls.empty());
    EXPECT_EQ(BeginStreamBlock(stream), 1);
    EXPECT_EQ(BeginStreamBlock(stream), -1);
    EXPECT_EQ(stream->state & KV_STREAM_IN_BLOCK, KV_STREAM_IN_BLOCK);
    EXPECT_EQ(RestartStreamBlock(stream), 1); // ends (flushing) and begins again
    EXPECT_EQ(spy.taken, "abc");
    EXPECT_EQ(stream->state & KV_STREAM_IN_BLOCK, KV_STREAM_IN_BLOCK);
    EXPECT_EQ(EndStreamBlock(stream), 1);
    EXPECT_EQ(stream->state & KV_STREAM_IN_BLOCK, 0u);
    EXPECT_EQ(RestartStreamBlock(stream), 1); // outside a block it only begins one
    EXPECT_EQ(stream->state & KV_STREAM_IN_BLOCK, KV_STREAM_IN_BLOCK);

    // The held byte matters: with an empty buffer the end would have nothing to flush and the
    // scripted failure would not be met. After the failure the block bit is cleared along with the
    // open bit.
    WriteStream(stream, "d", 1);
    spy.script = {SinkSpy::kFail};
    EXPECT_EQ(EndStreamBlock(stream), -1);
    EXPECT_EQ(stream->state & (KV_STREAM_IN_BLOCK | KV_STREAM_OPEN), 0u);

    EXPECT_EQ(BeginStreamBlock(nullptr), -1);
    EXPECT_EQ(EndStreamBlock(nullptr), -1);
    EXPECT_EQ(RestartStreamBlock(nullptr), -1);
}

TEST_F(SpyStream, SwitchesFlushAndChangeOnlyTheFileWritesBit) {
    stream->switchCount = 7;
    WriteStream(stream, "abc", 3);
    EXPECT_EQ(SwitchStreamToFile(stream), 1);
    EXPECT_EQ(spy.taken, "abc");
    EXPECT_EQ(stream->state, KV_STREAM_OPEN | KV_STREAM_PRINTER | KV_STREAM_FILE_WRITES);
    EXPECT_EQ(stream->switchCount, 0u);
    stream->switchCount = 7;
    EXPECT_EQ(SwitchStreamToPrinter(stream), 1);
    EXPECT_EQ(stream->state, KV_STREAM_OPEN | KV_STREAM_PRINTER);
    EXPECT_EQ(stream->switchCount, 0u);

    // a failed flush changes nothing but the open bit
    stream->switchCount = 7;
    // Held bytes are needed for the flush to reach the failing sink. The flush comes before the
    // switch, so on failure the count keeps its 7 and the file-writes bit stays clear.
    WriteStream(stream, "d", 1);
    spy.script = {SinkSpy::kFail};
    EXPECT_EQ(SwitchStreamToFile(stream), 0);
    EXPECT_EQ(stream->state, KV_STREAM_PRINTER);
    EXPECT_EQ(stream->switchCount, 7u);
    EXPECT_EQ(SwitchStreamToFile(nullptr), 0);
    EXPECT_EQ(SwitchStreamToPrinter(nullptr), 0);
}

TEST_F(SpyStream, DestroyFlushesWhatIsHeld) {
    WriteStream(stream, "tail", 4);
    EXPECT_EQ(destroy(), 1);
    EXPECT_EQ(spy.taken, "tail");
    EXPECT_EQ(DestroyOutputStream(nullptr), -1);
}

// Discarding releases both blocks and hands nothing to the sink, held bytes
// or not, open stream or closed.
TEST(DiscardOutputStream, ReleasesEverythingAndWritesNothing) {
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed by a failed sink" : "open");
        // Declared before the creation so that it sees both allocations; a count of 0 after the
        // discard means both were released.
        kvtest::ResourceLedger ledger;
        SinkSpy spy;
        OutputStreamParams params{};
        params.kindBits = KV_STREAM_KIND_PRINTER;
        params.outputHandle = &params;
        params.sinkCallback = SinkSpy::sink;
        OutputStream *stream = nullptr;
        ASSERT_EQ(CreateOutputStream(&params, &stream), 1);
        stream->sinkContext = reinterpret_cast<uintptr_t>(&spy);
        ASSERT_EQ(WriteStream(stream, "held", 4), 1);
        if (closed) {
            spy.script = {SinkSpy::kFail};
            ASSERT_EQ(FlushStream(stream), 0);
        }
        const size_t calls = spy.calls.size();
        DiscardOutputStream(stream);
        EXPECT_EQ(spy.calls.size(), calls);
        EXPECT_EQ(spy.taken, "");
        EXPECT_EQ(ledger.blocks(), 0);
    }
    DiscardOutputStream(nullptr);
}

// Counters the module could have scribbled on never take the stream
// outside its buffer.
TEST_F(SpyStream, CountersOutsideTheBufferAreRefused) {
    stream->held = 5000;
    EXPECT_EQ(PutStreamChar(stream, 'x'), 0);
    EXPECT_EQ(FlushStream(stream), 0);
    stream->held = 0;
    // The capacity now claims 1048576 bytes while the buffer has 4096, so comparing held with
    // capacity alone would accept the write. The write that succeeds after the value is put back
    // shows that the refusals left the stream open, unlike a sink failure.
    stream->capacity = 1 << 20;
    EXPECT_EQ(WriteStream(stream, "abc", 3), 0);
    stream->capacity = 4096;
    EXPECT_EQ(WriteStream(stream, "abc", 3), 1);
}

// --- the other two sinks ---------------------------------------------------

// Records the printer writes and the depth of the job lock around them.
struct PrinterRecorder {
    int depth = 0;
    // -1 marks that no write has happened, since 0 would mean a write outside the lock.
    int depthAtWrite = -1;
    uint32_t writes = 0;
    uint32_t takeAtMost = UINT32_MAX;
    std::string printed;

    static PrinterRecorder &self() { return kvtest::DoubleState<PrinterRecorder>(); }
    static void enter(plat::CriticalSection *lock) {
        // The real lock is taken before the depth goes up, and in leave the depth goes down before
        // the lock is released, so the counter changes only while the lock is held.
        plat::backendOps().enterCriticalSection(lock);
        ++self().depth;
    }
    static void leave(plat::CriticalSection *lock) {
        --self().depth;
        plat::backendOps().leaveCriticalSection(lock);
    }
    static int write(plat::Handle, const void *bytes, uint32_t n, uint32_t *written) {
        PrinterRecorder &r = self();
        ++r.writes;
        r.depthAtWrite = r.depth;
        const uint32_t take = n < r.takeAtMost ? n : r.takeAtMost;
        r.printed.append(static_cast<const char *>(bytes), take);
        *written = take;
        // Success is reported even when a part of the bytes was taken; the stream has to read the
        // written count and offer the rest again.
        return 1;
    }
};

class PrinterSink : public ::testing::Test {
protected:
    void SetUp() override {
        recorder_.table().enterCriticalSection = PrinterRecorder::enter;
        recorder_.table().leaveCriticalSection = PrinterRecorder::leave;
        recorder_.table().writePrinter = PrinterRecorder::write;
        recorder_.install();
        lock_ = plat::createCriticalSection();
        ASSERT_NE(lock_, nullptr);
    }
    void TearDown() override { plat::deleteCriticalSection(lock_); }
    // The caller owns the stream and has to destroy it before TearDown deletes the lock it refers
    // to.
    OutputStream *create(void *jobLock, KvStreamSink callback = nullptr) {
        OutputStreamParams params{};
        params.kindBits = KV_STREAM_KIND_PRINTER;
        params.outputHandle = &params;
        params.jobLock = jobLock;
        params.sinkCallback = callback;
        OutputStream *stream = nullptr;
        EXPECT_EQ(CreateOutputStream(&params, &stream), 1);
        return stream;
    }

    PrinterRecorder &printer() { return recorder_.state(); }

    kvtest::Double<PrinterRecorder> recorder_;
    plat::CriticalSection *lock_ = nullptr;
};

TEST_F(PrinterSink, EachWritePrinterRunsInsideTheJobLock) {
    OutputStream *stream = create(lock_);
    printer().takeAtMost = 1000;
    // At 1000 bytes a call, 2500 take three writes of 1000, 1000 and 500. The final depth of 0
    // shows that entering and leaving balance.
    const std::string data = Bytes(2500);
    WriteStream(stream, data.data(), 2500);
    EXPECT_EQ(DestroyOutputStream(stream), 1);
    EXPECT_EQ(printer().printed, data);
    EXPECT_EQ(printer().writes, 3u);
    EXPECT_EQ(printer().depthAtWrite, 1);
    EXPECT_EQ(printer().depth, 0);
}

TEST_F(PrinterSink, ContextWithoutACallbackIsNoSink) {
    OutputStream *stream = create(lock_);
    stream->sinkContext = 1;
    WriteStream(stream, "abc", 3);
    EXPECT_EQ(DestroyOutputStream(stream), 1);
    EXPECT_EQ(printer().printed, "abc");
}

TEST_F(PrinterSink, CallbackWithoutAContextIsNotUsed) {
    // sinkContext keeps its 0 from creation, so the callback is passed over and the bytes go to
    // the printer.
    OutputStream *stream = create(lock_, SinkSpy::sink);
    WriteStream(stream, "abc", 3);
    EXPECT_EQ(DestroyOutputStream(stream), 1);
    EXPECT_EQ(printer().printed, "abc");
}

TEST_F(PrinterSink, PrinterStreamWithoutJobLockFailsItsFirstFlush) {
    OutputStream *stream = create(nullptr);
    // Writing succeeds because the bytes are merely held; the missing lock is noticed at the
    // flush, before the printer is called.
    EXPECT_EQ(WriteStream(stream, "abc", 3), 1);
    EXPECT_EQ(FlushStream(stream), 0);
    EXPECT_EQ(stream->state & KV_STREAM_OPEN, 0u);
    EXPECT_EQ(printer().writes, 0u);
    EXPECT_EQ(DestroyOutputStream(stream), -1);
}

TEST_F(PrinterSink, RefusedWritePrinterClosesTheStreamAndLeavesTheLock) {
    OutputStream *stream = create(lock_);
    fault::Scope seam({fault::Kind::SpoolerWrite, fault::Side::Any, 1, plat::kErrorWriteFault});
    WriteStream(stream, "abc", 3);
    EXPECT_EQ(FlushStream(stream), 0);
    EXPECT_EQ(stream->state & KV_STREAM_OPEN, 0u);
    // A depth of 0 after a refused write means that the failing path leaves the lock as well.
    EXPECT_EQ(printer().depth, 0);
    EXPECT_EQ(DestroyOutputStream(stream), -1);
}

// A file stream over a fresh file of a temp directory.
class FileSink : public ::testing::Test {
protected:
    void SetUp() override {
        file = plat::createFile(path.c_str(), plat::kGenericWrite, plat::kShareNone, nullptr,
                                plat::kCreateAlways, plat::kFileAttributeNormal);
        ASSERT_NE(file, plat::kInvalidHandle);
        OutputStreamParams params{};
        params.kindBits = KV_STREAM_KIND_FILE;
        // The stream borrows the handle: the tests close the file themselves after destroying the
        // stream.
        params.outputHandle = file;
        ASSERT_EQ(CreateOutputStream(&params, &stream), 1);
    }

    kvtest::TempDir dir;
    // path is built from dir, so dir has to stay declared first.
    const std::string path = dir.file("out.prn");
    plat::Handle file = plat::kInvalidHandle;
    OutputStream *stream = nullptr;
};

TEST_F(FileSink, BytesGoToTheFileThroughFileWrites) {
    const std::string big = Bytes(6000), tail = "end";
    // 6000 bytes exceed the buffer and go to the file directly, while the tail waits in the buffer
    // until the destruction flushes it.
    EXPECT_EQ(WriteStream(stream, big.data(), 6000), 1);
    EXPECT_EQ(WriteStreamString(stream, tail.c_str()), 1);
    EXPECT_EQ(DestroyOutputStream(stream), 1);
    plat::closeHandle(file);
    EXPECT_EQ(kvtest::ReadFile(path), big + tail);
}

TEST_F(FileSink, FailedFileWriteClosesTheStream) {
    {
        fault::Scope seam({fault::Kind::FileWrite, fault::Side::Any, 1, plat::kErrorDiskFull});
        WriteStream(stream, "abc", 3);
        EXPECT_EQ(FlushStream(stream), 0);
    }
    EXPECT_EQ(stream->state & KV_STREAM_OPEN, 0u);
    // The fault ended with its scope, so this -1 comes from the closed stream and not from a
    // second failed write.
    EXPECT_EQ(DestroyOutputStream(stream), -1);
    plat::closeHandle(file);
}

} // namespace
