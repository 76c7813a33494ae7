/*
 * Checks the lookup in a paper table and the copying of resources out of a loaded module. The
 * query tests build small tables in memory with a known layout, so that every answer, including
 * the pointers into the table, can be worked out from the rows. Further cases lie about the entry
 * count or cut the table short to show that the real size limits the search. The copy tests load a
 * test module, read its records through ResourceView, and make the lookup, the allocation or the
 * arguments fail.
 */
#include "config/resource_tables.h"

#include "driver_dir.h"
#include "fault.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The numbers in the member names are byte offsets within an entry. Each text has 10 bytes before
// the next field, so it may hold at most 9 characters if its terminator is to survive.
struct PaperRow {
    uint16_t id, value2, value4, width, height, printableWidth, printableHeight;
    const char *text14, *text24;
    uint32_t value34, value38;
};

// Stores the low byte first, whatever the byte order of the machine running the test. The caller
// makes sure that both bytes lie inside the vector.
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    put16(b, at, static_cast<uint16_t>(v));
    put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Lays out a table as a 32-bit entry count at 0, the 16-bit base at 4, and the entries from
// kPaperTableHeader on. The vector starts zeroed, which supplies the terminators that the text
// copies below leave out.
std::vector<uint8_t> paperTable(uint16_t base, const std::vector<PaperRow> &rows) {
    std::vector<uint8_t> b(kPaperTableHeader + kPaperEntrySize * rows.size());
    put32(b, 0, static_cast<uint32_t>(rows.size()));
    put16(b, 4, base);
    size_t at = kPaperTableHeader;
    for (const PaperRow &r : rows) {
        put16(b, at, r.id);
        put16(b, at + 2, r.value2);
        put16(b, at + 4, r.value4);
        put16(b, at + 6, r.width);
        put16(b, at + 8, r.height);
        put16(b, at + 10, r.printableWidth);
        put16(b, at + 12, r.printableHeight);
        std::memcpy(&b[at + 14], r.text14, std::strlen(r.text14));
        std::memcpy(&b[at + 24], r.text24, std::strlen(r.text24));
        put32(b, at + 34, r.value34);
        put32(b, at + 38, r.value38);
        at += kPaperEntrySize;
    }
    return b;
}

const std::vector<PaperRow> kRows = {
    {9, 91, 90, 2100, 2970, 4760, 6815, "A4", "A4-long", 0x12345678, 0x9ABCDEF0},
    {1, 11, 10, 2159, 2794, 4900, 6400, "Ltr", "Letter", 1, 2},
    {9, 0, 0, 1111, 2222, 333, 444, "", "", 0, 0}, // a second A4: never answers
};

TEST(PaperTableQuery, AnswersEveryKindFromTheFirstMatchingEntry) {
    std::vector<uint8_t> table = paperTable(600, kRows);
    ResourceView view(table.data(), static_cast<uint32_t>(table.size()));
    const uint8_t *a4 = table.data() + kPaperTableHeader;
    // Sizes come back as one number with the width in the upper 16 bits and the height in the
    // lower. Text and entry kinds return addresses inside the table instead, which stay valid only
    // as long as the table does. Zero stands for an unknown kind or paper, so a caller cannot tell
    // it from a stored zero.
    struct Case {
        uint16_t id;
        uint32_t kind;
        uint16_t arg;
        uintptr_t expected;
    } cases[] = {
        {9, kPaperSize, 0, 2100u << 16 | 2970u},
        {9, kPaperValue4, 0, 90},
        // 4760 * 1200 / 600 = 9520, 6815 * 1200 / 600 = 13630
        {9, kPaperPrintableDots, 1200, 9520u << 16 | 13630u},
        // quotients truncate: 4760 * 7 / 600 = 55.5, 6815 * 7 / 600 = 79.5
        {9, kPaperPrintableDots, 7, 55u << 16 | 79u},
        {9, kPaperField14, 0, reinterpret_cast<uintptr_t>(a4 + 14)},
        {9, kPaperField24, 0, reinterpret_cast<uintptr_t>(a4 + 24)},
        {9, kPaperEntry, 0, reinterpret_cast<uintptr_t>(a4)},
        {9, kPaperValue2, 0, 91},
        {9, kPaperValue34, 0, 0x12345678},
        {9, kPaperValue38, 0, 0x9ABCDEF0},
        {1, kPaperSize, 0, 2159u << 16 | 2794u},
        {1, kPaperEntry, 0, reinterpret_cast<uintptr_t>(a4 + kPaperEntrySize)},
        {9, 9, 0, 0},            // no such kind
        {9, 0xFFFFFFFF, 0, 0},   // no such kind
        {5, kPaperSize, 0, 0},   // not in the table
        {0, kPaperValue4, 0, 0}, // not in the table
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " kind " << c.kind);
        EXPECT_EQ(PaperTableQuery(view, c.id, c.kind, c.arg), c.expected);
    }
    const char *text = reinterpret_cast<const char *>(PaperTableQuery(view, 1, kPaperField24, 0));
    EXPECT_STREQ(text, "Letter");
}

TEST(PaperTableQuery, NullTableAndBaseZeroAnswerZero) {
    EXPECT_EQ(PaperTableQuery(static_cast<const uint8_t *>(nullptr), 9, kPaperSize, 0), 0u);
    // The null pointer is refused even though the view claims 100 bytes.
    EXPECT_EQ(PaperTableQuery(ResourceView(nullptr, 100), 9, kPaperSize, 0), 0u);
    std::vector<uint8_t> table = paperTable(0, kRows);
    ResourceView view(table.data(), static_cast<uint32_t>(table.size()));
    // The printable size in dots divides by the base, so base 0 must answer zero before the
    // division. The plain size does not use the base and still works.
    EXPECT_EQ(PaperTableQuery(view, 9, kPaperPrintableDots, 600), 0u);
    EXPECT_EQ(PaperTableQuery(view, 9, kPaperSize, 0), 2100u << 16 | 2970u);
}

