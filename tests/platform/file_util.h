// Small helpers the file-side platform tests share: whole-file reads and
// writes outside the platform layer, and a handle that closes itself.
#pragma once

#include "platform.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvtest {

// Replaces whatever the file held; binary mode keeps newline bytes untranslated on Windows. A
// failed open or write is not reported.
inline void writeBytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that differ from position to position, so a shifted copy shows.
inline std::string patternBytes(size_t size) {
    std::string bytes(size, '\0');
    // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0, but byte 256 is (1792 +
    // 1) & 0xFF = 1.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Sole owner of its handle; copying is deleted because two owners would close it twice.
class FileHandle {
public:
    explicit FileHandle(plat::Handle h = plat::kInvalidHandle) : handle_(h) {}
    ~FileHandle() { reset(); }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    plat::Handle get() const { return handle_; }
    bool valid() const { return handle_ != plat::kInvalidHandle && handle_ != nullptr; }
    // Closes the held handle before taking over h, so h must not be the one already held.
    void reset(plat::Handle h = plat::kInvalidHandle) {
        if (valid())
            plat::closeHandle(handle_);
        handle_ = h;
    }

private:
    plat::Handle handle_;
};

// The caller owns the returned handle and must close it, for instance through FileHandle.
inline plat::Handle openFile(const std::string &path, uint32_t access, uint32_t share,
                             uint32_t disposition) {
    return plat::createFile(path.c_str(), access, share, nullptr, disposition,
                            plat::kFileAttributeNormal);
}

constexpr uint32_t kReadWrite = plat::kGenericRead | plat::kGenericWrite;
constexpr uint32_t kShareAll = plat::kShareRead | plat::kShareWrite | plat::kShareDelete;

} // namespace kvtest
