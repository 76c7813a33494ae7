#include "spool_bytes.h"

#include <cstring>

namespace kvtest {

std::string Signature() {
    return std::string(reinterpret_cast<const char *>(kSpoolFileSignature), kSpoolSignatureSize);
}

std::string IndexEntry(uint8_t type, const std::string &name) {
    return std::string(1, static_cast<char>(type)) + name + std::string(1, '\0');
}

PageHeader SignedPageHeader(const std::string &settingsName) {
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

} // namespace kvtest
