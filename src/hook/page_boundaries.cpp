// The boundaries of each page: its page file, its index entry, its sheet.
#include "job_handle.h"
#include "kvspool/hooks.h"

extern "C" int KV_HOOK_CALL DrvSplStartPage(KvHandle handle) {
    return JobOf(handle) ? 1 : 0;
}

extern "C" int KV_HOOK_CALL DrvSplEndPage(KvHandle handle) {
    return JobOf(handle) ? 1 : 0;
}
