/* The output stream that the job control module writes its printer language
   through: a buffered writer with one 4096-byte buffer and a single sink.

   The module receives an OutputStream pointer and calls the operations of
   the table inside the object. The layout, reserved areas included, is fixed:
   on a 32-bit target the object is 1436 bytes with the offsets noted beside
   the fields; on a 64-bit target the pointer and handle fields widen to 8
   bytes in the same order with natural alignment, the reserved areas keep
   their byte sizes.

   Results: a success flag is 1 or 0; a 16-bit status (creation, destruction,
   the block operations) is 1 for success and -1 for failure, -5 when creation
   cannot allocate, returned sign-extended in an int32_t. */
#ifndef KVSPOOL_STREAM_H
#define KVSPOOL_STREAM_H

#include "kvspool/modules.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* OutputStreamParams.kindBits */
#define KV_STREAM_KIND_FILE 0x1u    /* bytes go to outputHandle through file writes */
#define KV_STREAM_KIND_PRINTER 0x2u /* a printer stream */

/* OutputStream.state */
#define KV_STREAM_OPEN 0x1u
#define KV_STREAM_IN_BLOCK 0x2u
#define KV_STREAM_PRINTER 0x40000000u
#define KV_STREAM_FILE_WRITES 0x80000000u

#define KV_STREAM_CAPACITY 4096u
#define KV_STREAM_RESERVED_SIZE 1336u

/* Creation parameters: filled by the caller, zero everywhere else. */
typedef struct OutputStreamParams {
    uint32_t kindBits;         /* 0 */
    uint32_t reserved4[2];     /* 4 */
    void *outputHandle;        /* 12: printer handle, or an open file; never 0 */
    uint32_t reserved16[2];    /* 16 */
    KvStreamSink sinkCallback; /* 24: copied into the object */
    void *jobLock;             /* 28: the job's critical section */
    uint32_t reserved32;       /* 32 */
} OutputStreamParams;

/* The operations of the table, in the order they stand in it. */
typedef int32_t(KV_CALL *KvStreamCreate)(const OutputStreamParams *params, OutputStream **out);
/* destruction and the block operations: a 16-bit status */
typedef int32_t(KV_CALL *KvStreamStatusOperation)(OutputStream *stream);
typedef int32_t(KV_CALL *KvStreamWrite)(OutputStream *stream, const void *bytes, uint32_t n);
typedef int32_t(KV_CALL *KvStreamWriteString)(OutputStream *stream, const char *text);
typedef int32_t(KV_CALL *KvStreamPutChar)(OutputStream *stream, uint32_t c);
/* Arguments follow text as one packed run: 2 bytes for %d and %u, 4 bytes
   for the other directives that take one (%c %ul %l %s %T). */
typedef int32_t(KV_CALL *KvStreamFormat)(OutputStream *stream, const char *text, ...);
/* flush and the switches: a success flag */
typedef int32_t(KV_CALL *KvStreamOperation)(OutputStream *stream);

struct OutputStream {
    void *outputHandle;                          /* 0 */
    uint32_t capacity;                           /* 4: 4096 */
    uint32_t held;                               /* 8: bytes waiting in the buffer */
    uint32_t reserved12;                         /* 12 */
    uint8_t *buffer;                             /* 16 */
    uint32_t state;                              /* 20 */
    KvStreamCreate create;                       /* 24 */
    KvStreamStatusOperation destroy;             /* 28 */
    KvStreamStatusOperation destroy2;            /* 32: same behaviour as destroy */
    KvStreamWrite write;                         /* 36 */
    KvStreamWriteString writeString;             /* 40 */
    KvStreamPutChar putChar;                     /* 44 */
    KvStreamFormat format;                       /* 48 */
    KvStreamOperation flush;                     /* 52 */
    KvStreamStatusOperation beginBlock;          /* 56 */
    KvStreamStatusOperation endBlock;            /* 60 */
    KvStreamStatusOperation restartBlock;        /* 64 */
    uint8_t reserved68[KV_STREAM_RESERVED_SIZE]; /* 68: never read or written by the library */
    KvStreamSink sinkCallback;                   /* 1404 */
    uintptr_t sinkContext;                       /* 1408: non-zero selects sinkCallback */
    uint32_t reserved1412;                       /* 1412 */
    KvStreamOperation switchToFile;              /* 1416 */
    KvStreamOperation switchToPrinter;           /* 1420 */
    uint32_t switchCount;                        /* 1424 */
    void *jobLock;                               /* 1428 */
    uint32_t reserved1432;                       /* 1432 */
};

#ifdef __cplusplus
}
#endif

/* The offsets above are the interface on 32-bit targets. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define KV_STREAM_ASSERT(e) static_assert(e, #e)
#else
#define KV_STREAM_ASSERT(e) _Static_assert(e, #e)
#endif
KV_STREAM_ASSERT(sizeof(OutputStreamParams) == 36);
KV_STREAM_ASSERT(offsetof(OutputStreamParams, outputHandle) == 12);
KV_STREAM_ASSERT(offsetof(OutputStreamParams, sinkCallback) == 24);
KV_STREAM_ASSERT(offsetof(OutputStreamParams, jobLock) == 28);
KV_STREAM_ASSERT(offsetof(OutputStreamParams, reserved32) == 32);
KV_STREAM_ASSERT(sizeof(OutputStream) == 1436);
KV_STREAM_ASSERT(offsetof(OutputStream, capacity) == 4);
KV_STREAM_ASSERT(offsetof(OutputStream, held) == 8);
KV_STREAM_ASSERT(offsetof(OutputStream, buffer) == 16);
KV_STREAM_ASSERT(offsetof(OutputStream, state) == 20);
KV_STREAM_ASSERT(offsetof(OutputStream, create) == 24);
KV_STREAM_ASSERT(offsetof(OutputStream, format) == 48);
KV_STREAM_ASSERT(offsetof(OutputStream, restartBlock) == 64);
KV_STREAM_ASSERT(offsetof(OutputStream, reserved68) == 68);
KV_STREAM_ASSERT(offsetof(OutputStream, sinkCallback) == 1404);
KV_STREAM_ASSERT(offsetof(OutputStream, sinkContext) == 1408);
KV_STREAM_ASSERT(offsetof(OutputStream, switchToFile) == 1416);
KV_STREAM_ASSERT(offsetof(OutputStream, switchToPrinter) == 1420);
KV_STREAM_ASSERT(offsetof(OutputStream, switchCount) == 1424);
KV_STREAM_ASSERT(offsetof(OutputStream, jobLock) == 1428);
KV_STREAM_ASSERT(offsetof(OutputStream, reserved1432) == 1432);
#undef KV_STREAM_ASSERT
#endif

#endif
