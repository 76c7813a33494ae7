/* The spool hook operations the print spooler calls, and KvEnable, which hands
   the same seven operations to a caller as a table. */
#ifndef KVSPOOL_HOOKS_H
#define KVSPOOL_HOOKS_H

#include <stdint.h>

#if defined(_WIN32)
#define KV_HOOK_CALL __stdcall
#define KV_HOOK_EXPORT /* exported by name through the module definition file */
#elif defined(KVSPOOL_BUILDING_LIBRARY)
#define KV_HOOK_CALL
#define KV_HOOK_EXPORT __attribute__((visibility("default")))
#else
#define KV_HOOK_CALL
#define KV_HOOK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The hook handle: the job's context, or null when the job cannot start. On
   POSIX the printer handle points to a KvHostPrinter (kvspool/host.h). */
typedef void *KvHandle;

KV_HOOK_EXPORT KvHandle KV_HOOK_CALL DrvSplStartDoc(KvHandle printer, uint32_t jobId);
KV_HOOK_EXPORT int KV_HOOK_CALL DrvSplWritePrinter(KvHandle job, void *buffer, uint32_t count,
                                                   uint32_t *written);
KV_HOOK_EXPORT int KV_HOOK_CALL DrvSplStartPage(KvHandle job);
KV_HOOK_EXPORT int KV_HOOK_CALL DrvSplEndPage(KvHandle job);
KV_HOOK_EXPORT void KV_HOOK_CALL DrvSplEndDoc(KvHandle job);
KV_HOOK_EXPORT void KV_HOOK_CALL DrvSplAbort(KvHandle job);
KV_HOOK_EXPORT void KV_HOOK_CALL DrvSplClose(KvHandle job);

/* Slots of the table that KvEnable fills. */
enum {
    KV_SLOT_ABORT = 0,
    KV_SLOT_CLOSE = 1,
    KV_SLOT_END_DOC = 2,
    KV_SLOT_END_PAGE = 3,
    KV_SLOT_START_DOC = 4,
    KV_SLOT_START_PAGE = 5,
    KV_SLOT_WRITE_PRINTER = 6,
    KV_SLOT_COUNT = 7
};

typedef void (*KvHookProc)(void);

/* Stores each of the seven operations at its slot of table[KV_SLOT_COUNT];
   returns 1, or 0 for a null table. */
KV_HOOK_EXPORT int KV_HOOK_CALL KvEnable(KvHookProc *table);

#ifdef __cplusplus
}
#endif

#endif
