// Decoding a fuzz input: values are taken from the front, and a value the
// input no longer holds reads as 0, so every input decodes to something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kvfuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : at_(data), end_(data + size) {}

    size_t left() const { return static_cast<size_t>(end_ - at_); }
    bool empty() const { return at_ == end_; }

    uint8_t byte() { return at_ < end_ ? *at_++ : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
    // A number in [0, limit).
    uint32_t below(uint32_t limit) { return limit == 0 ? 0 : u32() % limit; }
    bool flag() { return byte() & 1; }

    // Up to n bytes (fewer when the input ends).
    std::vector<uint8_t> bytes(size_t n) {
        n = n < left() ? n : left();
        std::vector<uint8_t> out(at_, at_ + n);
        at_ += n;
        return out;
    }
    // A run whose length comes first (one byte, or two when wide).
    std::vector<uint8_t> run(bool wide = false) { return bytes(wide ? u16() : byte()); }
    // A text: the bytes up to the next NUL or the end, without the NUL.
    std::string text() {
        const void *nul = std::memchr(at_, 0, left());
        const uint8_t *stop = nul ? static_cast<const uint8_t *>(nul) : end_;
        std::string out(reinterpret_cast<const char *>(at_), static_cast<size_t>(stop - at_));
        at_ = nul ? stop + 1 : end_;
        return out;
    }
    std::vector<uint8_t> rest() { return bytes(left()); }

private:
    const uint8_t *at_;
    const uint8_t *end_;
};

} // namespace kvfuzz
