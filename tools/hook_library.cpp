#include "hook_library.h"

#include "input_file.h"

#include "tool_error.h"

#include <dlfcn.h>
#include <elf.h>
#include <filesystem>
#include <link.h>

#ifndef KVSPOOL_LIBRARY_NAME
#define KVSPOOL_LIBRARY_NAME "libkvspool.so"
#endif
#ifndef KVSPOOL_INSTALL_LIBDIR
#define KVSPOOL_INSTALL_LIBDIR "lib"
#endif
#ifndef KVSPOOL_BUILD_LIBRARY_DIR
#define KVSPOOL_BUILD_LIBRARY_DIR "../src"
#endif

namespace kvtool {

namespace fs = std::filesystem;

namespace {

// The installed library (<prefix>/bin/kvspool and <prefix>/<libdir>), else
// the build tree's, found from the command's own place.
std::string DefaultLibrary() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        throw ToolError("the command cannot find its own place to look for " KVSPOOL_LIBRARY_NAME
                        ": give --library FILE");
    const fs::path bin = self.parent_path();
    const fs::path candidates[] = {
        bin.parent_path() / KVSPOOL_INSTALL_LIBDIR / KVSPOOL_LIBRARY_NAME,
        bin / KVSPOOL_BUILD_LIBRARY_DIR / KVSPOOL_LIBRARY_NAME,
    };
    for (const fs::path &candidate : candidates) {
        if (fs::is_regular_file(candidate, error))
            return candidate.lexically_normal().string();
    }
    throw ToolError(std::string("no ") + KVSPOOL_LIBRARY_NAME + " found beside the command (" +
                    candidates[0].lexically_normal().string() + " or " +
                    candidates[1].lexically_normal().string() + "): give --library FILE");
}

template <typename Function>
void Find(void *module, const char *name, Function &slot, const std::string &path) {
    slot = reinterpret_cast<Function>(dlsym(module, name));
    if (!slot)
        throw ToolError(path + ": not the spool hook library (it has no " + name + ")");
}

} // namespace

HookLibrary::HookLibrary(const std::string &given) {
    if (given.empty()) {
        path_ = DefaultLibrary();
    } else {
        std::error_code error;
        if (std::string why = NotAFile(given); why.rfind("is ", 0) == 0)
            throw ToolError(given + ": " + why + ", not a library file (--library names a built " +
                            KVSPOOL_LIBRARY_NAME + ")");
        if (!fs::is_regular_file(given, error))
            throw ToolError(given + ": no such library file (--library names a built " +
                            KVSPOOL_LIBRARY_NAME + ")");
        // a name without a directory is a file here, never a search of the loader's
        path_ = fs::absolute(given, error).string();
    }
    dlerror();
    // Kept mapped until the command exits: what the job's threads and the
    // sanitizers' records of it point into stays readable (a library that
    // is unmapped while a leak check runs makes every block it still refers
    // to look lost).
    module_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module_) {
        const char *why = dlerror();
        throw ToolError(path_ + ": cannot be loaded (" + (why ? why : "unknown reason") + ")");
    }
    try {
        Find(module_, "DrvSplStartDoc", hooks_.startDoc, path_);
        Find(module_, "DrvSplWritePrinter", hooks_.writePrinter, path_);
        Find(module_, "DrvSplStartPage", hooks_.startPage, path_);
        Find(module_, "DrvSplEndPage", hooks_.endPage, path_);
        Find(module_, "DrvSplEndDoc", hooks_.endDoc, path_);
        Find(module_, "DrvSplAbort", hooks_.abort, path_);
        Find(module_, "DrvSplClose", hooks_.close, path_);
        Find(module_, "KvEnable", hooks_.enable, path_);
    } catch (...) {
        dlclose(module_);
        throw;
    }
}

std::string HookLibrary::soname() const {
    link_map *map = nullptr;
    if (dlinfo(module_, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_ld) {
        ElfW(Addr) strtab = 0;
        ElfW(Xword) offset = 0;
        bool named = false;
        for (const ElfW(Dyn) *d = map->l_ld; d->d_tag != DT_NULL; ++d) {
            if (d->d_tag == DT_STRTAB)
                strtab = d->d_un.d_ptr;
            else if (d->d_tag == DT_SONAME) {
                offset = d->d_un.d_val;
                named = true;
            }
        }
        if (named && strtab) {
            // the loader relocates the table's address in place on most
            // systems; where it does not, it is an offset from the base
            if (strtab < map->l_addr)
                strtab += map->l_addr;
            return reinterpret_cast<const char *>(strtab + offset);
        }
    }
    return fs::path(path_).filename().string();
}

std::string HookLibrary::resolvedPath() const {
    std::error_code error;
    fs::path resolved = fs::canonical(path_, error);
    return error ? path_ : resolved.string();
}

HookLibrary::~HookLibrary() {
    dlclose(module_);
}

} // namespace kvtool
