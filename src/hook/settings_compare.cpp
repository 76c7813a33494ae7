/*
 * Decides whether a new settings block differs from settingsInForce in a way that matters to the
 * job. One pass looks at the page dimensions, a second at the other fields, and a difference in
 * the second outweighs a mere turn found by the first. The outcome is both the return value and
 * the kOrientationOnlyChange flag, which the settings intake reads to choose between ending the
 * section and carrying on with it. The comparison has to run before the new block is copied over
 * settingsInForce.
 */
#include "hook/settings_compare.h"

#include "records/doc_settings.h"

#include <cstring>

namespace {

using S = DocSettings;

class Comparison {
public:
    Comparison(const DocSettings &older, const DocSettings &newer) : old_(older), new_(newer) {}

    bool word(uint32_t offset) const { return old_.word(offset) != new_.word(offset); }
    bool dword(uint32_t offset) const { return old_.dword(offset) != new_.dword(offset); }
    // The offset is in bytes but count is in 16-bit words: offset 10 with count 3 checks 10, 12
    // and 14.
    bool words(uint32_t offset, uint32_t count) const {
        for (uint32_t i = 0; i < count; ++i)
            if (word(offset + 2 * i))
                return true;
        return false;
    }
    bool bytes(uint32_t offset, uint32_t size) const {
        return std::memcmp(old_.bytes(offset, size), new_.bytes(offset, size), size) != 0;
    }

private:
    const DocSettings &old_;
    const DocSettings &new_;
};

// The page dimensions: two size pairs. Swapped pairs with a new orientation
// word are a turn of the page.
int CompareDimensions(const DocSettings &old, const DocSettings &now) {
    // Both pairs must swap together with the orientation word: 210 x 297 becoming 297 x 210 is a
    // turn, but the same swap under an unchanged orientation is a change.
    const bool turned =
        old.orientation() != now.orientation() && now.firstSizeA() == old.firstSizeB() &&
        now.firstSizeB() == old.firstSizeA() && now.secondSizeA() == old.secondSizeB() &&
        now.secondSizeB() == old.secondSizeA();
    if (turned)
        return kSettingsTurnedOnly;
    const bool differ =
        old.firstSizeA() != now.firstSizeA() || old.firstSizeB() != now.firstSizeB() ||
        old.secondSizeA() != now.secondSizeA() || old.secondSizeB() != now.secondSizeB();
    return differ ? kSettingsChange : kSettingsSame;
}

// Every other field that makes a change, some only in the states the old or
// the new block is in.
bool OtherFieldsDiffer(const DocSettings &old, const DocSettings &now) {
    const Comparison c(old, now);
    if (c.word(S::kFormKind) || c.word(S::kPaperId) || c.word(S::kFormValue) ||
        c.word(S::kCompared654))
        return true;
    if (old.layoutValue() != now.layoutValue())
        return true;
    if (c.word(S::kCompared42) || c.word(S::kFormSelector) || c.word(S::kCompared656) ||
        c.word(S::kKindCode) || c.word(S::kLayoutFlags))
        return true;
    // Testing the old block's flags is enough here, because a difference in the flags word has
    // already returned true.
    if ((old.layoutFlags() & S::kLayoutScalingLimit) &&
        (c.word(S::kScalingPercent) || c.word(S::kScalingLimit)))
        return true;
    if (old.layoutFlags() & S::kLayoutDuplex) {
        // This word is left out when the orientation differs, so that it cannot make a full change
        // out of a turn.
        if (old.orientation() == now.orientation() && c.word(S::kDuplexCompared688))
            return true;
        if (c.word(S::kDuplexCompared690) || c.word(S::kDuplexCompared692))
            return true;
        if (old.layoutCode() == 2) {
            if (c.word(S::kBookletVariant))
                return true;
            // The size counts only while the new block uses it; switching its bit on or off is
            // caught by the comparison of the booklet bits at the end.
            if ((now.bookletBits() & S::kBookletExplicitSignature) && c.word(S::kSignatureSize))
                return true;
        }
    }
    if (c.words(S::kCompared694, S::kCompared694Count) || c.word(S::kReplayCode))
        return true;
    if (now.replayCode() != 0 && (c.dword(S::kReplayFormValue) || c.word(S::kReplayCompared708) ||
                                  c.word(S::kFormParameter)))
        return true;
    if (c.words(S::kCompared722, S::kCompared722Count) || c.word(S::kOptionMode))
        return true;
    if (now.optionMode() == 1 &&
        c.bytes(S::kOptionBlocks, S::kOptionBlockSize * S::kOptionBlockCount))
        return true;
    if (c.word(S::kOptionFlags) || c.word(S::kCompared780))
        return true;
    if (now.optionMode() == 2 && (c.word(S::kOptionValueA) || c.word(S::kOptionValueB) ||
                                  c.dword(S::kOptionCompared792) || c.dword(S::kOptionCompared796)))
        return true;
    if (c.word(S::kCompared790) || c.dword(S::kOptionBits) || c.word(S::kCompared1220))
        return true;
    if ((now.extraFlags() & S::kExtraCompare1222) && c.word(S::kFlagCompared1222))
        return true;
    if (now.kindCode() == S::kKindCodeCompare1224 && c.dword(S::kKindCompared1224))
        return true;
    if (c.word(S::kCompared1228))
        return true;
    if ((now.bookletBits() & S::kBookletCompare1232) && c.dword(S::kBookletCompared1232))
        return true;
    return c.dword(S::kBookletBits) || c.dword(S::kCompared1256) || c.word(S::kCompared1260) ||
           c.word(S::kCompared1262);
}

} // namespace

int CompareSettings(JobContext &job, const uint8_t *block) {
    const DocSettings old(job.settingsInForce);
    const DocSettings now(block, kDocSettingsSize);
    int result = CompareDimensions(old, now);
    if (OtherFieldsDiffer(old, now))
        result = kSettingsChange;
    // A turn merges only with a layout value of 0 and no section already ended since the last page
    // start. Otherwise kSettingsTurnedOnly is returned with the flag clear, and the caller treats
    // it as a real change.
    if (result == kSettingsTurnedOnly && now.layoutValue() == 0 &&
        !job.jobFlags2.has(kSettingsChanged)) {
        job.jobFlags.set(kOrientationOnlyChange);
        return kSettingsChange;
    }
    // A flag left from an earlier turn would let a real change skip the end of its section.
    job.jobFlags.clear(kOrientationOnlyChange);
    return result;
}
