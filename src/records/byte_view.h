// A bounded little-endian view of bytes that come from outside: a settings
// block, a resource copy. A field that does not lie wholly within the bytes
// reads as 0 instead of reading past them.
#pragma once

#include <cstdint>

// The little-endian numbers at bytes, which the caller has checked hold them.
inline uint16_t LittleEndian16(const uint8_t *bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
inline uint32_t LittleEndian32(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

class ByteView {
public:
    // A null data views no bytes, whatever size says.
    ByteView(const uint8_t *data, uint32_t size) : data_(data), size_(data ? size : 0) {}

    const uint8_t *data() const { return data_; }
    uint32_t size() const { return size_; }

    // Whether the bytes from offset on hold a field of fieldSize bytes.
    bool holds(uint32_t offset, uint32_t fieldSize) const {
        return offset <= size_ && fieldSize <= size_ - offset;
    }
    uint8_t byte(uint32_t offset) const { return holds(offset, 1) ? data_[offset] : 0; }
    uint16_t word(uint32_t offset) const {
        return holds(offset, 2) ? LittleEndian16(data_ + offset) : 0;
    }
    uint32_t dword(uint32_t offset) const {
        return holds(offset, 4) ? LittleEndian32(data_ + offset) : 0;
    }

private:
    const uint8_t *data_;
    uint32_t size_;
};
