// The built library as the spooler and other callers load it: the eight
// operations under their plain names, and KvEnable's table holding the very
// same seven.
#include "kvspool/hooks.h"
#include "module_path.h"
#include "platform.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#endif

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

#ifndef _WIN32
// The names the library's dynamic symbol table defines for other modules to
// find: global and weak symbols with a section, read from the file itself.
// (The Windows build checks its export table in scripts/check-win32-dll.sh.)
std::vector<std::string> DefinedDynamicSymbols(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    if (file.size() < sizeof(ElfW(Ehdr)))
        return names;
    ElfW(Ehdr) header;
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_shoff + header.e_shnum * sizeof(ElfW(Shdr)) > file.size())
        return names;
    auto section = [&](size_t i) {
        ElfW(Shdr) s;
        std::memcpy(&s, file.data() + header.e_shoff + i * sizeof s, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const ElfW(Shdr) symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= header.e_shnum)
            continue;
        const ElfW(Shdr) strings = section(symbols.sh_link);
        for (size_t at = symbols.sh_offset + sizeof(ElfW(Sym)); // entry 0 is the null symbol
             at + sizeof(ElfW(Sym)) <= symbols.sh_offset + symbols.sh_size;
             at += sizeof(ElfW(Sym))) {
            ElfW(Sym) sym;
            std::memcpy(&sym, file.data() + at, sizeof sym);
            const int binding = ELF64_ST_BIND(sym.st_info);
            if (sym.st_shndx == SHN_UNDEF || binding == STB_LOCAL)
                continue;
            if (strings.sh_offset + sym.st_name < file.size())
                names.emplace_back(file.data() + strings.sh_offset + sym.st_name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LibraryFile, ExportsExactlyTheEightOperations) {
    std::vector<std::string> want;
    for (const Export &e : kExports)
        want.emplace_back(e.name);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(DefinedDynamicSymbols(KV_TEST_LIBRARY), want);
}

// Nothing in the library (such as a GNU-unique object) keeps it loaded: the
// last dlclose unloads it.
TEST(LibraryFile, TheLastCloseUnloadsIt) {
    void *first = dlopen(KV_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(first, nullptr) << dlerror();
    void *second = dlopen(KV_TEST_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_EQ(second, first) << "loaded once, found again";
    dlclose(second);
    ASSERT_EQ(dlclose(first), 0) << dlerror();
    void *after = dlopen(KV_TEST_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(after, nullptr) << "still loaded after the last dlclose";
    if (after)
        dlclose(after);
}
#endif

} // namespace
