/* The output stream that the job control module writes its printer language
   through: a buffered writer with one 4096-byte buffer and a single sink.

   The module receives an OutputStream pointer and calls the operations of
   the table inside the object. The layout, reserved areas included, is fixed,
   with the offsets noted beside the fields as "32-bit | 64-bit": on a 32-bit
   target the object is 1436 bytes; on a 64-bit target the pointer and
   handle fields widen to 8 bytes in the same order with natural alignment
   (4 bytes of padding stand before a pointer that follows an odd number of
   32-bit fields), the reserved areas keep their byte sizes, and the object
   is 1528 bytes. The parameters are 36 and 56 bytes.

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
    uint32_t kindBits;         /* 0 | 0 */
    uint32_t reserved4[2];     /* 4 | 4 */
    void *outputHandle;        /* 12 | 16: printer handle, or an open file; never 0 */
    uint32_t reserved16[2];    /* 16 | 24 */
    KvStreamSink sinkCallback; /* 24 | 32: copied into the object */
    void *jobLock;             /* 28 | 40: the job's critical section */
    uint32_t reserved32;       /* 32 | 48 */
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
    void *outputHandle;                          /* 0 | 0 */
    uint32_t capacity;                           /* 4 | 8: 4096 */
    uint32_t held;                               /* 8 | 12: bytes waiting in the buffer */
    uint32_t reserved12;                         /* 12 | 16 */
    uint8_t *buffer;                             /* 16 | 24 */
    uint32_t state;                              /* 20 | 32 */
    KvStreamCreate create;                       /* 24 | 40 */
    KvStreamStatusOperation destroy;             /* 28 | 48 */
    KvStreamStatusOperation destroy2;            /* 32 | 56: same behaviour as destroy */
    KvStreamWrite write;                         /* 36 | 64 */
    KvStreamWriteString writeString;             /* 40 | 72 */
    KvStreamPutChar putChar;                     /* 44 | 80 */
    KvStreamFormat format;                       /* 48 | 88 */
    KvStreamOperation flush;                     /* 52 | 96 */
    KvStreamStatusOperation beginBlock;          /* 56 | 104 */
    KvStreamStatusOperation endBlock;            /* 60 | 112 */
    KvStreamStatusOperation restartBlock;        /* 64 | 120 */
    uint8_t reserved68[KV_STREAM_RESERVED_SIZE]; /* 68 | 128: the library never touches it */
    KvStreamSink sinkCallback;                   /* 1404 | 1464 */
    uintptr_t sinkContext;                       /* 1408 | 1472: non-zero selects sinkCallback */
    uint32_t reserved1412;                       /* 1412 | 1480 */
    KvStreamOperation switchToFile;              /* 1416 | 1488 */
    KvStreamOperation switchToPrinter;           /* 1420 | 1496 */
    uint32_t switchCount;                        /* 1424 | 1504 */
    void *jobLock;                               /* 1428 | 1512 */
    uint32_t reserved1432;                       /* 1432 | 1520 */
};

#ifdef __cplusplus
}
#endif

/* The offsets above are the interface on both widths. */
#define KV_STREAM_AT(record, field, bytes32, bytes64)                                              \
    KV_STATIC_ASSERT(offsetof(record, field) == KV_LAYOUT(bytes32, bytes64), #record "." #field)
KV_STATIC_ASSERT(sizeof(OutputStreamParams) == KV_LAYOUT(36, 56), "OutputStreamParams size");
KV_STREAM_AT(OutputStreamParams, kindBits, 0, 0);
KV_STREAM_AT(OutputStreamParams, reserved4, 4, 4);
KV_STREAM_AT(OutputStreamParams, outputHandle, 12, 16);
KV_STREAM_AT(OutputStreamParams, reserved16, 16, 24);
KV_STREAM_AT(OutputStreamParams, sinkCallback, 24, 32);
KV_STREAM_AT(OutputStreamParams, jobLock, 28, 40);
KV_STREAM_AT(OutputStreamParams, reserved32, 32, 48);
KV_STATIC_ASSERT(sizeof(OutputStream) == KV_LAYOUT(1436, 1528), "OutputStream size");
KV_STREAM_AT(OutputStream, outputHandle, 0, 0);
KV_STREAM_AT(OutputStream, capacity, 4, 8);
KV_STREAM_AT(OutputStream, held, 8, 12);
KV_STREAM_AT(OutputStream, reserved12, 12, 16);
KV_STREAM_AT(OutputStream, buffer, 16, 24);
KV_STREAM_AT(OutputStream, state, 20, 32);
KV_STREAM_AT(OutputStream, create, 24, 40);
KV_STREAM_AT(OutputStream, destroy, 28, 48);
KV_STREAM_AT(OutputStream, destroy2, 32, 56);
KV_STREAM_AT(OutputStream, write, 36, 64);
KV_STREAM_AT(OutputStream, writeString, 40, 72);
KV_STREAM_AT(OutputStream, putChar, 44, 80);
KV_STREAM_AT(OutputStream, format, 48, 88);
KV_STREAM_AT(OutputStream, flush, 52, 96);
KV_STREAM_AT(OutputStream, beginBlock, 56, 104);
KV_STREAM_AT(OutputStream, endBlock, 60, 112);
KV_STREAM_AT(OutputStream, restartBlock, 64, 120);
KV_STREAM_AT(OutputStream, reserved68, 68, 128);
KV_STREAM_AT(OutputStream, sinkCallback, 1404, 1464);
KV_STREAM_AT(OutputStream, sinkContext, 1408, 1472);
KV_STREAM_AT(OutputStream, reserved1412, 1412, 1480);
KV_STREAM_AT(OutputStream, switchToFile, 1416, 1488);
KV_STREAM_AT(OutputStream, switchToPrinter, 1420, 1496);
KV_STREAM_AT(OutputStream, switchCount, 1424, 1504);
KV_STREAM_AT(OutputStream, jobLock, 1428, 1512);
KV_STREAM_AT(OutputStream, reserved1432, 1432, 1520);
#undef KV_STREAM_AT

#endif
