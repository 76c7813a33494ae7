// Placeholders until the hook operations exist.
#include "kvspool/hooks.h"

extern "C" {
KvHandle KV_HOOK_CALL DrvSplStartDoc(KvHandle, uint32_t) {
    return nullptr;
}
// Returns 0 without writing through the last pointer, so the caller's variable keeps whatever
// value it had before.
int KV_HOOK_CALL DrvSplWritePrinter(KvHandle, void *, uint32_t, uint32_t *) {
    return 0;
}
int KV_HOOK_CALL DrvSplStartPage(KvHandle) {
    return 0;
}
int KV_HOOK_CALL DrvSplEndPage(KvHandle) {
    return 0;
}
// Holds nothing to release, since DrvSplStartDoc allocates nothing and returns only null.
void KV_HOOK_CALL DrvSplEndDoc(KvHandle) {}
void KV_HOOK_CALL DrvSplAbort(KvHandle) {}
void KV_HOOK_CALL DrvSplClose(KvHandle) {}
}
