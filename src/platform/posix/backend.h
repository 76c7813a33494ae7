// The posix backend's operations, one group per file of this folder (the
// list in platform_ops.def declares them); table.cpp puts them into the
// PlatformOps table.
#pragma once

#include "platform.h"

#include <string_view>

namespace plat::posix {

// One function per operation of the list, of the same name and type.
#define KV_OP(result, name, parameters, arguments) result name parameters;
#include "platform_ops.def"

// error.cpp: sets the last error from an errno value and returns 0
int failWithErrno(int error);

// text.cpp: names of ini sections and keys and of registry keys and values compare
// without regard to the case of ASCII letters; other bytes stand as they are.
char asciiLower(char c);
bool sameName(std::string_view a, std::string_view b);

} // namespace plat::posix
