// The frames that the kvjobcon stand-in writes to the printer: "KVJ", a kind
// letter, a 32-bit little-endian payload length, then the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

struct JobconFrame {
    char kind;
    std::string payload;
};

// The little-endian 32-bit number at bytes[at..at+3], which the caller has
// checked are there.
uint32_t Le32(const std::string &bytes, size_t at);

// The frames from the first "KVJ" in output up to end, stopping at the first
// bytes there that are no frame head. A frame that runs past end is not
// taken; cut, when given, tells whether that happened.
std::vector<JobconFrame> JobconFrames(const std::string &output, size_t end, bool *cut = nullptr);

} // namespace kvtest
