#include "records/spool_name.h"

#include <gtest/gtest.h>

#include <string>

TEST(SpoolNames, OnlyBareNamesWithinTheirFieldAreTaken) {
    const std::string longest(31, 'a');
    const std::string tooLong(32, 'a');
    struct Case {
        std::string name;
        int bare;
    } cases[] = {
        {"KV0001.tmp", 1}, {longest, 1},  {"", 0},   {tooLong, 0}, {"a/b", 0},
        {"a\\b", 0},       {"C:name", 0}, {"..", 0}, {"a..b", 0},  {".a.b.", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsBareSpoolName(c.name.c_str(), static_cast<uint32_t>(c.name.size())), c.bare)
            << c.name;
        // the same name as a terminated text in a field of the spool name size
        char field[kSpoolNameLimit + 8] = {};
        c.name.copy(field, sizeof field - 1);
        EXPECT_EQ(IsBareSpoolNameField(field, sizeof field), c.bare) << c.name;
    }
    EXPECT_EQ(IsBareSpoolName(nullptr, 4), 0);
    EXPECT_EQ(IsBareSpoolNameField(nullptr, kSpoolNameLimit), 0);
    // a NUL inside the counted length is no part of a name
    EXPECT_EQ(IsBareSpoolName("ab\0c", 4), 0);
    // the terminator must lie within the field
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(IsBareSpoolNameField(unterminated, sizeof unterminated), 0);
    EXPECT_EQ(IsBareSpoolNameField("abc", 4), 1);
}
