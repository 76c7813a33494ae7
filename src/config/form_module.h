// The form module of the driver (ini key Form3Module). It supplies the
// replay file of a form-replay job (ordinal 10), finishes the form after the
// job (ordinal 20) and cancels it when the job is aborted (ordinal 9). It is
// loaded for each call and unloaded right after it, never kept.
#pragma once

#include "kvspool/form.h"
#include "kvspool/modules.h"
#include "platform.h"

#include <cstdint>

constexpr uint16_t kFormOpenOrdinal = 10;
constexpr uint16_t kFormFinishOrdinal = 20;
constexpr uint16_t kFormCancelOrdinal = 9;

// Resolves the form module's path into path (plat::kMaxPath characters) and
// loads it; null when the path cannot be resolved or the library not loaded.
plat::Module LoadFormModule(const char *iniPath, char *path);

// The entry points, null when the module lacks them.
KvFormOpen FormOpenEntry(plat::Module module);
KvFormFinish FormFinishEntry(plat::Module module);
KvFormCancel FormCancelEntry(plat::Module module);

enum FormOpenResult {
    kFormOpened = 1,  // replayPath names the replay file
    kFormNoEntry = 2, // the module has no ordinal 10
    kFormRefused = 3, // ordinal 10 returned 0, or named no usable path
};

// Calls ordinal 10 of a loaded module: the module fills replayPath
// (plat::kMaxPath characters). A path without its terminator inside the
// buffer is refused and the buffer cleared: a cut path would name another
// file.
FormOpenResult OpenFormReplayFile(plat::Module module, const FormParameters *form,
                                  const char *documentName, uint32_t formValue, char *replayPath);

// Ordinal 9 for one call: loads the module, calls it with value and the
// replay path when it has the entry, unloads it. Silent on every failure.
void CancelFormModule(const char *iniPath, uint32_t value, const char *replayPath);
