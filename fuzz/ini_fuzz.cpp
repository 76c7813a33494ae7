// The ini reader over arbitrary files and lookups: sections, keys and the
// listing forms, with buffers down to one byte. The answer always fits the
// buffer and is terminated inside it.
#include "fuzz_input.h"
#include "platform.h"
#include "temp_dir.h"

#include <cstring>
#include <fstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static kvtest::TempDir dir;
    static const std::string path = dir.file("driver.ini");
    kvfuzz::FuzzInput in(data, size);
    const std::string section = in.text();
    const std::string key = in.text();
    const uint8_t form = in.byte();
    const uint32_t capacity = 1 + in.below(300);
    const std::vector<uint8_t> file = in.rest();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    std::vector<char> buffer(capacity + 16, '\x7f');
    const char *s = form & 1 ? nullptr : section.c_str(); // null lists the sections
    const char *k = form & 2 ? nullptr : key.c_str();     // null lists the keys
    const uint32_t n =
        plat::getPrivateProfileString(s, k, "Error", buffer.data(), capacity, path.c_str());
    if (n >= capacity && capacity > 0)
        __builtin_trap(); // the count never reaches the buffer's size
    for (size_t i = capacity; i < buffer.size(); ++i)
        if (buffer[i] != '\x7f')
            __builtin_trap(); // written past the buffer
    if (std::memchr(buffer.data(), 0, capacity) == nullptr)
        __builtin_trap(); // not terminated inside it
    return 0;
}
