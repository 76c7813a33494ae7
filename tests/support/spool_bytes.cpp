#include "spool_bytes.h"

#include "records/index_entry.h"
#include "spool/spool_file.h"

#include <cstring>
#include <sstream>

namespace kvtest {

std::string Signature() {
    return std::string(reinterpret_cast<const char *>(kSpoolFileSignature), kSpoolSignatureSize);
}

std::string PageData(const std::string &label, uint32_t flags, uint32_t size) {
    std::string data = label + "#";
    if (data.size() < size)
        data.resize(size, '.');
    for (int i = 0; i < 4; ++i)
        data += static_cast<char>(flags >> (8 * i));
    return data;
}

std::string SpoolFileKind(const std::string &bytes) {
    if (bytes.compare(0, kSpoolSignatureSize, Signature()) != 0)
        return "unsigned file";
    if (bytes.size() == sizeof(SettingsFile))
        return "settings file";
    // a page header's first word behind the signature is 0; an index's
    // first byte there is the type of its first entry
    if (bytes.size() > kSpoolSignatureSize && bytes[kSpoolSignatureSize] == '\0')
        return "page file";
    return "page index";
}

std::string IndexEntry(uint8_t type, const std::string &name) {
    // The zero is made by count, because appending the literal "\0" would add nothing. Type 1 with
    // name "A" gives the bytes 01 41 00.
    return std::string(1, static_cast<char>(type)) + name + std::string(1, '\0');
}

PageHeader SignedPageHeader(const std::string &settingsName) {
    // Value-initialised, so the fields not set below are zero, and so is the rest of a settings
    // name shorter than its field.
    PageHeader header{};
    std::memcpy(header.signature, kSpoolFileSignature, kSpoolSignatureSize);
    std::memcpy(header.settingsFileName, settingsName.data(),
                settingsName.size() < sizeof header.settingsFileName
                    ? settingsName.size()
                    : sizeof header.settingsFileName);
    return header;
}

std::string Bytes(const PageHeader &header) {
    return std::string(reinterpret_cast<const char *>(&header), sizeof header);
}

std::string DescribeIndex(const uint8_t *bytes, uint32_t length, PageNames names) {
    std::ostringstream out;
    const uint8_t *at = bytes;
    const uint8_t *end = bytes + length;
    IndexEntryView entry;
    while (ReadIndexEntry(at, end, entry)) {
        if (at != bytes)
            out << ' ';
        std::string name(entry.name ? entry.name : "", entry.nameLength);
        // An empty name stays empty, so blank pages still show as "_" with names hidden.
        if (names == PageNames::Hidden && !name.empty())
            name = "P";
        switch (entry.type) {
        case kEntryPage:
            out << (name.empty() ? "_" : name);
            break;
        case kEntrySkipped:
            out << '-' << (name.empty() ? "_" : name);
            break;
        case kEntrySettings:
            out << 'S';
            break;
        case kEntryEndGroup:
            out << '|';
            break;
        case kEntryEndJob:
            out << '$';
            break;
        case kEntryRepeat:
            out << 'R' << entry.count;
            break;
        default:
            out << '?' << static_cast<int>(entry.type);
            break;
        }
        at += entry.size;
    }
    // The walk ended before the end, so the remaining bytes form no whole entry.
    if (at != end)
        out << " <cut>";
    return out.str();
}

std::string DescribeIndex(plat::Handle index, uint32_t length, PageNames names) {
    // Tested before mapping, so a zero length gives an empty text even for a file that cannot be
    // mapped.
    if (length == 0)
        return "";
    SpoolView view(index);
    if (!view)
        return "<unmapped>";
    return DescribeIndex(view.data(), length < view.size() ? length : view.size(), names);
}

} // namespace kvtest
