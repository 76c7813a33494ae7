/*
 * Cuts printer output into frames by stepping from one frame head to the next.
 */
#include "jobcon_frames.h"

namespace kvtest {

uint32_t Le32(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    // Goes from the highest byte down: 10 01 00 00 gives 0x110, or 272.
    for (size_t i = 4; i-- > 0;)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

std::vector<JobconFrame> JobconFrames(const std::string &output, size_t end, bool *cut) {
    std::vector<JobconFrame> frames;
    if (cut)
        *cut = false;
    size_t at = output.find("KVJ");
    while (at != std::string::npos && at + 8 <= end && output.compare(at, 3, "KVJ") == 0) {
        const uint32_t length = Le32(output, at + 4);
        // For a head at 0 with length 5, the payload is bytes 8 to 12 and the next head is due at
        // 13.
        if (at + 8 + length > end) {
            if (cut)
                *cut = true;
            break;
        }
        frames.push_back({output[at + 3], output.substr(at + 8, length)});
        at += 8 + length;
    }
    return frames;
}

} // namespace kvtest
