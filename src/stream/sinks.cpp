// Where the bytes of a stream leave it.
#include "stream/output_stream.h"

#include "platform.h"

int WriteStreamSink(OutputStream *stream, const void *bytes, uint32_t n, uint32_t *written) {
    // the callback only when the module gave one: a context alone is no sink
    if (stream->sinkContext != 0 && stream->sinkCallback != nullptr)
        return stream->sinkCallback(stream->sinkContext, bytes, n, written) != 0;
    if (stream->state & KV_STREAM_FILE_WRITES)
        return plat::writeFile(stream->outputHandle, bytes, n, written) != 0;
    if (stream->jobLock != nullptr)
        return LockedWritePrinter(stream, bytes, n, written);
    return 0;
}

int LockedWritePrinter(OutputStream *stream, const void *bytes, uint32_t n, uint32_t *written) {
    auto *lock = static_cast<plat::CriticalSection *>(stream->jobLock);
    plat::enterCriticalSection(lock);
    const int ok = plat::writePrinter(stream->outputHandle, bytes, n, written);
    plat::leaveCriticalSection(lock);
    return ok != 0;
}
