// Creation and destruction of an output stream.
#include "stream/output_stream.h"

#include "stream/format_stream.h"

#include "platform.h"

// The caller's pointer is set only on success. The stream and its buffer are two allocations, so a
// failure of the second frees the first before returning.
int32_t KV_CALL CreateOutputStream(const OutputStreamParams *params, OutputStream **out) {
    if (params == nullptr || out == nullptr || params->outputHandle == nullptr)
        return kStreamFailed;

    auto *stream = static_cast<OutputStream *>(plat::globalAlloc(sizeof(OutputStream)));
    if (stream == nullptr)
        return kStreamNoMemory;
    stream->buffer = static_cast<uint8_t *>(plat::globalAlloc(KV_STREAM_CAPACITY));
    if (stream->buffer == nullptr) {
        plat::globalFree(stream);
        return kStreamNoMemory;
    }

    stream->outputHandle = params->outputHandle;
    stream->state = KV_STREAM_OPEN;
    if (params->kindBits & KV_STREAM_KIND_PRINTER)
        stream->state |= KV_STREAM_PRINTER;
    // Sets the same bit that SwitchStreamToFile and SwitchStreamToPrinter change later, so the
    // kind decides only where the stream starts. The two kind bits are tested separately and may
    // both be set.
    if (params->kindBits & KV_STREAM_KIND_FILE)
        stream->state |= KV_STREAM_FILE_WRITES;

    stream->held = 0;
    stream->capacity = KV_STREAM_CAPACITY;
    stream->sinkCallback = params->sinkCallback;
    stream->jobLock = params->jobLock;
    // The stream carries its operations as function pointers, so a holder can work it through the
    // structure alone; destroy and destroy2 lead to the same function.
    stream->create = CreateOutputStream;
    stream->destroy = DestroyOutputStream;
    stream->destroy2 = DestroyOutputStream;
    stream->write = WriteStream;
    stream->writeString = WriteStreamString;
    stream->putChar = PutStreamChar;
    stream->format = FormatStream;
    stream->flush = FlushStream;
    stream->beginBlock = BeginStreamBlock;
    stream->endBlock = EndStreamBlock;
    stream->restartBlock = RestartStreamBlock;
    stream->switchToFile = SwitchStreamToFile;
    stream->switchToPrinter = SwitchStreamToPrinter;
    *out = stream;
    return kStreamOk;
}

// The memory is freed whatever the flush gave: after kStreamFailed for a non-null stream the
// pointer is just as dead as after kStreamOk.
int32_t KV_CALL DestroyOutputStream(OutputStream *stream) {
    if (stream == nullptr)
        return kStreamFailed;
    // a stream closed by a failed sink drops what it still holds
    const bool flushed = (stream->state & KV_STREAM_OPEN) && FlushStream(stream);
    DiscardOutputStream(stream);
    return flushed ? kStreamOk : kStreamFailed;
}

// Frees without flushing, so held bytes are lost; DestroyOutputStream flushes first. The buffer
// goes before the stream that holds its address, and outputHandle is not closed.
void DiscardOutputStream(OutputStream *stream) {
    if (stream == nullptr)
        return;
    if (stream->buffer != nullptr)
        plat::globalFree(stream->buffer);
    plat::globalFree(stream);
}
