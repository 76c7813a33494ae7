/*
 * Builds the paths of the test modules and the library from the build's path macros.
 */
#include "module_path.h"

#include "platform.h"

namespace kvtest {

std::string NativePath(const std::string &path) {
#ifdef _WIN32
    std::string native = path;
    for (char &c : native)
        if (c == '/')
            c = '\\';
    // "/work/x" is "\work\x" by now and gets the drive; "\\host\x" and "C:\x" stay as they are.
    if (!native.empty() && native[0] == '\\' && (native.size() < 2 || native[1] != '\\'))
        native.insert(0, "Z:");
    return native;
#else
    return path;
#endif
}

std::string ModulePath(const std::string &name) {
#ifdef _WIN32
    constexpr const char *kSuffix = ".dll";
#else
    constexpr const char *kSuffix = ".so";
#endif
    return NativePath(KV_TEST_MODULE_DIR) + plat::kPathSeparator + name + kSuffix;
}

std::string LibraryPath() {
    return NativePath(KV_TEST_LIBRARY);
}

} // namespace kvtest
