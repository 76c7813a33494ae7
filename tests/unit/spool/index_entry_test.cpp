// The reader of the entry grammar, on whole, cut and damaged bytes.
#include "records/index_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) {
    return b;
}

// Builds a type byte, the name and a NUL. The vector starts out zeroed, so the terminator needs no
// write: type 1 with "A" gives 01 41 00. With terminated false the last byte is missing and the
// name runs to the end.
std::vector<uint8_t> Named(uint8_t type, const std::string &name, bool terminated = true) {
    std::vector<uint8_t> bytes(1 + name.size() + (terminated ? 1 : 0), 0);
    bytes[0] = type;
    std::memcpy(bytes.data() + 1, name.data(), name.size());
    return bytes;
}

TEST(ReadIndexEntry, EntriesOfTheGrammar) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        // 1 when an entry was read, 0 when the bytes hold no whole entry. After a 0 the remaining
        // columns are not compared.
        int result;
        // False for a type outside the grammar. That is not a failure: the result is still 1, with
        // a size of one byte.
        bool known;
        uint32_t size;
        std::string name;
        // Stored low byte first, so FF FE FF 01 is 0x01FFFEFF. Bytes equal to an end-of-group mark
        // are plain data inside a count.
        uint32_t count;
    };
    // With its NUL this name fills kMaxPath bytes, and the type byte makes the entry kMaxPath + 1.
    // One more character must be refused.
    const std::string longest(plat::kMaxPath - 1, 'N');
    const Case cases[] = {
        {"page", Named(kEntryPage, "DSP1A.tmp"), 1, true, 11, "DSP1A.tmp", 0},
        {"blank page", Bytes({kEntryPage, 0}), 1, true, 2, "", 0},
        {"skipped page", Named(kEntrySkipped, "DSP2.tmp"), 1, true, 10, "DSP2.tmp", 0},
        {"settings", Named(kEntrySettings, "DSPF.tmp"), 1, true, 10, "DSPF.tmp", 0},
        {"repeat", Bytes({kEntryRepeat, 2, 0, 0, 0, 0xFF}), 1, true, 5, "", 2},
        {"repeat of group-end bytes", Bytes({kEntryRepeat, 0xFF, 0xFE, 0xFF, 0x01}), 1, true, 5, "",
         0x01FFFEFFu},
        {"end of group", Bytes({kEntryEndGroup, 1}), 1, true, 1, "", 0},
        {"end of job", Bytes({kEntryEndJob}), 1, true, 1, "", 0},
        {"longest name", Named(kEntryPage, longest), 1, true, plat::kMaxPath + 1, longest, 0},
        // damaged or cut short
        {"nothing", {}, 0, false, 0, "", 0},
        {"page without its NUL", Named(kEntryPage, "DSP1A.tmp", false), 0, false, 0, "", 0},
        {"type byte alone", Bytes({kEntrySettings}), 0, false, 0, "", 0},
        {"name too long", Named(kEntryPage, longest + "N"), 0, false, 0, "", 0},
        {"repeat cut short", Bytes({kEntryRepeat, 2, 0, 0}), 0, false, 0, "", 0},
        // outside the grammar: one byte, the walker decides
        {"type 4", Bytes({4, 1, 0, 0, 0}), 1, false, 1, "", 0},
        {"type 2", Bytes({2}), 1, false, 1, "", 0},
        {"type 0", Bytes({0, 0}), 1, false, 1, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh view for every case, so no field can pass on a value left by the one before.
        IndexEntryView e{};
        const uint8_t *at = c.bytes.data();
        ASSERT_EQ(ReadIndexEntry(at, at + c.bytes.size(), e), c.result);
        if (c.result == 0)
            continue;
        EXPECT_EQ(e.type, c.bytes[0]);
        EXPECT_EQ(e.known, c.known);
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.count, c.count);
        // A null name is compared as empty text, so a blank page and an entry without a name look
        // alike here.
        EXPECT_EQ(std::string(e.name ? e.name : "", e.nameLength), c.name);
    }
    IndexEntryView e{};
    // Two null pointers form an empty range, which is refused like any other.
    EXPECT_EQ(ReadIndexEntry(nullptr, nullptr, e), 0);
}

// Walking arbitrary bytes entry by entry never reads or steps past the end.
TEST(ReadIndexEntry, WalkOverGarbageStaysInside) {
    // The fixed seed and the plain modulo give the same byte sequences in every run, so a failing
    // round can be repeated.
    std::mt19937 random(20240611);
    // Few values, NUL and entry types among them, so that whole entries turn up far more often
    // than in evenly random bytes.
    const uint8_t alphabet[] = {0, 1, 4, 5, 6, 0xFC, 0xFE, 0xFF, 'D', 'S', 'P'};
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes(random() % 40);
        for (uint8_t &b : bytes)
            b = alphabet[random() % sizeof alphabet];
        // a heap block of exactly this size: ASan sees any read past it
        auto block = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), block.get());
        const uint8_t *at = block.get(), *end = at + bytes.size();
        IndexEntryView e{};
        while (ReadIndexEntry(at, end, e)) {
            // A size of 0 would keep the walk on the same byte forever.
            ASSERT_GE(e.size, 1u);
            // Checked before the step, since a larger size would carry the pointer beyond the
            // block.
            ASSERT_LE(e.size, static_cast<size_t>(end - at));
            if (e.name != nullptr) {
                // The terminator belongs to the entry, so it too must lie inside the block; ASan
                // would notice this read if it did not.
                ASSERT_EQ(e.name[e.nameLength], '\0');
            }
            at += e.size;
        }
        ASSERT_LE(at, end);
    }
}

} // namespace
