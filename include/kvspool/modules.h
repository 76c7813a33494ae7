/* The binary interface between the library and the driver's outside modules:
   the job control module, the form module, the status monitor module and the
   bidirectional library, and the callbacks of the output stream. Module
   authors build against this header alone.

   On POSIX a module is a shared object; an entry point by ordinal N is the C
   symbol KvOrdinalN, entry points by name keep their names, and resources are
   the table KvResources. On Windows a module is a DLL exporting by ordinal
   (NONAME) or by name, with real resources. */
#ifndef KVSPOOL_MODULES_H
#define KVSPOOL_MODULES_H

#include <stddef.h>
#include <stdint.h>

/* The modules' calling convention: __cdecl on i686; x64 and the POSIX
   targets have one convention each (docs/windows-binary-interface.md). */
#if defined(_WIN32) && !defined(_WIN64)
#define KV_CALL __cdecl
#else
#define KV_CALL
#endif

#if defined(_WIN32)
#define KV_MODULE_EXPORT __declspec(dllexport)
#else
#define KV_MODULE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define KV_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define KV_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

/* A record's byte offset or size on a 32-bit target (i686) and on a 64-bit
   one (x64, and the 64-bit POSIX hosts): the records keep their field order
   with natural alignment, pointers are 4 or 8 bytes, every other field keeps
   its width. */
#define KV_LAYOUT(bytes32, bytes64) (sizeof(void *) == 4 ? (bytes32) : (bytes64))

