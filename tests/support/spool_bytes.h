// Bytes of the spool files as a test lays them out: the signature that
// starts every spool file, index entries, and signed page headers; and an
// index read back as text.
#pragma once

#include "platform.h"
#include "records/page_header.h"

#include <cstdint>
#include <string>

namespace kvtest {

// The 16 signature bytes.
std::string Signature();
// The data of a page as the driver's rendering side sends it: the label and
// '#', padded with '.' to size bytes, then the four page-flag bytes.
std::string PageData(const std::string &label, uint32_t flags, uint32_t size = 0);
// What a spool file is, from its bytes: "page index", "page file",
// "settings file", or "unsigned file" for one without the signature.
std::string SpoolFileKind(const std::string &bytes);
// A named index entry: the type byte, the name, a terminating zero.
std::string IndexEntry(uint8_t type, const std::string &name);
// A zeroed page header with the signature, naming a settings file.
PageHeader SignedPageHeader(const std::string &settingsName = "");
// The header's bytes.
std::string Bytes(const PageHeader &header);

// Index entries as text, one token per entry, separated by spaces: a page
// entry is its name ("P" with names hidden), a blank entry "_", a skipped
// entry "-" and its name ("-_" when blank), a group end "|", the end of job
// "$", a settings entry "S", a repeat entry "R" and its count; bytes behind
// the last whole entry add " <cut>".
enum class PageNames { Shown, Hidden };
std::string DescribeIndex(const uint8_t *bytes, uint32_t length,
                          PageNames names = PageNames::Shown);
// The first length entry bytes of an index file, as its reader maps them;
// "<unmapped>" when it cannot be mapped.
std::string DescribeIndex(plat::Handle index, uint32_t length, PageNames names = PageNames::Shown);

} // namespace kvtest
