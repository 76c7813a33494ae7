#include "capture_walk.h"

#include "records/doc_settings.h"
#include "records/page_header.h"

#include <algorithm>
#include <cstdio>

namespace kvtool {

namespace {

constexpr uint8_t kDocument = 17, kPage = 18, kMarker = 23;
constexpr std::string_view kMarkerText("KORVA\0", 6);
constexpr size_t kMarkerTextAt = 8;
constexpr size_t kIniAt = kRecordHead + DocSettings::kDriverIniPath;
constexpr uint32_t kExampleFlagBits = 0x0200 | 0x0400 | 0x0800;

uint32_t Word32(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

size_t RecordSize(uint32_t tail) {
    return kRecordHead + kDocSettingsSize + ((tail + 3u) & ~3u);
}

bool IsMarker(std::string_view bytes, size_t at) {
    return bytes.size() - at >= kMarkerSize && static_cast<uint8_t>(bytes[at]) == kMarker &&
           bytes.substr(at + kMarkerTextAt, kMarkerText.size()) == kMarkerText;
}

// Whether the ini path text from at (up to its NUL, or the end of bytes)
// reads as a path: some text, no control bytes.
bool PathText(std::string_view bytes, size_t at, size_t field) {
    const size_t end = std::min(bytes.size(), at + field);
    if (at >= end || bytes[at] == '\0')
        return false;
    for (size_t i = at; i < end && bytes[i] != '\0'; ++i) {
        if (static_cast<unsigned char>(bytes[i]) < 0x20)
            return false;
    }
    return true;
}

// A settings record whose block names a terminated, readable ini path: the
// test that tells a record from page data that happens to hold 17 or 18.
bool IsRecord(std::string_view bytes, size_t at) {
    auto type = static_cast<uint8_t>(bytes[at]);
    if ((type != kDocument && type != kPage) || bytes.size() - at < kRecordHead + kDocSettingsSize)
        return false;
    DocSettings settings(reinterpret_cast<const uint8_t *>(bytes.data() + at + kRecordHead));
    return settings.terminated(DocSettings::kDriverIniPath, DocSettings::kDriverIniPathSize) &&
           PathText(bytes, at + kIniAt, DocSettings::kDriverIniPathSize);
}

// Inside a run of page data a record can only stand behind the page flags
// that end the page before it: page data of any kind may hold a 17 or 18
// with a path-like text 60 bytes on.
bool RecordInRun(std::string_view bytes, size_t at, size_t runStart) {
    return at - runStart >= 4 && ExamplePageFlags(bytes.substr(at - 4, 4)) && IsRecord(bytes, at);
}

// Direct bytes run up to the marker's count; a settings record ends them
// earlier (records come between pages, where no direct byte is taken).
size_t DirectBytes(std::string_view bytes, size_t from, uint32_t count) {
    const size_t end = from + std::min<size_t>(count, bytes.size() - from);
    for (size_t at = from; at < end; ++at) {
        if (IsRecord(bytes, at))
            return at - from;
    }
    return end - from;
}

// The start of a record or a marker that the end of the file cut, inside
// the last run of page data. A record follows the page flags of the page
// before it or starts the run, and its present bytes must show that it is
// one: an ini path, else a block like the record's before it. A marker
// shows its text. Where too few bytes are there to tell, the run's own end
// decides: one that ends in page flags is a whole page.
struct Cut {
    size_t at = 0;
    std::string text; // empty: nothing was cut
};

// Whether the first bytes of a block agree with the block of the record
// before it in most places: a driver's records differ in a few fields.
bool LikeBlock(std::string_view present, const uint8_t *previous) {
    size_t same = 0;
    for (size_t i = 0; i < present.size(); ++i)
        same += static_cast<uint8_t>(present[i]) == previous[i];
    return same * 4 >= present.size() * 3;
}

// previous: the block of the last whole record, null when there is none.
Cut CutAtEnd(std::string_view bytes, const CaptureItem &run, const uint8_t *previous) {
    const size_t end = run.offset + run.size;
    const bool endsInFlags = run.size >= 4 && ExamplePageFlags(bytes.substr(end - 4, 4));
    // nothing further back can be cut: its record would end inside the file
    const size_t from = std::max(run.offset, end - std::min(end, RecordSize(0xFFFF)));
    for (size_t at = from; at < end; ++at) {
        if (at != run.offset && (at - run.offset < 4 || !ExamplePageFlags(bytes.substr(at - 4, 4))))
            continue;
        const auto type = static_cast<uint8_t>(bytes[at]);
        const size_t present = end - at;
        if (type == kDocument || type == kPage) {
            const uint32_t tail =
                present >= kRecordHead
                    ? (static_cast<uint8_t>(bytes[at + 2]) |
                       static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 8)
                    : 0;
            const size_t whole = RecordSize(tail);
            if (present >= whole)
                continue;
            const bool told = present > kIniAt
                                  ? PathText(bytes, at + kIniAt, DocSettings::kDriverIniPathSize)
                              : present > kRecordHead && previous
                                  ? LikeBlock(bytes.substr(at + kRecordHead), previous)
                                  : !endsInFlags;
            if (told)
                return {at, "cut inside a settings record at offset " + std::to_string(at) + " (" +
                                std::to_string(present) + " of its " + std::to_string(whole) +
                                " bytes are there)"};
        } else if (type == kMarker && present < kMarkerSize) {
            const std::string_view text = bytes.substr(std::min(end, at + kMarkerTextAt));
            const size_t shown = std::min(text.size(), kMarkerText.size());
            const bool told = present > kMarkerTextAt
                                  ? kMarkerText.substr(0, shown) == text.substr(0, shown)
                                  : !endsInFlags;
            if (told)
                return {at, "cut inside a direct marker at offset " + std::to_string(at) + " (" +
                                std::to_string(present) + " of its 16 bytes are there)"};
        }
    }
    return {};
}

} // namespace

bool ExamplePageFlags(std::string_view four) {
    return four.size() == 4 && (Word32(four, 0) & ~kExampleFlagBits) == 0;
}

std::vector<size_t> PossiblePageEnds(std::string_view run, size_t limit, size_t &total) {
    std::vector<size_t> ends;
    total = 0;
    for (size_t at = 4; at + 4 <= run.size(); ++at) {
        if (!ExamplePageFlags(run.substr(at - 4, 4)))
            continue;
        ++total;
        if (ends.size() < limit)
            ends.push_back(at);
    }
    return ends;
}

bool LooksLikeCapture(std::string_view head, uint64_t size) {
    if (head.empty())
        return false;
    const auto type = static_cast<uint8_t>(head[0]);
    if (type == kDocument || type == kPage)
        return size >= kRecordHead + kDocSettingsSize;
    return IsMarker(head, 0);
}

std::string NotACapture(std::string_view bytes) {
    if (bytes.substr(0, 7) == std::string_view("\x1b\x01@KJL ", 7) || bytes.substr(0, 3) == "KVJ")
        return "printer output (it starts with the job-language header or a frame of the example "
               "job control module)";
    if (bytes.size() >= kSpoolSignatureSize &&
        bytes.substr(0, kSpoolSignatureSize) ==
            std::string_view(reinterpret_cast<const char *>(kSpoolFileSignature),
                             kSpoolSignatureSize))
        return "a spool file of a job (it starts with the spool file signature)";
    return {};
}

CaptureWalk WalkCapture(std::string_view bytes) {
    CaptureWalk walk;
    size_t at = 0;
    while (at < bytes.size()) {
        CaptureItem item;
        item.offset = at;
        if (IsRecord(bytes, at)) {
            item.kind = CaptureItem::Kind::Record;
            item.type = static_cast<uint8_t>(bytes[at]);
            item.tail = static_cast<uint8_t>(bytes[at + 2]) |
                        static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 8;
            item.size = RecordSize(item.tail);
            if (item.size > bytes.size() - at) {
                walk.damage = "cut inside a settings record at offset " + std::to_string(at) +
                              " (" + std::to_string(bytes.size() - at) + " of its " +
                              std::to_string(item.size) + " bytes are there: its tail is cut)";
                return walk;
            }
            ++walk.records;
        } else if (IsMarker(bytes, at)) {
            item.kind = CaptureItem::Kind::Marker;
            item.count = Word32(bytes, at + 4);
            item.direct = DirectBytes(bytes, at + kMarkerSize, item.count);
            item.size = kMarkerSize + item.direct;
            ++walk.markers;
        } else {
            // page data up to the next record or marker
            size_t end = at + 1;
            while (end < bytes.size() && !RecordInRun(bytes, end, at) && !IsMarker(bytes, end))
                ++end;
            item.size = end - at;
            ++walk.runs;
        }
        walk.items.push_back(item);
        at += item.size;
    }
    if (walk.items.empty() || walk.items.back().kind != CaptureItem::Kind::Data)
        return walk;
    CaptureItem &last = walk.items.back();
    const uint8_t *previous = nullptr;
    for (const CaptureItem &item : walk.items) {
        if (item.kind == CaptureItem::Kind::Record)
            previous = reinterpret_cast<const uint8_t *>(bytes.data() + item.offset + kRecordHead);
    }
    const Cut cut = CutAtEnd(bytes, last, previous);
    if (!cut.text.empty()) {
        // the items end where the cut record or marker begins
        walk.damage = cut.text;
        last.size = cut.at - last.offset;
        if (last.size == 0) {
            walk.items.pop_back();
            --walk.runs;
        }
        return walk;
    }
    if (last.size < 4 || !ExamplePageFlags(bytes.substr(last.offset + last.size - 4, 4))) {
        char ending[16];
        std::snprintf(ending, sizeof ending, "0x%08X",
                      last.size < 4 ? 0u : Word32(bytes, last.offset + last.size - 4));
        walk.warning = last.size < 4
                           ? "the last run of page data holds " + std::to_string(last.size) +
                                 " bytes, fewer than a page's 4 page flag bytes: the capture was "
                                 "probably cut"
                           : "the last run of page data ends in " + std::string(ending) +
                                 ", not in page flags the example driver uses: the capture was "
                                 "probably cut";
    }
    return walk;
}

} // namespace kvtool
