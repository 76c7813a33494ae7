/*
 * Loads the form module that the ini file names and calls its entries by ordinal.
 * OpenFormReplayFile and the entry lookups work on a module that the caller has loaded and must
 * still hold, while CancelFormModule does the whole round itself, from resolving the path to
 * unloading.
 */
#include "config/form_module.h"

#include "config/driver_ini.h"
#include "config/loaded_module.h"
#include "records/text.h"

#include <cstring>

namespace {

// A null module yields a null entry, so CancelFormModule can pass on a failed load without testing
// it.
template <typename Entry>
Entry FormEntry(plat::Module module, uint16_t ordinal) {
    if (!module)
        return nullptr;
    return reinterpret_cast<Entry>(plat::getProcAddress(module, ordinal));
}

} // namespace

plat::Module LoadFormModule(const char *iniPath, char *path) {
    if (!iniPath || !path || !ResolveModulePath(kModuleForm3Module, path, iniPath))
        return nullptr;
    return plat::loadLibrary(path);
}

KvFormOpen FormOpenEntry(plat::Module module) {
    return FormEntry<KvFormOpen>(module, kFormOpenOrdinal);
}

KvFormFinish FormFinishEntry(plat::Module module) {
    return FormEntry<KvFormFinish>(module, kFormFinishOrdinal);
}

KvFormCancel FormCancelEntry(plat::Module module) {
    return FormEntry<KvFormCancel>(module, kFormCancelOrdinal);
}

FormOpenResult OpenFormReplayFile(plat::Module module, const FormParameters *form,
                                  const char *documentName, uint32_t formValue, char *replayPath) {
    KvFormOpen open = FormOpenEntry(module);
    if (!open)
        return kFormNoEntry;
    if (!open(form, documentName, formValue, replayPath))
        return kFormRefused;
    if (TextLength(replayPath, plat::kMaxPath) >= plat::kMaxPath) {
        std::memset(replayPath, 0, plat::kMaxPath);
        return kFormRefused;
    }
    return kFormOpened;
}

void CancelFormModule(const char *iniPath, uint32_t value, const char *replayPath) {
    char path[plat::kMaxPath] = {};
    // The holder must outlive the cancel call, because the entry lies inside the library that it
    // unloads.
    LoadedModule module(LoadFormModule(iniPath, path));
    if (KvFormCancel cancel = FormCancelEntry(module.get()))
        cancel(value, replayPath);
}
