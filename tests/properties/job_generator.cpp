/*
 * Turns a seed into a random print job and renders that job in two ways. Generator draws records
 * and pages into a list of steps; MakeRecord turns a record step into a harness record, and
 * DescribeJob writes the whole job as text. Both renderers take their flag bits from LayoutFlags
 * and ExtraFlags, so the two forms of a job agree on them. Every draw comes from one engine in a
 * fixed order, so adding, dropping or moving a draw changes the jobs that existing seeds give.
 */
#include "job_generator.h"

#include "job_model.h"

#include <random>
#include <sstream>

namespace proptest {

namespace {

using S = DocSettings;

class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) { job_.seed = seed; }

    Job run() {
        // Drawn once per job, so one blank-page rate of 0, 0.1, 0.2, 0.3 or 0.4 holds throughout.
        blankRate_ = pick(0, 4) * 0.1;
        Fields first;
        first.model = chance(0.5) ? jobtest::kModelExchange : jobtest::kModelPlain;
        first.turned = chance(0.2);
        first.duplex = chance(0.45);
        first.layout = anyLayout();
        first.variant = chance(0.5) ? 1 : 0;
        first.explicitSignature = chance(0.4);
        first.signatureSheets = static_cast<uint16_t>(pick(1, 4));
        first.leadingBlank = chance(0.3);
        first.blankTest = chance(0.35);
        first.reverse = chance(0.35);
        first.overlay = chance(0.2);
        first.overlayFirstOnly = first.overlay && chance(0.5);
        first.copyMode = chance(0.6) ? 1 : 2;
        first.copies = static_cast<uint16_t>(chance(0.5) ? 1 : pick(2, 3));
        record(17, first);

        const int sections = pick(1, 4);
        for (int s = 0; s < sections; ++s) {
            if (s > 0)
                boundary();
            // About one section in eight has no pages, which can put two records back to back; the
            // others have up to 6 or up to 20, each limit equally likely.
            const int pages = chance(0.12) ? 0 : pick(1, chance(0.5) ? 6 : 20);
            for (int i = 0; i < pages; ++i) {
                if (i > 0 && inForce_.layout == 0 && chance(0.08))
                    turn();
                page();
            }
            // a turn right after a section's last page meets the next record
            if (pages > 0 && inForce_.layout == 0 && chance(0.05))
                turn();
        }
        if (chance(0.3))
            boundary();
        return job_;
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    uint16_t anyLayout() {
        const int r = pick(0, 99);
        // Out of 100 values, 30 give no layout, 20 two-up, 15 four-up and 35 booklet; r = 64 still
        // gives kFourUp and 65 gives kBooklet.
        return r < 30 ? 0 : r < 50 ? kTwoUp : r < 65 ? kFourUp : kBooklet;
    }

    // Keeps two states apart. sent_ is always the last record's fields, while inForce_ follows a
    // page-settings record after the first page only if CompareFields finds a difference;
    // otherwise the older values stay in force. Document records, and any record before the first
    // page, always take effect.
    void record(uint8_t type, const Fields &f) {
        Step s;
        s.kind = Step::Kind::Record;
        s.type = type;
        s.tag = std::string("R").append(std::to_string(++records_));
        s.fields = f;
        job_.steps.push_back(s);
        sent_ = f;
        // the generator follows what is in force for the orientation-only turns
        if (!listed_ || type == 17 || CompareFields(inForce_, f) != 0)
            inForce_ = f;
    }

    void page() {
        Step s;
        s.kind = Step::Kind::Page;
        s.label = std::string("p").append(std::to_string(++pages_));
        s.blank = chance(blankRate_);
        // One page in ten is large; the rest may ask for fewer bytes than the label takes, even 0,
        // which DescribeJob allows for.
        s.dataBytes = static_cast<uint32_t>(chance(0.1) ? pick(500, 6000) : pick(0, 64));
        job_.steps.push_back(s);
        listed_ = true;
    }

    // The page turned and nothing else: the settings in force, size pairs
    // swapped, the other orientation.
    void turn() {
        // Starts from inForce_, not sent_, so that values sent but never in force do not slip in
        // and make this more than a turn.
        Fields f = inForce_;
        f.turned = !f.turned;
        record(18, f);
    }

    // Between sections: a page-settings record that changes some of the
    // layout values, or a document record that changes some of the job's.
    void boundary() {
        Fields f = sent_;
        if (chance(0.55)) {
            if (chance(0.35))
                f.layout = anyLayout();
            if (chance(0.25))
                f.variant ^= 1;
            if (chance(0.25)) {
                f.explicitSignature = chance(0.6);
                if (f.explicitSignature)
                    f.signatureSheets = static_cast<uint16_t>(pick(1, 4));
            }
            if (chance(0.25))
                f.leadingBlank = !f.leadingBlank;
            if (chance(0.25))
                f.blankTest = !f.blankTest;
            if (chance(0.25))
                f.model = f.model == jobtest::kModelExchange ? jobtest::kModelPlain
                                                             : jobtest::kModelExchange;
            if (chance(0.2))
                f.turned = !f.turned;
            // a turn with nothing else compared changed continues the
            // section: it changes nothing that the comparison passes over
            if (f.layout == 0 && CompareFields(inForce_, f) == 2) {
                // The model may have been flipped above without CompareFields reporting more than
                // a turn, so it is put back to the one in force.
                f.model = inForce_.model;
                f.copyMode = inForce_.copyMode;
                f.copies = inForce_.copies;
            }
            record(18, f);
            return;
        }
        if (chance(0.4))
            f.duplex = !f.duplex;
        if (chance(0.3))
            f.reverse = !f.reverse;
        if (chance(0.2))
            f.overlay = !f.overlay;
        // Flipped on its own, so unlike the first record a later one can have first-page-only set
        // without the overlay.
        if (chance(0.15))
            f.overlayFirstOnly = !f.overlayFirstOnly;
        if (chance(0.3))
            f.copyMode = f.copyMode == 1 ? 2 : 1;
        if (chance(0.35))
            f.copies = static_cast<uint16_t>(pick(1, 3));
        record(17, f);
    }

    std::mt19937_64 rng_;
    Job job_;
    double blankRate_ = 0;
    Fields sent_;
    Fields inForce_;
    // Set by the first page and never cleared.
    bool listed_ = false;
    int records_ = 0;
    int pages_ = 0;
};

uint16_t LayoutFlags(const Fields &f) {
    uint16_t flags = 0;
    if (f.duplex)
        flags |= S::kLayoutDuplex;
    if (f.layout != 0)
        flags |= S::kLayoutOn;
    uint16_t high = 0;
    if (f.overlay)
        high |= S::kLayoutBytePageOverlay;
    if (f.overlayFirstOnly)
        high |= S::kLayoutByteFirstPageOnly;
    if (f.reverse)
        high |= S::kLayoutByteReverseOrder;
    // The shift binds tighter than the or: the high bits are collected as a byte value and then
    // moved up, so 0x01 there becomes 0x0100.
    return static_cast<uint16_t>(flags | high << 8);
}

uint8_t ExtraFlags(const Fields &f) {
    return static_cast<uint8_t>(S::kExtraNoDeviceQuery |
                                (f.blankTest ? S::kExtraBlankPageTest : 0));
}

std::string Hex(uint32_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

} // namespace

Job GenerateJob(uint64_t seed) {
    return Generator(seed).run();
}

// Apart from the orientation, each value here is written whether on or off, so the record does not
// lean on what job.record put there; without a turn the orientation stays as created.
jobtest::Record MakeRecord(const jobtest::WholeJob &job, const Step &step) {
    const Fields &f = step.fields;
    jobtest::Record r = job.record(step.tag, step.type);
    r.word(S::kModelId, f.model);
    if (f.turned)
        r.turn();
    r.word(S::kLayoutFlags, LayoutFlags(f));
    r.word(S::kLayoutCode, f.layout);
    r.word(S::kBookletVariant, f.variant);
    r.word(S::kSignatureSize, f.signatureSheets);
    r.dword(S::kBookletBits, f.explicitSignature ? S::kBookletExplicitSignature : 0);
    r.leadingBlankHalfSheet(f.leadingBlank);
    r.byte(S::kExtraFlags, ExtraFlags(f));
    r.word(S::kCopyMode, f.copyMode);
    r.word(S::kCopyCount, f.copies);
    return r;
}

std::string DescribeJob(const Job &job) {
    std::ostringstream out;
    out << "# kvspool property job, seed " << job.seed << "\n"
        << "printer name=\"KV Printer\" driver=\"KV Driver\"\n"
        << "job id=7 document=\"property job " << job.seed << "\"\n\n";
    for (const Step &s : job.steps) {
        if (s.kind == Step::Kind::Page) {
            std::string text = s.label + "#";
            // Only lengthens: p12# with dataBytes 2 stays at 4 characters, so the label is never
            // cut. The # keeps p1 from matching the start of p12.
            if (text.size() < s.dataBytes)
                text.resize(s.dataBytes, '.');
            out << "page text=\"" << text << "\"";
            if (s.blank)
                out << " blank";
            out << "\n";
            continue;
        }
        const Fields &f = s.fields;
        out << (s.type == 17 ? "document" : "page-settings") << " reset text@1280=" << s.tag
            << " model=" << f.model << " first-size=" << (f.turned ? "2970x2100" : "2100x2970")
            << " second-size=" << (f.turned ? "7015x4960" : "4960x7015")
            << " orientation=" << (f.turned ? 2 : 1) << " paper=0 copies=" << f.copies
            << " copy-mode=" << (f.copyMode == 1 ? "system" : "printer")
            << " layout-flags=" << Hex(LayoutFlags(f)) << " layout-code=" << f.layout
            << " booklet-variant=" << f.variant << " signature-size=" << f.signatureSheets
            << " booklet-bits=" << (f.explicitSignature ? 1 : 0)
            << " option-bits=" << Hex(f.leadingBlank ? S::kOptionBlankHalfSheet : 0)
            << " extra-flags=" << Hex(ExtraFlags(f)) << "\n";
    }
    return out.str();
}

} // namespace proptest
