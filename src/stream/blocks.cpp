// Blocks and switches: the job control module's operations around the writes.
#include "stream/output_stream.h"

int32_t KV_CALL BeginStreamBlock(OutputStream *stream) {
    if (stream == nullptr || !(stream->state & KV_STREAM_OPEN) ||
        (stream->state & KV_STREAM_IN_BLOCK))
        return kStreamFailed;
    stream->state |= KV_STREAM_IN_BLOCK;
    return kStreamOk;
}

int32_t KV_CALL EndStreamBlock(OutputStream *stream) {
    if (stream == nullptr || !(stream->state & KV_STREAM_OPEN) ||
        !(stream->state & KV_STREAM_IN_BLOCK))
        return kStreamFailed;
    // Flushed while the stream still counts as in a block. The bit is cleared even when the flush
    // fails, so the block is over either way and only the result tells.
    const int flushed = FlushStream(stream);
    stream->state &= ~KV_STREAM_IN_BLOCK;
    return flushed ? kStreamOk : kStreamFailed;
}

int32_t KV_CALL RestartStreamBlock(OutputStream *stream) {
    // The result is dropped on purpose: with no block open this simply begins one, and a stream no
    // longer open is refused by BeginStreamBlock.
    EndStreamBlock(stream);
    return BeginStreamBlock(stream);
}

int32_t KV_CALL SwitchStreamToFile(OutputStream *stream) {
    // Held bytes leave under the old setting before it changes; if they cannot, the setting and
    // switchCount stay as they were.
    if (!FlushStream(stream))
        return 0;
    stream->state |= KV_STREAM_FILE_WRITES;
    stream->switchCount = 0;
    return 1;
}

int32_t KV_CALL SwitchStreamToPrinter(OutputStream *stream) {
    if (!FlushStream(stream))
        return 0;
    stream->state &= ~KV_STREAM_FILE_WRITES;
    stream->switchCount = 0;
    return 1;
}
