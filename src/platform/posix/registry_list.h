// Listing a key of the POSIX registry store: its subkeys and its values.
// The core never enumerates the registry; the kvspool command's `reg list`
// does, over the same store the operations of the table use.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plat::posix {

struct RegValueName {
    std::string name; // as spelt in the store
    uint32_t type;    // kRegSz, kRegDword, ...
};

// The subkeys and values of an open key (or a predefined root), each list
// in name order with ASCII case ignored. A value whose type is being changed
// by a writer is listed once, with its newer type. Returns a Win32 error code.
int32_t regListKey(HKey key, std::vector<std::string> &subKeys, std::vector<RegValueName> &values);

} // namespace plat::posix
