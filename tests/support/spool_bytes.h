// Bytes of the spool files as a test lays them out: the signature that
// starts every spool file, index entries, and signed page headers.
#pragma once

#include "records/page_header.h"

#include <cstdint>
#include <string>

namespace kvtest {

// The 16 signature bytes.
std::string Signature();
// A named index entry: the type byte, the name, a terminating zero.
std::string IndexEntry(uint8_t type, const std::string &name);
// A zeroed page header with the signature, naming a settings file.
PageHeader SignedPageHeader(const std::string &settingsName = "");
// The header's bytes.
std::string Bytes(const PageHeader &header);

} // namespace kvtest
