// The built library as the spooler and other callers load it: the eight
// operations under their plain names, and KvEnable's table holding the very
// same seven.
#include "kvspool/hooks.h"
#include "module_path.h"
#include "platform.h"

#include <gtest/gtest.h>

namespace {

struct Export {
    const char *name;
    int slot; // KvEnable's slot, -1 for KvEnable itself
};

constexpr Export kExports[] = {
    {"DrvSplStartDoc", KV_SLOT_START_DOC},   {"DrvSplWritePrinter", KV_SLOT_WRITE_PRINTER},
    {"DrvSplStartPage", KV_SLOT_START_PAGE}, {"DrvSplEndPage", KV_SLOT_END_PAGE},
    {"DrvSplEndDoc", KV_SLOT_END_DOC},       {"DrvSplAbort", KV_SLOT_ABORT},
    {"DrvSplClose", KV_SLOT_CLOSE},          {"KvEnable", -1},
};

class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = plat::loadLibrary(kvtest::LibraryPath().c_str());
        ASSERT_NE(module_, nullptr) << kvtest::LibraryPath() << ": error " << plat::getLastError();
    }
    void TearDown() override {
        if (module_)
            plat::freeLibrary(module_);
    }

    void *address(const char *name) {
        return reinterpret_cast<void *>(plat::getProcAddress(module_, name));
    }

    plat::Module module_ = nullptr;
};

TEST_F(LoadedLibrary, ExportsEveryOperationByItsPlainName) {
    for (const Export &e : kExports)
        EXPECT_NE(address(e.name), nullptr) << e.name;
}

#ifdef _WIN32
// The spooler looks the operations up by their plain names; the names the
// compiler gives __stdcall functions must not leak into the table.
TEST_F(LoadedLibrary, ExportsNoDecoratedName) {
    for (const char *name : {"DrvSplStartDoc@8", "_DrvSplStartDoc@8", "DrvSplWritePrinter@16",
                             "DrvSplClose@4", "KvEnable@4", "_KvEnable@4"})
        EXPECT_EQ(address(name), nullptr) << name;
}
#endif

TEST_F(LoadedLibrary, KvEnableFillsEachSlotWithTheExportedOperation) {
    using Enable = int(KV_HOOK_CALL *)(KvHookProc *);
    auto enable = reinterpret_cast<Enable>(address("KvEnable"));
    ASSERT_NE(enable, nullptr);
    KvHookProc table[KV_SLOT_COUNT + 1] = {};
    EXPECT_EQ(enable(table), 1);
    for (const Export &e : kExports) {
        if (e.slot < 0)
            continue;
        EXPECT_EQ(reinterpret_cast<void *>(table[e.slot]), address(e.name)) << e.name;
    }
    EXPECT_EQ(table[KV_SLOT_COUNT], nullptr) << "KvEnable wrote past the seven slots";
}

} // namespace
