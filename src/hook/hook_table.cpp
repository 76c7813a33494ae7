// The hook table and its export: each operation at its slot.
#include "kvspool/hooks.h"

namespace {

struct HookSlot {
    uint32_t slot; // the low 16 bits are used
    KvHookProc operation;
};

const HookSlot kHookTable[] = {
    {KV_SLOT_ABORT, reinterpret_cast<KvHookProc>(&DrvSplAbort)},
    {KV_SLOT_CLOSE, reinterpret_cast<KvHookProc>(&DrvSplClose)},
    {KV_SLOT_END_DOC, reinterpret_cast<KvHookProc>(&DrvSplEndDoc)},
    {KV_SLOT_END_PAGE, reinterpret_cast<KvHookProc>(&DrvSplEndPage)},
    {KV_SLOT_START_DOC, reinterpret_cast<KvHookProc>(&DrvSplStartDoc)},
    {KV_SLOT_START_PAGE, reinterpret_cast<KvHookProc>(&DrvSplStartPage)},
    {KV_SLOT_WRITE_PRINTER, reinterpret_cast<KvHookProc>(&DrvSplWritePrinter)},
};

} // namespace

extern "C" int KV_HOOK_CALL KvEnable(KvHookProc *table) {
    if (!table)
        return 0;
    for (const HookSlot &pair : kHookTable)
        table[pair.slot & 0xFFFF] = pair.operation;
    return 1;
}
