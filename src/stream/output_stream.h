// The output stream: one 4096-byte buffer in front of a single sink. The
// object's layout is in kvspool/stream.h; the job control module calls these
// operations through the table inside it.
#pragma once

#include "kvspool/stream.h"

#include <cstdint>

// The 16-bit statuses of creation, destruction and the block operations, as
// kvspool/stream.h gives them to the module.
constexpr int32_t kStreamOk = 1;
constexpr int32_t kStreamFailed = -1;
constexpr int32_t kStreamNoMemory = -5; // creation could not allocate

// Creation and destruction (16-bit status).
int32_t KV_CALL CreateOutputStream(const OutputStreamParams *params, OutputStream **out);
int32_t KV_CALL DestroyOutputStream(OutputStream *stream);
// Releases what DestroyOutputStream releases without sending the bytes the
// buffer still holds: for output that must not reach the printer any more.
// Not in the object's operation table.
void DiscardOutputStream(OutputStream *stream);

// Writes (success flags).
int32_t KV_CALL WriteStream(OutputStream *stream, const void *bytes, uint32_t n);
int32_t KV_CALL WriteStreamString(OutputStream *stream, const char *text);
int32_t KV_CALL PutStreamChar(OutputStream *stream, uint32_t c);
int32_t KV_CALL FlushStream(OutputStream *stream);

// Blocks: bookkeeping for the job control module (16-bit status).
int32_t KV_CALL BeginStreamBlock(OutputStream *stream);
int32_t KV_CALL EndStreamBlock(OutputStream *stream);
int32_t KV_CALL RestartStreamBlock(OutputStream *stream);

// Switches between file writes and the printer (success flags).
int32_t KV_CALL SwitchStreamToFile(OutputStream *stream);
int32_t KV_CALL SwitchStreamToPrinter(OutputStream *stream);

// The only place where bytes leave a stream: the callback when the module set
// a context and a callback, else file writes, else WritePrinter inside the job
// lock. Stores the bytes taken in written; 0 when the sink failed.
int WriteStreamSink(OutputStream *stream, const void *bytes, uint32_t n, uint32_t *written);
int LockedWritePrinter(OutputStream *stream, const void *bytes, uint32_t n, uint32_t *written);

// A sink that keeps reporting success without taking a byte is given up
// after this many calls in a row; the stream is closed as for a failure.
constexpr uint32_t kSinkStallLimit = 8;

// Hands all n bytes to the sink, again and again after partial writes, and
// counts down left as they are taken. A failure, a sink that claims more
// than it was given, or one that stalls closes the stream and returns 0.
int SendToSink(OutputStream *stream, const uint8_t *bytes, uint32_t &left);

// Open, with a buffer, and counters that stay inside it.
bool StreamUsable(const OutputStream *stream);
