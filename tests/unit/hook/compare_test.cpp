// The comparison of a page-settings record with the settings in force.
#include "bare_job.h"
#include "hook/settings_compare.h"
#include "records/doc_settings.h"
#include "settings_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using S = DocSettings;

// The blocks are passed as plain byte pointers, so the same writer serves the settings in force
// and the new record. A 2-byte field must go through here and not through Dword, which would also
// write the two bytes behind it.
void Word(uint8_t *block, uint32_t offset, uint16_t value) {
    kvtest::SettingsEditor(block).word(offset, value);
}
void Dword(uint8_t *block, uint32_t offset, uint32_t value) {
    kvtest::SettingsEditor(block).dword(offset, value);
}

// Holds two blocks that start out equal: the one inside the job and the one to be compared with
// it. Because of that, a test sees only the difference it makes itself, and a state applied
// through Both is not a difference.
class Compare : public ::testing::Test {
protected:
    Compare() {
        // a plain portrait page: two size pairs and an orientation
        for (uint8_t *block : {job_->settingsInForce, next()}) {
            // The first pair is 2100 by 2970 and the second 4960 by 7015. No pair has two equal
            // sizes, so swapping a pair in Turn always changes both of its fields.
            Dword(block, S::kFirstSizeA, 2100);
            Dword(block, S::kFirstSizeB, 2970);
            Dword(block, S::kSecondSizeA, 4960);
            Dword(block, S::kSecondSizeB, 7015);
            Word(block, S::kOrientation, 1);
        }
    }
    uint8_t *old() { return job_->settingsInForce; }
    uint8_t *next() { return next_.data(); }
    // Both blocks get the same change (a state both are in).
    void Both(const std::function<void(uint8_t *)> &change) {
        change(old());
        change(next());
    }
    // The job goes in as a whole because the comparison answers in two places: the return value,
    // and kOrientationOnlyChange in jobFlags, which it sets or clears. Tests therefore check both
    // after a run.
    int Run() { return CompareSettings(*job_, next()); }
    // Changes the new block alone. A turn needs both pairs swapped and the orientation changed
    // from 1 to 2 together; the last tests of this file take back one part at a time and get an
    // ordinary change.
    void Turn() {
        Dword(next(), S::kFirstSizeA, 2970);
        Dword(next(), S::kFirstSizeB, 2100);
        Dword(next(), S::kSecondSizeA, 7015);
        Dword(next(), S::kSecondSizeB, 4960);
        Word(next(), S::kOrientation, 2);
    }

    JobContext &job() { return *job_; }

private:
    kvtest::BareJob job_;
    kvtest::SettingsBlock next_;
};

TEST_F(Compare, SameSettingsAreNoChangeAndClearTheTurnFlag) {
    // Set beforehand, so that the check below proves the comparison clears a flag left from an
    // earlier run.
    job().jobFlags.set(kOrientationOnlyChange);
    EXPECT_EQ(Run(), kSettingsSame);
    EXPECT_FALSE(job().jobFlags.has(kOrientationOnlyChange));
}

// A field of the comparison: changed in the new block alone, in the state
// (applied to both blocks) in which it counts, and in one in which it does not.
struct FieldCase {
    const char *name;
    uint32_t offset;
    uint32_t size; // 2, 4, or the bytes of a block
    std::function<void(uint8_t *)> counts;
    std::function<void(uint8_t *)> ignored; // null: the field always counts
};

// Leaves the constructor's state as it is. It serves as the counting state of fields that need no
// condition, and as the ignoring state of fields whose condition is off by default.
void Nothing(uint8_t *) {}
// Writes the whole flag word, so two of these joined with Then do not combine: the second replaces
// the bits of the first. Bits needed together have to be passed in one value.
auto LayoutFlags(uint16_t bits) {
    return [bits](uint8_t *b) { Word(b, S::kLayoutFlags, bits); };
}
// Joins two state changes into one, applied in the order given. The closure keeps its own copies
// of both, so it stays valid in the parameter table after the arguments are gone.
auto Then(std::function<void(uint8_t *)> a, std::function<void(uint8_t *)> b) {
    return [a, b](uint8_t *block) {
        a(block);
        b(block);
    };
}

class Field : public Compare, public ::testing::WithParamInterface<FieldCase> {
protected:
    void ChangeField() {
        const FieldCase &c = GetParam();
        // XOR with a non-zero value changes each byte whatever it held, so the field differs
        // without the test knowing its value. For the size 2100 the low bytes 0x34 and 0x08 become
        // 0x6E and 0x52.
        for (uint32_t i = 0; i < c.size; ++i)
            next()[c.offset + i] ^= 0x5A;
    }
};

TEST_P(Field, ChangesTheSettingsInTheStateItCountsIn) {
    // The state goes into both blocks before the field is changed in one. In the other order a
    // state that writes the same bytes would undo the change.
    Both(GetParam().counts);
    ChangeField();
    EXPECT_EQ(Run(), kSettingsChange);
    // A single changed field is never taken for a turn, even when it is one of the sizes.
    EXPECT_FALSE(job().jobFlags.has(kOrientationOnlyChange));
}

