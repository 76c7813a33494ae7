// Paths of what the build made for the tests: the test modules and the
// library itself, spelled the way the running platform opens them.
#pragma once

#include <string>

namespace kvtest {

// A path of the build tree as the running platform spells it. The cross
// build runs its programs under Wine, where the build machine's root is
// drive Z:, so "/work/build-win/x" becomes "Z:\work\build-win\x" there.
std::string NativePath(const std::string &path);

// The test module `name` (a file name without suffix, e.g. "testmod"):
// KV_TEST_MODULE_DIR, the separator, the name and ".dll" or ".so".
std::string ModulePath(const std::string &name);

// The kvspool library the build made (kvspool.dll, libkvspool.so).
std::string LibraryPath();

} // namespace kvtest
