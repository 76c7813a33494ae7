// Writes into the buffer, and the flush that empties it into the sink.
#include "stream/output_stream.h"

#include <cstring>

bool StreamUsable(const OutputStream *stream) {
    // the module holds the object and could scribble on the counters: never
    // let them point outside the buffer
    return stream != nullptr && (stream->state & KV_STREAM_OPEN) && stream->buffer != nullptr &&
           stream->capacity <= KV_STREAM_CAPACITY && stream->held <= stream->capacity;
}

int SendToSink(OutputStream *stream, const uint8_t *bytes, uint32_t &left) {
    uint32_t stalls = 0;
    while (left > 0) {
        uint32_t written = 0;
        const int ok = WriteStreamSink(stream, bytes, left, &written);
        if (!ok || written > left || (written == 0 && ++stalls == kSinkStallLimit)) {
            stream->state &= ~KV_STREAM_OPEN;
            return 0;
        }
        if (written > 0)
            stalls = 0;
        bytes += written;
        left -= written;
    }
    return 1;
}

int32_t KV_CALL FlushStream(OutputStream *stream) {
    if (!StreamUsable(stream))
        return 0;
    // held counts down as the sink takes bytes from the front of the buffer
    return SendToSink(stream, stream->buffer, stream->held);
}

int32_t KV_CALL WriteStream(OutputStream *stream, const void *bytes, uint32_t n) {
    if (!StreamUsable(stream))
        return 0;
    if (n == 0)
        return 1;
    if (bytes == nullptr)
        return 0;
    if (n < stream->capacity - stream->held) {
        std::memcpy(stream->buffer + stream->held, bytes, n);
        stream->held += n;
        return 1;
    }
    if (!FlushStream(stream))
        return 0;
    if (n < stream->capacity) {
        std::memcpy(stream->buffer, bytes, n);
        stream->held = n;
        return 1;
    }
    // large writes go to the sink as they are, without the buffer
    uint32_t left = n;
    return SendToSink(stream, static_cast<const uint8_t *>(bytes), left);
}

int32_t KV_CALL WriteStreamString(OutputStream *stream, const char *text) {
    if (!StreamUsable(stream) || text == nullptr)
        return 0;
    const size_t length = std::strlen(text);
    if (length == 0)
        return 1;
    if (length > UINT32_MAX)
        return 0;
    return WriteStream(stream, text, static_cast<uint32_t>(length));
}

int32_t KV_CALL PutStreamChar(OutputStream *stream, uint32_t c) {
    if (!StreamUsable(stream))
        return 0;
    if (stream->held >= stream->capacity && !FlushStream(stream))
        return 0;
    stream->buffer[stream->held] = static_cast<uint8_t>(c & 0xFF);
    stream->held += 1;
    return 1;
}
