/*
 * Reads and writes whole files in binary mode, so line endings and zero bytes pass through
 * unchanged.
 */
#include "file_bytes.h"

#include <fstream>
#include <sstream>

namespace kvtest {

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace kvtest