#ifdef __cplusplus
extern "C" {
#endif

/* Records handed to the modules; their layouts are given where they are
   defined (output stream, job banner, form parameters). */
typedef struct OutputStream OutputStream;
typedef struct FormParameters FormParameters;

/* POSIX resources of a module: ended by an entry whose data is NULL. */
typedef struct KvResource {
    uint16_t type;
    uint16_t name;
    uint32_t size;
    const void *data;
} KvResource;

/* Job control module, ordinals 1 to 5 */
typedef uint32_t(KV_CALL *KvJobControlOpen)(const uint8_t *settings, uint32_t zero,
                                            OutputStream *stream, uint32_t zero2,
                                            uint32_t zero3);    /* 1 */
typedef uint32_t(KV_CALL *KvJobControlClose)(uint32_t session); /* 2 */
typedef uint32_t(KV_CALL *KvJobControlUnused)(void);            /* 3 */
/* Ordinal 4. pagePath names a page file: a 376-byte header (the same on
   every target: it holds no pointer), the page data, and 4 trailing flag
   bytes. jobIdAndFlags points into the job banner record at its job id; from
   there the record reads the same on both widths up to its write-bytes
   operation (offsets from the job id; the pointer fields before it are why
   the job id stands at 28 on 32-bit targets and at 48 on 64-bit ones):

     0    job id                      8     printer name (260)
     4    third flag word             268   machine name (260)
                                      528   user name (260)
                                      788   document name (260)
                                      1048  driver name (260)
     1568 system version text (128)   1696  printer comment (260)
     1956 priority                    1960  submission time (SYSTEMTIME, 16)
     1976 total pages                 1980  copy counter
     1984 settings value              1988, 1996, 2012  settings texts (8, 16, 16)
     2028 device value (low 16 bits)  2032  write-bytes operation (pointer)
     2036 (32-bit) or 2040 (64-bit)   replay file path (260)

   The texts are ANSI and NUL-terminated; the fields between them that this
   list leaves out are not used. */
typedef uint32_t(KV_CALL *KvJobControlPage)(uint32_t session, const char *pagePath,
                                            uint32_t lastUse, uint32_t zero,
                                            const uint32_t *jobIdAndFlags); /* 4 */
typedef uint32_t(KV_CALL *KvJobControlSettings)(uint32_t session, const uint8_t *settings,
                                                uint32_t zero, OutputStream *stream, uint32_t zero2,
                                                uint32_t zero3); /* 5 */

/* Form module, ordinals 10, 20 and 9 */
typedef uint32_t(KV_CALL *KvFormOpen)(const FormParameters *form, const char *documentName,
                                      uint32_t formValue, char *replayPath); /* 10 */
typedef uint32_t(KV_CALL *KvFormFinish)(uint32_t formValue, const FormParameters *form,
                                        uint16_t count, const uint16_t *table,
                                        uint16_t firstPageMark);                 /* 20 */
typedef uint32_t(KV_CALL *KvFormCancel)(uint32_t value, const char *replayPath); /* 9 */

/* Status monitor module and bidirectional library, by name.

   KSM_GetInfo at level 2 fills a KvStatusMonitorInfo2 (32 bytes on 32-bit
   targets, 40 on 64-bit ones): the pointer at byte 28 (at byte 32 on 64-bit
   targets, the first pointer-aligned offset from 28) names the
   bidirectional library's file, without a directory, in the status
   monitor's own memory. The library lies in the driver ini file's
   directory.

   Size queries (a null buffer) answer KV_BIDI_SIZE_REPORTED or
   KV_BIDI_SIZE_REPORTED_TOO with the needed size set; other negative
   results are failures. ZBGetAvailableChannel fills KvBidiChannel entries
   and returns their count. */
typedef struct KvStatusMonitorInfo2 {
    uint8_t reserved[28];
    const char *bidiLibrary;
} KvStatusMonitorInfo2;

typedef struct KvBidiChannel {
    uint32_t kind;         /* KV_BIDI_CHANNEL_PACKET or KV_BIDI_CHANNEL_PLAIN are the ones used */
    uint16_t capabilities; /* KV_BIDI_CAN_QUERY marks a channel that answers a query */
    uint16_t reserved;
} KvBidiChannel;

KV_STATIC_ASSERT(offsetof(KvStatusMonitorInfo2, bidiLibrary) == KV_LAYOUT(28, 32),
                 "the library name pointer follows 28 bytes");
KV_STATIC_ASSERT(sizeof(KvStatusMonitorInfo2) == KV_LAYOUT(32, 40), "the level-2 block's size");
KV_STATIC_ASSERT(sizeof(KvBidiChannel) == 8, "channel entries are 8 bytes on every target");
KV_STATIC_ASSERT(offsetof(KvBidiChannel, capabilities) == 4, "capabilities at 4");

#define KV_STATUS_MONITOR_LEVEL 2u
#define KV_BIDI_SIZE_REPORTED (-4)
#define KV_BIDI_SIZE_REPORTED_TOO (-15)
#define KV_BIDI_CHANNEL_PACKET 0x10000006u
#define KV_BIDI_CHANNEL_PLAIN 4u
#define KV_BIDI_CAN_QUERY 0x0002u
#define KV_BIDI_RECEIVE_TIMEOUT_MS 10000u
#define KV_BIDI_REPLY_SIZE 18u /* the value stands in bytes 16 and 17, little-endian */

typedef int32_t(KV_CALL *KvKsmGetInfo)(const char *printer, const char *driver, uint32_t level,
                                       void *block, uint32_t blockSize, uint32_t *needed);
typedef int32_t(KV_CALL *KvZbInitialize)(void);
typedef int32_t(KV_CALL *KvZbRelease)(void);
typedef int32_t(KV_CALL *KvZbGetDeviceId)(uint32_t one, const char *printer, char *buffer,
                                          uint32_t *size);
typedef int32_t(KV_CALL *KvZbGetAvailableChannel)(uint32_t one, const char *printer, void *buffer,
                                                  uint32_t *size);
typedef int32_t(KV_CALL *KvZbOpenChannel)(uint32_t one, const char *printer, uint32_t kind);
typedef int32_t(KV_CALL *KvZbCloseChannel)(int32_t channel);
typedef int32_t(KV_CALL *KvZbSend)(int32_t channel, const void *bytes, uint32_t count);
typedef int32_t(KV_CALL *KvZbReceive)(int32_t channel, void *buffer, uint32_t *size,
                                      uint32_t timeoutMs);
typedef int32_t(KV_CALL *KvZbGetStatus)(int32_t channel, void *buffer, uint32_t *size);

/* Sink callback of an output stream */
typedef int32_t(KV_CALL *KvStreamSink)(uintptr_t context, const void *bytes, uint32_t n,
                                       uint32_t *written);

#ifdef __cplusplus
}
#endif

#endif