TEST(PaperTableQuery, NeverReadsPastTheTable) {
    std::vector<uint8_t> table = paperTable(600, kRows);
    struct Case {
        const char *what;
        uint32_t claimedCount;
        size_t size;
        // The usable count is the smaller of the claimed count and the whole entries that fit.
        // With three entries and one byte missing, two remain. The count of 2^32-1 also catches a
        // bounds check that multiplies by the entry size in 32 bits and wraps.
        uint32_t entries;
    } cases[] = {
        {"count larger than the entries", 1000, table.size(), 3},
        {"count of 2^32-1", 0xFFFFFFFF, table.size(), 3},
        {"count smaller than the entries", 1, table.size(), 1},
        {"last entry cut", 3, table.size() - 1, 2},
        {"header only", 3, kPaperTableHeader, 0},
        {"shorter than the header", 3, 5, 0},
        {"empty", 3, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The header is patched in a full-size copy before it is cut, so the write stays in bounds
        // even for the cases with fewer than four bytes.
        std::vector<uint8_t> bytes = table;
        put32(bytes, 0, c.claimedCount);
        // a copy of exactly the size, so that a read past it is an error under ASan
        std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<long>(c.size));
        ResourceView view(exact.data(), static_cast<uint32_t>(exact.size()));
        EXPECT_EQ(PaperTableEntries(view), c.entries);
        uintptr_t letter = PaperTableQuery(view, 1, kPaperSize, 0);
        // Letter is the second row, so it can be found only when at least two entries count as
        // present.
        EXPECT_EQ(letter, c.entries >= 2 ? (2159u << 16 | 2794u) : 0u);
    }
}

// Loads the module anew for each test. The fatal assertion in SetUp keeps a test body from running
// without a module.
class ResourceCopy : public testing::Test {
protected:
    void SetUp() override {
        module = plat::loadLibrary(kvtest::testModulePath("spy_resources").c_str());
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override { plat::freeLibrary(module); }
    plat::Module module = nullptr;
};

TEST_F(ResourceCopy, CopiesTheResourceWithItsSize) {
    uint8_t *model = LoadResourceCopy(module, 1, kModelResourceType);
    ASSERT_NE(model, nullptr);
    // The view gets no size here and takes it from the copy itself, so this form is meant for
    // pointers returned by LoadResourceCopy.
    ResourceView view(model);
    EXPECT_EQ(view.size(), 238u); // fixed part and three form entries
    EXPECT_EQ(view.word(kModelHorizontalResolution), 600);
    EXPECT_EQ(view.word(kModelMarginBottom), 118);
    EXPECT_EQ(view.byte(kModelFlags), kModelFlagExchangeHalves);
    EXPECT_EQ(view.word(kModelFormCount), 3);
    // The fixed part stores where the form entries begin; this reads the word 4 bytes into the
    // first of them.
    EXPECT_EQ(view.word(view.word(kModelFormOffset) + 4), 9);
    // the copy is the caller's: it is not the module's memory
    plat::Handle found = plat::findResource(module, 1, kModelResourceType);
    EXPECT_NE(static_cast<const void *>(model), plat::loadResource(module, found));
    EXPECT_EQ(FreeResourceCopy(model), 1);

    uint8_t *papers = LoadResourceCopy(module, kPaperTableName, kPaperTableType);
    ASSERT_NE(papers, nullptr);
    EXPECT_EQ(ResourceCopySize(papers), kPaperTableHeader + 3 * kPaperEntrySize);
    // The query on a bare pointer likewise learns the table's length from the copy.
    EXPECT_EQ(PaperTableQuery(papers, 9, kPaperSize, 0), 2100u << 16 | 2970u);
    EXPECT_EQ(PaperTableQuery(papers, 9, kPaperValue34, 0), 0x12345678u);
    EXPECT_EQ(FreeResourceCopy(papers), 1);
}

TEST_F(ResourceCopy, MissingResourcesAndFailuresGiveNull) {
    EXPECT_EQ(LoadResourceCopy(module, 99, kModelResourceType), nullptr);
    EXPECT_EQ(LoadResourceCopy(module, 1, 999), nullptr);
    EXPECT_EQ(LoadResourceCopy(nullptr, 1, kModelResourceType), nullptr);
    EXPECT_EQ(FreeResourceCopy(nullptr), 0);
    EXPECT_EQ(ResourceCopySize(nullptr), 0u);

    using plat::fault::Kind;
    using plat::fault::Side;
    // Failing each step in turn must give null every time. The count of exactly one failure proves
    // that the nth call was reached, so a round cannot pass without testing anything.
    for (uint32_t nth = 1; nth <= 3; ++nth) { // find, size, load
        SCOPED_TRACE(nth);
        plat::fault::Scope seam({Kind::Resource, Side::Any, nth, plat::kErrorResourceNameNotFound});
        EXPECT_EQ(LoadResourceCopy(module, 1, kModelResourceType), nullptr);
        EXPECT_EQ(plat::fault::failures(), 1u);
    }
    // With the resource found, a failed allocation for the copy must also end in null.
    plat::fault::Scope seam({Kind::Alloc, Side::Any, 1, plat::kErrorNotEnoughMemory});
    EXPECT_EQ(LoadResourceCopy(module, 1, kModelResourceType), nullptr);
}

} // namespace
