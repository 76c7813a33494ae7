// Small helpers the file-side platform tests share: whole-file reads and
// writes outside the platform layer (file_bytes.h), and a handle that closes
// itself.
#pragma once

#include "file_bytes.h"
#include "platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

// Bytes that differ from position to position, so a shifted copy shows.
inline std::string patternBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

class FileHandle {
public:
    explicit FileHandle(plat::Handle h = plat::kInvalidHandle) : handle_(h) {}
    ~FileHandle() { reset(); }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    plat::Handle get() const { return handle_; }
    bool valid() const { return handle_ != plat::kInvalidHandle && handle_ != nullptr; }
    void reset(plat::Handle h = plat::kInvalidHandle) {
        if (valid())
            plat::closeHandle(handle_);
        handle_ = h;
    }

private:
    plat::Handle handle_;
};

inline plat::Handle openFile(const std::string &path, uint32_t access, uint32_t share,
                             uint32_t disposition) {
    return plat::createFile(path.c_str(), access, share, nullptr, disposition,
                            plat::kFileAttributeNormal);
}

constexpr uint32_t kReadWrite = plat::kGenericRead | plat::kGenericWrite;
constexpr uint32_t kShareAll = plat::kShareRead | plat::kShareWrite | plat::kShareDelete;

} // namespace kvtest