TEST_P(Field, IsPassedOverOutsideThatState) {
    if (!GetParam().ignored)
        GTEST_SKIP() << "always compared";
    // The same change as in the test above, made in a state that switches the field off, has to go
    // unnoticed.
    Both(GetParam().ignored);
    ChangeField();
    EXPECT_EQ(Run(), kSettingsSame);
}

const auto kDuplex = LayoutFlags(S::kLayoutDuplex);
// Built from kDuplex, so it has to stay below it: constants of one file are initialized from top
// to bottom. Layout code 2 on top of duplex is what brings the booklet variant into the
// comparison.
const auto kBookletDuplex = Then(kDuplex, [](uint8_t *b) { Word(b, S::kLayoutCode, 2); });
const auto kExplicitSignature = [](uint8_t *b) {
    Dword(b, S::kBookletBits, S::kBookletExplicitSignature);
};
const auto kReplay = [](uint8_t *b) { Word(b, S::kReplayCode, 2); };
// Mode 1 brings the option blocks into the comparison and mode 2 the option values, so the two
// modes serve as each other's ignoring state in the table.
const auto kOptionMode = [](uint16_t mode) {
    return [mode](uint8_t *b) { Word(b, S::kOptionMode, mode); };
};

// Each row becomes one run of both Field tests. A conditional field needs an ignoring state that
// lacks just its own condition: SignatureSize counts with duplex, layout code 2 and the explicit
// signature bit, and is ignored with the first two alone. A field without such a state gets
// nullptr and its second test is skipped. The last argument turns the row's name into the test
// name, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Settings, Field,
    ::testing::Values(
        FieldCase{"FirstSizeA", S::kFirstSizeA, 4, Nothing, nullptr},
        FieldCase{"SecondSizeB", S::kSecondSizeB, 4, Nothing, nullptr},
        FieldCase{"FormKind", S::kFormKind, 2, Nothing, nullptr},
        FieldCase{"PaperId", S::kPaperId, 2, Nothing, nullptr},
        FieldCase{"FormValue", S::kFormValue, 2, Nothing, nullptr},
        FieldCase{"Word654", S::kCompared654, 2, Nothing, nullptr},
        FieldCase{"LayoutCodeWhenLayoutOn", S::kLayoutCode, 2, LayoutFlags(S::kLayoutOn), Nothing},
        FieldCase{"SecondLayoutValue", S::kSecondLayoutValue, 2,
                  [](uint8_t *b) { Dword(b, S::kOptionBits, S::kOptionSecondLayoutValue); },
                  nullptr /* the option bits themselves are compared */},
        FieldCase{"Word42", S::kCompared42, 2, Nothing, nullptr},
        FieldCase{"FormSelector", S::kFormSelector, 2, Nothing, nullptr},
        FieldCase{"Word656", S::kCompared656, 2, Nothing, nullptr},
        FieldCase{"KindCode", S::kKindCode, 2, Nothing, nullptr},
        FieldCase{"LayoutFlags", S::kLayoutFlags, 2, Nothing, nullptr},
        FieldCase{"ScalingPercent", S::kScalingPercent, 2, LayoutFlags(S::kLayoutScalingLimit),
                  Nothing},
        FieldCase{"ScalingLimit", S::kScalingLimit, 2, LayoutFlags(S::kLayoutScalingLimit),
                  Nothing},
        FieldCase{"DuplexWord688", S::kDuplexCompared688, 2, kDuplex, Nothing},
        FieldCase{"DuplexWord690", S::kDuplexCompared690, 2, kDuplex, Nothing},
        FieldCase{"DuplexWord692", S::kDuplexCompared692, 2, kDuplex, Nothing},
        FieldCase{"BookletVariant", S::kBookletVariant, 2, kBookletDuplex, kDuplex},
        FieldCase{"SignatureSize", S::kSignatureSize, 2, Then(kBookletDuplex, kExplicitSignature),
                  kBookletDuplex},
        FieldCase{"Word694", S::kCompared694, 2, Nothing, nullptr},
        FieldCase{"Word700", S::kCompared694 + 6, 2, Nothing, nullptr},
        FieldCase{"ReplayCode", S::kReplayCode, 2, Nothing, nullptr},
        FieldCase{"ReplayFormValue", S::kReplayFormValue, 4, kReplay, Nothing},
        FieldCase{"ReplayWord708", S::kReplayCompared708, 2, kReplay, Nothing},
        FieldCase{"FormParameter", S::kFormParameter, 2, kReplay, Nothing},
        FieldCase{"Word722", S::kCompared722, 2, Nothing, nullptr},
        FieldCase{"Word726", S::kCompared722 + 4, 2, Nothing, nullptr},
        FieldCase{"OptionMode", S::kOptionMode, 2, Nothing, nullptr},
        FieldCase{"LastOptionBlockByte", S::kOptionBlocks + 47, 1, kOptionMode(1), kOptionMode(2)},
        FieldCase{"OptionFlags", S::kOptionFlags, 2, Nothing, nullptr},
        FieldCase{"Word780", S::kCompared780, 2, Nothing, nullptr},
        FieldCase{"OptionValueA", S::kOptionValueA, 2, kOptionMode(2), kOptionMode(1)},
        FieldCase{"OptionValueB", S::kOptionValueB, 2, kOptionMode(2), kOptionMode(1)},
        FieldCase{"Dword792", S::kOptionCompared792, 4, kOptionMode(2), kOptionMode(1)},
        FieldCase{"Dword796", S::kOptionCompared796, 4, kOptionMode(2), kOptionMode(1)},
        FieldCase{"Word790", S::kCompared790, 2, Nothing, nullptr},
        FieldCase{"OptionBits", S::kOptionBits, 4, Nothing, nullptr},
        FieldCase{"Word1220", S::kCompared1220, 2, Nothing, nullptr},
        FieldCase{"Word1222", S::kFlagCompared1222, 2,
                  [](uint8_t *b) { b[S::kExtraFlags] = S::kExtraCompare1222; }, Nothing},
        FieldCase{"Dword1224", S::kKindCompared1224, 4,
                  [](uint8_t *b) { Word(b, S::kKindCode, S::kKindCodeCompare1224); }, Nothing},
        FieldCase{"Word1228", S::kCompared1228, 2, Nothing, nullptr},
        FieldCase{"Dword1232", S::kBookletCompared1232, 4,
                  [](uint8_t *b) { Dword(b, S::kBookletBits, S::kBookletCompare1232); }, Nothing},
        FieldCase{"BookletBits", S::kBookletBits, 4, Nothing, nullptr},
        FieldCase{"Dword1256", S::kCompared1256, 4, Nothing, nullptr},
        FieldCase{"Word1260", S::kCompared1260, 2, Nothing, nullptr},
        FieldCase{"Word1262", S::kCompared1262, 2, Nothing, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Compare, FieldsOutsideTheComparisonAreNoChange) {
    next()[S::kOverlayBlock] = 1;
    Word(next(), S::kCopyCount, 4);
    Word(next(), S::kLayoutCode, 3); // layout off: no layout value
    EXPECT_EQ(Run(), kSettingsSame);
}

TEST_F(Compare, DuplexWord688OnlyWithTheSameOrientation) {
    // With equal orientations this state makes the word count, as the DuplexWord688 row shows.
    // Here the orientations are 1 and 2, so the word is passed over, and the new orientation
    // without swapped sizes is no change either.
    Both(kDuplex);
    Word(next(), S::kDuplexCompared688, 9);
    Word(next(), S::kOrientation, 2); // turned, sizes as before: no turn
    EXPECT_EQ(Run(), kSettingsSame);
}

TEST_F(Compare, ATurnIsMergedAsTheFirstChangeWithoutLayout) {
    Turn();
    // A merged turn returns the same value as an ordinary change; only the flag tells the two
    // apart.
    EXPECT_EQ(Run(), kSettingsChange);
    EXPECT_TRUE(job().jobFlags.has(kOrientationOnlyChange));
}

TEST_F(Compare, ATurnIsNotMergedAfterAnotherChangeOrWithALayout) {
    Turn();
    // The first obstacle is an earlier change already noted in the job. The turn is then reported
    // as kSettingsTurnedOnly, and the flag set on the next line must be gone afterwards.
    job().jobFlags2.set(kSettingsChanged);
    job().jobFlags.set(kOrientationOnlyChange);
    EXPECT_EQ(Run(), kSettingsTurnedOnly);
    EXPECT_FALSE(job().jobFlags.has(kOrientationOnlyChange));

    // Takes the first obstacle away, so that the layout alone has to prevent the merge.
    job().jobFlags2.clear(kSettingsChanged);
    // The layout goes into both blocks; in the new one alone it would be a difference of its own
    // and give kSettingsChange.
    Both([](uint8_t *b) {
        Word(b, S::kLayoutFlags, S::kLayoutOn);
        Word(b, S::kLayoutCode, 1);
    });
    EXPECT_EQ(Run(), kSettingsTurnedOnly);
    EXPECT_FALSE(job().jobFlags.has(kOrientationOnlyChange));
}

TEST_F(Compare, ATurnWithAnotherFieldIsAChange) {
    Turn();
    Word(next(), S::kPaperId, 7);
    EXPECT_EQ(Run(), kSettingsChange);
    EXPECT_FALSE(job().jobFlags.has(kOrientationOnlyChange));
}

TEST_F(Compare, SwappedSizesWithoutANewOrientationAreAChange) {
    Turn();
    // Puts the old orientation back while both pairs stay swapped, which makes them plain size
    // changes.
    Word(next(), S::kOrientation, 1);
    EXPECT_EQ(Run(), kSettingsChange);
    EXPECT_FALSE(job().jobFlags.has(kOrientationOnlyChange));
}

TEST_F(Compare, OneSwappedPairIsNoTurn) {
    Turn();
    // Restores the second pair, leaving the first pair and the orientation turned.
    Dword(next(), S::kSecondSizeA, 4960);
    Dword(next(), S::kSecondSizeB, 7015);
    EXPECT_EQ(Run(), kSettingsChange);
    EXPECT_FALSE(job().jobFlags.has(kOrientationOnlyChange));
}

} // namespace
